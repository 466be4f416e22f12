#include "startup/cache_seeding.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace lumora::app {
namespace {

core::Result<void> os_result(const std::error_code& ec) {
    if (ec) return core::fail(ec.message());
    return {};
}

}  // namespace

core::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    TRY(os_result(ec));
    std::filesystem::directory_iterator it(source, ec);
    TRY(os_result(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        const auto destination = target / entry.path().filename();
        if (entry.is_directory(ec)) {
            TRY(copy_dir_recursive(entry.path(), destination));
        } else {
            std::filesystem::copy_file(entry.path(), destination,
                                       std::filesystem::copy_options::overwrite_existing, ec);
            TRY(os_result(ec));
        }
    }
    return os_result(ec);
}

void seed_embedding_cache(const std::optional<std::filesystem::path>& resources,
                          const std::optional<std::filesystem::path>& home, std::FILE* out) {
    if (!resources || resources->empty() || !home || home->empty()) return;
    const auto source = *resources / ".fastembed_cache";
    const auto target = *home / ".cache" / "fastembed";
    std::error_code ec;
    const bool target_present = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
    if (!target_present && std::filesystem::exists(source, ec)) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return;
        // Built beside the target under a name of this process, then moved into place in one step.
        auto staging = target.parent_path() / (".fastembed.partial-" + std::to_string(::getpid()));
        std::filesystem::remove_all(staging, ec);
        if (!copy_dir_recursive(source, staging)) {
            std::filesystem::remove_all(staging, ec);
            return;
        }
        std::filesystem::rename(staging, target, ec);
        if (ec) {
            std::filesystem::remove_all(staging, ec);
            return;
        }
    }
    std::fputs("Embeddings cache initialized from bundled resources\n", out);
    std::fflush(out);
}

}  // namespace lumora::app
