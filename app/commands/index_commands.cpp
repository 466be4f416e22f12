// The indexing, search and statistics commands of the files view: index chosen files, keyword search over the
// visible files, the index's counts, the number of files under given folders and the latest files. Every `limit`
// is bounded here (a negative one would mean "no limit" to SQLite).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "pipeline/individual_files.h"
#include "pipeline/pipeline_host.h"
#include "search/file_keyword_search.h"
#include "search/hybrid_search.h"
#include "store/bulk_removal.h"
#include "store/desktop_rows.h"
#include "store/file_queries.h"

namespace lumora::commands {

namespace {

constexpr std::string_view log_module = "indexing";
// The most rows one listing answers; the page asks for 5.
constexpr std::int32_t max_recent_files = 1000;

struct FilePathsArgs {
    std::vector<std::string> file_paths;
};
const core::json::Record<FilePathsArgs>& json_record(core::json::Tag<FilePathsArgs>) {
    static const core::json::Record<FilePathsArgs> record("FilePathsArgs",
                                                          core::json::field("filePaths", &FilePathsArgs::file_paths));
    return record;
}

struct SearchFilesArgs {
    std::string query;
    std::int32_t limit = 0;
};
const core::json::Record<SearchFilesArgs>& json_record(core::json::Tag<SearchFilesArgs>) {
    using core::json::field;
    static const core::json::Record<SearchFilesArgs> record("SearchFilesArgs", field("query", &SearchFilesArgs::query),
                                                            field("limit", &SearchFilesArgs::limit));
    return record;
}

struct FolderPathsArgs {
    std::vector<std::string> folder_paths;
};
const core::json::Record<FolderPathsArgs>& json_record(core::json::Tag<FolderPathsArgs>) {
    static const core::json::Record<FolderPathsArgs> record(
        "FolderPathsArgs", core::json::field("folderPaths", &FolderPathsArgs::folder_paths));
    return record;
}

struct LimitArgs {
    std::int32_t limit = 0;
};
const core::json::Record<LimitArgs>& json_record(core::json::Tag<LimitArgs>) {
    static const core::json::Record<LimitArgs> record("LimitArgs", core::json::field("limit", &LimitArgs::limit));
    return record;
}

CommandResult index_files(CommandContext& context, const FilePathsArgs& args) {
    log::info(log_module, fmt::format("Starting indexing of {} individual files", args.file_paths.size()));
    // Without the search model the files are stored and found by keyword; they are embedded once it is installed.
    if (!context.pipeline) return std::unexpected("Pipeline not initialized");
    auto stored = pipeline::index_individual_files(*context.pipeline, args.file_paths);
    if (!stored) return error_text(stored.error());
    if (!stored->empty()) {
        std::size_t appended = 0;
        auto saved = change_config(
            context,
            [&](config::AppConfig& copy) -> core::Result<void> {
                for (const auto& path : *stored) {
                    if (std::ranges::find(copy.individual_files, path) != copy.individual_files.end()) continue;
                    copy.individual_files.push_back(path);
                    ++appended;
                }
                // Nothing new: the file on disk already says so.
                if (appended == 0) return core::fail("unchanged");
                return {};
            },
            "{}");
        if (saved) {
            log::info(log_module, fmt::format("Saved {} individual files to config", stored->size()));
        } else if (appended > 0) {
            log::info(log_module, fmt::format("Failed to save config with individual files: {}", saved.error()));
        }
    }
    if (auto* events = context.pipeline->events()) {
        core::Json payload = core::Json::object();
        payload["indexed_count"] = stored->size();
        payload["total_files"] = args.file_paths.size();
        events->emit("files-indexing-completed", payload);
    }
    log::info(log_module, fmt::format("Completed indexing {} of {} files", stored->size(), args.file_paths.size()));
    return core::Json(stored->size());
}

std::string rfc3339(std::int64_t seconds) {
    return core::format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
                                core::SecondsDigits::Secs, false);
}

std::string lower_ascii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

CommandResult search_files(CommandContext& context, const SearchFilesArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "search_files"));
    const auto limit = std::clamp<std::int32_t>(args.limit, 0, static_cast<std::int32_t>(search::max_search_limit));
    auto rows = search::keyword_search_files(*context.db, args.query, limit);
    if (!rows) return error_text(rows.error());
    core::Json results = core::Json::array();
    const auto now = unix_now(context);
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        std::string modified;
        if (!row.modified_at) {
            modified = rfc3339(now);
        } else if (*row.modified_at < -62135596800LL || *row.modified_at > 253402300799LL) {
            modified = rfc3339(0);
        } else {
            modified = rfc3339(*row.modified_at);
        }
        core::Json result = core::Json::object();
        result["id"] = std::to_string(row.id);
        result["file_path"] = row.path;
        result["file_name"] = row.name;
        result["content_preview"] =
            std::string(core::first_chars(row.text_excerpt ? *row.text_excerpt : "No content preview available", 200));
        result["relevance_score"] = 1.0F - 0.1F * static_cast<float>(i);
        result["file_type"] = row.ext ? lower_ascii(*row.ext) : std::string("unknown");
        result["modified_at"] = modified;
        result["matched_keywords"] = core::Json::array({args.query});
        result["page_number"] = nullptr;
        result["chunk_index"] = nullptr;
        results.push_back(std::move(result));
    }
    return results;
}

core::Result<std::int64_t> count(store::Connection& connection, std::string_view sql) {
    auto rows = TRY(connection.fetch_all(sql));
    if (rows.empty() || rows.front().size() == 0) return std::int64_t{0};
    return store::decode_value<std::int64_t>(rows.front().at(0));
}

CommandResult get_database_stats(CommandContext& context, const core::Json&) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_database_stats"));
    auto connection = context.db->acquire();
    if (!connection) return error_text(connection.error());
    auto& db = **connection;
    auto files = count(db, "SELECT COUNT(*) FROM files");
    if (!files) return error_text(files.error());
    auto kept = store::kept_chunks_sql(db, "e");
    if (!kept) return error_text(kept.error());
    auto embeddings = count(db, "SELECT COUNT(*) FROM unified_embeddings e WHERE e.source_type = 'LocalFile'" + *kept);
    if (!embeddings) return error_text(embeddings.error());
    auto threads = count(db, "SELECT COUNT(*) FROM chat_threads");
    if (!threads) return error_text(threads.error());
    auto messages = count(db, "SELECT COUNT(*) FROM chat_messages");
    if (!messages) return error_text(messages.error());
    auto folders = store::read_rows(db, store::FolderFileCountRow::layout(),
                                  "SELECT folder, COUNT(*) as file_count FROM files WHERE folder IS NOT NULL GROUP BY "
                                  "folder ORDER BY file_count DESC",
                                  {}, "get_database_stats");
    if (!folders) return error_text(folders.error());
    core::Json stats = core::Json::object();
    stats["total_files"] = *files;
    stats["total_embeddings"] = *embeddings;
    stats["total_threads"] = *threads;
    stats["total_messages"] = *messages;
    stats["folders_with_files"] = core::Json::array();
    for (const auto& folder : *folders) {
        stats["folders_with_files"].push_back(core::Json{{"folder", folder.folder}, {"file_count", folder.file_count}});
    }
    log::debug(log_module, fmt::format("get_database_stats returning: total_files={}, total_embeddings={}, "
                                       "total_threads={}, total_messages={}",
                                       *files, *embeddings, *threads, *messages));
    return stats;
}

// The folder itself without a trailing separator (the root stays "/").
std::string folder_key(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

CommandResult get_folder_file_counts(CommandContext& context, const FolderPathsArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_folder_file_counts"));
    auto connection = context.db->acquire();
    if (!connection) return error_text(connection.error());
    core::Json counts = core::Json::object();
    for (const auto& folder : args.folder_paths) {
        // Whole path segments compared byte for byte: "/data" holds "/data/x" but not "/data2/x", and "_" or "%"
        // in a folder's name match only themselves.
        const auto key = folder_key(folder);
        const std::string below = key == "/" ? key : key + "/";
        const store::Param params[] = {key, below};
        auto rows = (*connection)->fetch_all(
            "SELECT COUNT(*) FROM files WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2", params);
        if (!rows) return error_text(rows.error());
        std::int64_t n = 0;
        if (!rows->empty()) {
            auto value = store::decode_value<std::int64_t>(rows->front().at(0));
            if (!value) return error_text(value.error());
            n = *value;
        }
        counts[folder] = n;
    }
    return counts;
}

CommandResult get_recent_files(CommandContext& context, const LimitArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_recent_files"));
    const std::int32_t limit = std::clamp<std::int32_t>(args.limit, 0, max_recent_files);
    auto connection = context.db->acquire();
    if (!connection) return error_text(connection.error());
    const store::Param params[] = {limit};
    auto rows = (*connection)->fetch_all(
        "SELECT * FROM files WHERE COALESCE(ignored, 0) = 0 ORDER BY modified_at DESC LIMIT ?", params);
    if (!rows) return error_text(rows.error());
    core::Json files = core::Json::array();
    for (const auto& row : *rows) {
        auto file = store::file_row_from(row);
        if (!file) return error_text(file.error());
        files.push_back(core::json::record_to_json(*file));
    }
    return files;
}

}  // namespace

void register_index_commands(CommandTable& table) {
    table.add_with_args<FilePathsArgs>("index_files", RunMode::Task, index_files);
    table.add_with_args<SearchFilesArgs>("search_files", RunMode::Task, search_files);
    table.add("get_database_stats", RunMode::TaskWithoutArguments, get_database_stats);
    table.add_with_args<FolderPathsArgs>("get_folder_file_counts", RunMode::Task, get_folder_file_counts);
    table.add_with_args<LimitArgs>("get_recent_files", RunMode::Task, get_recent_files);
}

}  // namespace lumora::commands
