#include "startup/cache_seeding.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "core/fs/own_file.h"
#include "embeddings/model_files.h"

namespace lumora::app {
namespace {

core::Result<void> os_result(const std::error_code& ec) {
    if (ec) return core::fail(ec.message());
    return {};
}

}  // namespace

core::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target) {
    // The copy's folders are reached without a link and its files replace, never write through, what is there.
    TRY(core::make_own_folder(target.parent_path(), target));
    std::error_code ec;
    std::filesystem::directory_iterator it(source, ec);
    TRY(os_result(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        const auto destination = target / entry.path().filename();
        if (entry.is_directory(ec)) {
            TRY(copy_dir_recursive(entry.path(), destination));
        } else {
            TRY(core::copy_to_own_file(entry.path(), destination));
        }
    }
    return os_result(ec);
}

void seed_embedding_cache(const std::optional<std::filesystem::path>& resources,
                          const std::optional<std::filesystem::path>& cache, std::FILE* out) {
    namespace fs = std::filesystem;
    if (!resources || resources->empty() || !cache || cache->empty()) return;
    const auto source = *resources / ".fastembed_cache";
    std::error_code ec;
    if (embeddings::embedding_model_files(*cache) || !fs::is_directory(source, ec)) return;
    // The cache is reached without a link: one planted at its name would have the model written through it.
    if (!core::make_own_folder(cache->parent_path(), cache->parent_path())) return;
    if (auto checked = core::check_own_entry(*cache, core::OwnEntry::Folder); !checked) return;
    // Built beside the cache under a name of this process, then moved in entry by entry.
    const auto staging = cache->parent_path() / (".fastembed_cache.partial-" + std::to_string(::getpid()));
    fs::remove_all(staging, ec);
    if (!copy_dir_recursive(source, staging)) {
        fs::remove_all(staging, ec);
        return;
    }
    if (!fs::exists(fs::symlink_status(*cache, ec))) {
        fs::rename(staging, *cache, ec);
    } else {
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            const auto target = *cache / it->path().filename();
            fs::remove_all(target, ec);
            if (!ec) fs::rename(it->path(), target, ec);
            if (ec) break;
        }
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (ec || !embeddings::embedding_model_files(*cache)) return;
    std::fputs("Embeddings cache initialized from bundled resources\n", out);
    std::fflush(out);
}

}  // namespace lumora::app
