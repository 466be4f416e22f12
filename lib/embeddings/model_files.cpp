/*
 * Finds the folder that holds the embedding model's files and opens them. The search tries the
 * cache folder itself first, then its hub snapshots in sorted order, and accepts a folder when
 * every listed file opens. The fingerprint builds on that search and reopens the files through the
 * same function, so both apply the same link rules.
 */
#include "embeddings/model_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/fs/own_file.h"

namespace lumora::embeddings {

namespace {

bool holds_all_files(const std::filesystem::path& folder) {
    return std::all_of(embedding_model_file_names.begin(), embedding_model_file_names.end(),
                       [&](auto name) { return open_embedding_model_file(folder, name).has_value(); });
}

}  // namespace

core::Result<core::UniqueFd> open_embedding_model_file(const std::filesystem::path& folder, std::string_view name) {
    const auto file = folder / name;
    // For `<hub>/snapshots/<revision>` the grandparent is the hub folder. Both names must match
    // before links are allowed; otherwise the flat rule applies.
    const auto snapshots = folder.parent_path();
    const auto hub = snapshots.parent_path();
    if (snapshots.filename() == "snapshots" && hub.filename() == embedding_model_hub_folder)
        return core::open_own_file_for_reading_beneath(hub, file);
    return core::open_own_file_for_reading(file);
}

std::filesystem::path fastembed_cache_dir(const std::filesystem::path& data_dir) {
    return data_dir / fastembed_cache_name;
}

std::optional<std::filesystem::path> embedding_model_files(const std::filesystem::path& cache) {
    if (holds_all_files(cache)) return cache;
    std::error_code ec;
    const auto snapshots = cache / embedding_model_hub_folder / "snapshots";
    std::vector<std::filesystem::path> candidates;
    // A missing snapshots folder sets `ec`, so the loop does not run and the result is empty
    // rather than an exception.
    for (std::filesystem::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) candidates.push_back(it->path());
    }
    // A fixed order, so the same snapshot is chosen every time.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& candidate : candidates) {
        if (holds_all_files(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> embedding_model_fingerprint(const std::filesystem::path& cache) {
    const auto folder = embedding_model_files(cache);
    if (!folder) return std::nullopt;
    std::string text = folder->string();
    for (auto name : embedding_model_file_names) {
        struct stat info {};
        auto fd = open_embedding_model_file(*folder, name);
        if (!fd || ::fstat(fd->get(), &info) != 0) return std::nullopt;
        // With made-up values, a part reads `|config.json:655:1700000000.25`: length, seconds,
        // then nanoseconds without padding.
        text += '|' + std::string(name) + ':' + std::to_string(info.st_size) + ':' +
                std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
    }
    return text;
}

}  // namespace lumora::embeddings
