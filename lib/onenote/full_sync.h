// The full OneNote synchronisation: lists the user's notebooks, sections and pages (optionally narrowed to some
// notebooks and sections), writes every notebook and section row before its pages, runs the page step on each
// listed page, removes the stored pages that a complete listing of their selected section no longer holds, and
// rebuilds the OneNote keyword entries. It runs as one background task: progress goes out through the task's
// events, and a cancellation is honoured between pages.
//
// Pages keep their chunks until their new text replaces them, so a cancelled or failed run leaves the pages it did
// not reach searchable as before.
//
// Thread-safety: one run per task, on its caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "graph/graph_client.h"
#include "onenote/page_index.h"
#include "store/db_pool.h"
#include "tasks/task_manager.h"

namespace lumora::onenote {

inline constexpr const char* full_sync_task_name = "Indexando OneNote";

struct FullSyncFilter {
    std::optional<std::vector<std::string>> notebook_ids;  // nullopt: every notebook
    std::optional<std::vector<std::string>> section_ids;   // nullopt: every section of the kept notebooks
};

// Runs the synchronisation under the task `task_id` (already created) and finishes the task. Returns the pages
// whose row was written. Errors: "Failed to fetch notebooks: {}", "Sync cancelled".
core::Result<std::uint32_t> run_full_sync(store::DbPool& pool, const PageEmbedder& embedder,
                                          const graph::GraphClient& client, tasks::TaskManager& tasks,
                                          const std::string& task_id, const FullSyncFilter& filter,
                                          const std::function<std::int64_t()>& now);

}  // namespace lumora::onenote
