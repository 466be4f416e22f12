#include "startup/core_services.h"

#include "embeddings/lazy_model_pool.h"
#include "embeddings/model_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "chat/commands/thread_commands.h"
#include "config/app_config_file.h"
#include "config/config_error.h"
#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "core/fs/own_tree.h"
#include "llm/client_factory.h"
#include "log/folders.h"
#include "log/logger.h"
#include "startup/console.h"
#include "startup/startup_steps.h"
#include "store/file_queries.h"
#include "store/init_database.h"
#include "store/path_prefix.h"

namespace lumora::app {
namespace {

void clear_paste_cache(const std::filesystem::path& data_dir) {
    const auto cache = data_dir / "chat_paste_cache";
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);  // whatever resists removal stays; a link goes as the link itself
    if (auto made = core::make_own_folder(data_dir, cache); !made) {
        log::warn(startup_log_module, fmt::format("Failed to recreate chat_paste_cache: {}", made.error().message()));
    } else {
        log::info(startup_log_module, "Cleared chat_paste_cache");
    }
}

// A save interrupted by a crash leaves its temporary file beside the file it was replacing (config.json, the
// protection key, token files, log archives). Only those names, and only in these folders, are removed.
void remove_interrupted_saves(const std::filesystem::path& data_dir) {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::size_t removed = 0;
    for (const auto& folder : {data_dir, data_dir / "tokens", data_dir / "logs"}) {
        // A link planted at tokens or logs would lead the clean-up into another folder.
        if (!core::open_own_folder(data_dir, folder)) continue;
        removed += core::remove_stale_temporaries(folder, now);
    }
    if (removed > 0) log::info(startup_log_module, fmt::format("Removed {} temporary file(s) of interrupted saves", removed));
}

}  // namespace

core::Result<std::map<std::string, std::int64_t>> count_files_by_root_folder(store::DbPool& pool,
                                                                            std::span<const std::string> folders) {
    std::map<std::string, std::int64_t> counts;
    if (folders.empty()) return counts;
    auto connection = TRY(pool.acquire());
    for (const auto& folder : folders) {
        if (counts.contains(folder)) continue;
        const std::string prefix = store::folder_prefix(folder);
        const std::string exact = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
        // Paths below the folder are those between "<folder>/" and "<folder>0" ("0" follows "/"), in byte order:
        // a range the path index answers.
        std::string upper = prefix;
        upper.back() = '0';
        // One pass over the rows for both kinds: this runs after every files run, "Sincronizar" included.
        const std::int64_t n = TRY(connection->fetch_int(
            "SELECT COUNT(*) FROM files WHERE onedrive_root = ?1 OR (onedrive_root IS NULL AND (path = ?2 OR "
            "(path >= ?3 AND path < ?4)))",
            {folder, exact, prefix, upper}));
        if (n > 0) counts.emplace(folder, n);
    }
    return counts;
}

void refresh_folder_statistics(config::AppConfig& config, const std::map<std::string, std::int64_t>& counts) {
    for (auto& folder : config.folders) {
        auto found = counts.find(folder.path);
        folder.file_count = found == counts.end() ? std::nullopt
                                                  : std::optional<std::uint64_t>(static_cast<std::uint64_t>(found->second));
        if (folder.index_status == config::IndexStatus::InProgress) continue;
        folder.index_status = folder.file_count && *folder.file_count != 0 ? config::IndexStatus::Completed
                                                                           : config::IndexStatus::Pending;
    }
}

void check_file_index(const Folders& folders, SharedConfig& config, store::DbPool& pool,
                      const store::BatchPacing& pacing) {
    log::info(startup_log_module, "Running consistency check on indexed files");
    std::vector<std::string> folder_paths;
    std::vector<std::string> single_files;
    {
        auto guard = config.lock.acquire(core::CancellationToken::never());
        (void)guard;
        for (const auto& folder : config.value.folders) folder_paths.push_back(folder.path);
        single_files = config.value.individual_files;
    }
    // The rows go in timed batches with the pause between them: the program's writers run beside the check.
    // The lists above are the configuration when the check began; a folder or file the user configures while it
    // runs keeps its rows (its run may already have found them stored).
    const auto configured_now = [&](std::string_view path) {
        return std::ranges::any_of(config.paths.current(), [&](const std::filesystem::path& kept) {
            const std::string prefix = store::folder_prefix(kept.string());
            return path.starts_with(prefix) || std::string(path) + "/" == prefix;
        });
    };
    if (auto removed = store::build_path_filters(pool, folder_paths, single_files, pacing, configured_now); !removed) {
        log::warn(startup_log_module, fmt::format("The consistency check stopped: {}", removed.error().message()));
        return;
    } else if (removed->first > 0) {
        log::info(startup_log_module, fmt::format("Cleaned up {} orphaned files from database", removed->first));
    }
    follow_folder_counts(folders, config, pool);
}

void follow_folder_counts(const Folders& folders, SharedConfig& config, store::DbPool& pool,
                          std::span<const std::string> holding) {
    std::vector<std::string> folder_paths;
    {
        auto guard = config.lock.acquire(core::CancellationToken::never());
        (void)guard;
        for (const auto& folder : config.value.folders) folder_paths.push_back(folder.path);
    }
    if (!holding.empty()) {
        std::erase_if(folder_paths, [&](const std::string& folder) {
            const std::string prefix = store::folder_prefix(folder);
            return std::ranges::none_of(holding, [&](const std::string& path) {
                return path.starts_with(prefix) || path + "/" == prefix;
            });
        });
    }
    if (folder_paths.empty()) return;
    auto counts = count_files_by_root_folder(pool, folder_paths);
    if (!counts) {
        log::warn(startup_log_module, fmt::format("Could not count the folders' files: {}", counts.error().message()));
        return;
    }
    auto guard = config.lock.acquire(core::CancellationToken::never());
    (void)guard;
    config::AppConfig next = config.value;
    refresh_folder_statistics(next, *counts);
    bool changed = false;
    for (std::size_t i = 0; i < next.folders.size(); ++i) {
        const auto& before = config.value.folders[i];
        const auto& after = next.folders[i];
        // A folder added since the count was taken keeps what it has until the next run counts it.
        if (std::find(folder_paths.begin(), folder_paths.end(), after.path) == folder_paths.end()) {
            next.folders[i] = before;
            continue;
        }
        changed = changed || before.file_count != after.file_count || before.index_status != after.index_status;
    }
    if (!changed) return;
    if (auto saved = config::save_app_config(folders, next); !saved) {
        log::warn(startup_log_module, fmt::format("Could not save the folders' counts: {}", saved.error().message()));
        return;
    }
    config.put_in_force(std::move(next));
}

core::Result<CoreServices> init_core_services(const Folders& folders, CoreServicesOptions options) {
    CoreServices services;
    // A configuration that cannot be read was moved aside by the loader and the run takes the defaults. One whose
    // presence cannot even be checked may still hold the user's settings: stop instead of saving over it later.
    auto loaded = config::load_app_config(folders);
    if (!loaded && loaded.error().is(config::ConfigErrorCode::CheckFailed)) {
        return core::fail(core::Error(CoreStartError::Config,
                                      fmt::format("Config file cannot be checked: {}", loaded.error().message()))
                              .with_cause(loaded.error()));
    }
    services.config = loaded ? std::move(*loaded) : config::AppConfig::defaults();

    auto data_dir = folders.app_data_dir();
    if (!data_dir)
        return core::fail(core::Error(CoreStartError::DataFolder,
                                      fmt::format("Failed to get data dir: {}", data_dir.error().message()))
                              .with_cause(data_dir.error()));
    if (auto made = core::make_own_folder(*data_dir, *data_dir); !made)
        return core::fail(core::Error(CoreStartError::DataFolder,
                                      fmt::format("Failed to create data dir: {}", made.error().message()))
                              .with_cause(made.error()));
    std::error_code ec;
    // The product folder holds keys, tokens, the configuration and the database: only this user may enter it,
    // whatever the umask or an older version left.
    std::filesystem::permissions(*data_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ec);
    if (ec) log::warn("initialize", fmt::format("Could not restrict {}: {}", data_dir->string(), ec.message()));
    remove_interrupted_saves(*data_dir);

    clear_paste_cache(*data_dir);

    const auto database_file = *data_dir / "lumora.db";
    print_line(options.out, fmt::format("Database path: {}", database_file.string()));
    options.pool.database_file = database_file;
    // open_database's errors already read "Failed to create database: {}" / "Failed to initialize database: {}".
    // The work over every chunk (seconds to tens of seconds at a million) is not waited for here.
    auto pool = store::open_database(options.pool);
    if (!pool) return core::fail(core::Error(CoreStartError::Database, pool.error().message()).with_cause(pool.error()));
    services.pool = std::move(*pool);
    services.index_preparation = std::make_shared<store::IndexPreparation>(options.prepare_indexes);
    // No turn runs yet: a thread that still ends on a question lost its answer when the program last ended.
    if (auto marked = chat::mark_interrupted_turns(*services.pool); !marked)
        log::warn("initialize", fmt::format("Could not mark interrupted answers: {}", marked.error().message()));

    services.api_client = llm::new_azure_chat_api("", "");

    if (options.new_embeddings_manager) {
        // The pool handle exists whether or not the model is installed: a model installed later (the first-run
        // set-up, the models tab) is loaded on first use, without a restart.
        const std::uint32_t instances = services.config.background_priority == config::BackgroundPriority::Low ? 1 : 2;
        const auto cache = embeddings::fastembed_cache_dir(*data_dir);
        auto pool = std::make_shared<embeddings::LazyModelPool>(
            options.new_embeddings_manager, instances,
            [cache] { return embeddings::embedding_model_fingerprint(cache); });
        if (!folders.is_setup_complete()) {
            print_line(options.out, "Skipping embeddings initialization - setup not complete");
        } else if (auto loaded = pool->acquire(); !loaded) {
            print_line(options.out, fmt::format("Failed to initialize embeddings manager: {}", loaded.error().message()));
            print_line(options.out, "Embeddings functionality will be disabled");
        }
        services.embeddings = std::move(pool);
    } else {
        log::info(startup_log_module, "Embeddings are not part of this build; search over embeddings is off");
    }

    services.llm_client_slot = std::make_shared<LlmClientSlot>();
    services.client_ready = std::make_shared<core::Notify>();
    services.token_manager = std::make_shared<auth::TokenManager>(300);
    return services;
}

}  // namespace lumora::app
