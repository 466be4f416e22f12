#include "embeddings/model_files.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace lumora::embeddings {

namespace {

bool holds_all_files(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::all_of(embedding_model_file_names.begin(), embedding_model_file_names.end(), [&](auto name) {
        return std::filesystem::is_regular_file(folder / name, ec);
    });
}

}  // namespace

std::filesystem::path fastembed_cache_dir(const std::filesystem::path& data_dir) {
    return data_dir / fastembed_cache_name;
}

std::optional<std::filesystem::path> embedding_model_files(const std::filesystem::path& cache) {
    if (holds_all_files(cache)) return cache;
    std::error_code ec;
    const auto snapshots = cache / embedding_model_hub_folder / "snapshots";
    std::vector<std::filesystem::path> candidates;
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
        std::error_code ec;
        const auto size = std::filesystem::file_size(*folder / name, ec);
        const auto changed = std::filesystem::last_write_time(*folder / name, ec);
        text += '|' + std::string(name) + ':' + std::to_string(size) + ':' +
                std::to_string(changed.time_since_epoch().count());
    }
    return text;
}

}  // namespace lumora::embeddings
