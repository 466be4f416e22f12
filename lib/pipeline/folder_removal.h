// Taking folders out of the index after the settings dropped them: their rows, chunks and keyword rows go, no
// files run that began before sees any of them stored again (folder_fence.h), and everything the change queue
// kept about them (queued changes, walks done or asked for) is forgotten, so a folder added back is a new folder.
// Thread-safety: may be called from any thread; it waits for the writes of runs in flight to end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/db_pool.h"
#include "sync/pending_change_queue.h"

namespace lumora::pipeline {

// Retires `removed` and deletes every file row that lies under none of `remaining` (the folders and the files
// indexed on their own that the settings keep), with its retrieval rows; `queue` (may be null) forgets the removed
// folders. The number of rows deleted and their paths.
core::Result<std::pair<std::uint64_t, std::vector<std::string>>> remove_folders_from_index(
    store::DbPool& pool, std::span<const std::string> removed, std::span<const std::string> remaining,
    sync::PendingChangeQueue* queue);

}  // namespace lumora::pipeline
