// Emptying the search index without touching chats: forgetting every indexed local and OneDrive file with their
// chunks and vectors, or dropping every chunk and vector of every source so that all content is embedded again.
// Both first stop the background indexing and wait for running runs to end (at most `wait_limit`, 30 s by
// default); if a run is still writing by then nothing is deleted and the command refuses, so a run can never
// re-add rows behind the deletions. What is cleared is fenced first, so searches leave it out at once (and the
// local files leave the files screen with the fence); the rows then go in short transactions with a pause between
// them, so other writers get in, and a clearing cut by an exit is finished at the next start (store/bulk_removal.h).
//
// Thread-safety: one clearing at a time is the caller's business; each borrows one pool connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "files/indexing_control.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"

namespace lumora::files {

inline constexpr std::string_view kIndexingStillRunning =
    "No se pudieron borrar los datos porque la indexación sigue en curso. Inténtalo de nuevo en unos segundos.";

struct ClearFilesResult {
    std::uint64_t files_deleted = 0;
    std::uint64_t embeddings_deleted = 0;
};

// Holds the indexing still for the scope of a clearing; resumes on destruction.
class IndexingPause {
public:
    IndexingPause(IndexingControl* control, std::chrono::milliseconds wait_limit);
    ~IndexingPause();
    IndexingPause(const IndexingPause&) = delete;
    IndexingPause& operator=(const IndexingPause&) = delete;
    // False when a run was still active at the end of the wait.
    bool idle() const { return idle_; }

private:
    IndexingControl* control_;
    bool idle_ = true;
};

// Deletes the local and OneDrive file rows, their retrieval rows and the OneDrive sync state. The counts are taken
// before deletion. With `background`, returns once the fence is in (the file rows go with it, the rest of the rows
// on its executor). REQUIRES: the indexing is held still until the fence is in.
core::Result<ClearFilesResult> delete_indexed_files(store::DbPool& pool, const store::BatchPacing& pacing = {},
                                                    store::BackgroundRemovals* background = nullptr);
// Deletes every chunk, vector and full-text chunk row and marks every source row for embedding again; the number
// of chunk rows before deletion. With `background`, as above. REQUIRES: the indexing is held still until the fence
// is in.
core::Result<std::int64_t> delete_all_embeddings(store::DbPool& pool, const store::BatchPacing& pacing = {},
                                                 store::BackgroundRemovals* background = nullptr);

}  // namespace lumora::files

namespace lumora::files {

// Removes the indexed files lying under `folder` (whole path segments, compared byte for byte; an empty folder
// selects nothing) with their retrieval rows; the number of `files` rows deleted. Only the rows found at the start
// are deleted, so a file indexed meanwhile keeps its row and its chunks together.
core::Result<std::int64_t> delete_folder_files(store::DbPool& pool, std::string_view folder);

}  // namespace lumora::files
