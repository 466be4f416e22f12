#include "pipeline/folder_removal.h"

#include "store/file_queries.h"
#include "sync/folder_fence.h"

namespace lumora::pipeline {

core::Result<std::pair<std::uint64_t, std::vector<std::string>>> remove_folders_from_index(
    store::DbPool& pool, std::span<const std::string> removed, std::span<const std::string> remaining,
    sync::PendingChangeQueue* queue) {
    // Nothing kept is not "keep everything": with the last folder removed, one path no file has stands for it.
    const std::vector<std::string> none{std::string()};
    const auto keep_paths = remaining.empty() ? std::span<const std::string>(none) : remaining;
    core::Result<std::pair<std::uint64_t, std::vector<std::string>>> outcome = core::fail("not run");
    sync::retire_folders(removed, [&] {
        // Forgotten even when the rows could not be deleted: a walk of the folder added back finds them again.
        if (queue) {
            for (const auto& folder : removed) queue->forget_folder(folder);
        }
        outcome = store::build_path_filters(pool, remaining, keep_paths);
    });
    return outcome;
}

}  // namespace lumora::pipeline
