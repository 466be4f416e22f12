// The start-up work over the search indexes that reads every chunk: the bulk removals an exit cut
// (store/bulk_removal.h), finished first; the one-time migrations that rebuild an index
// (the sign index, the CJK gram index) and the comparison of the vector rows with the chunk rows and of the sign
// index with the vector rows, with the rebuild it may call for; then ANALYZE, which reads every index. At a million
// chunks that is seconds to tens of seconds, so the program opens the database without it (`open_database`) and
// runs it in the background once the window is up. Meanwhile every table exists and searches answer in full: the
// vector search from the sign index as it stands once it is built (every entry is signed against the stored
// centre, so it stays exact for what it holds) and by the exact scan before, the CJK words by reading every text
// until the gram index is filled.
//
// Thread-safety: IndexPreparation may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::store {

// Opens the pool and sets up the schema without the work above; errors as init_database's.
core::Result<std::shared_ptr<DbPool>> open_database(DbPoolOptions options);

// The work above, on one pool connection. Errors are the failing step's.
core::Result<void> prepare_search_indexes(DbPool& pool);

class IndexPreparation {
public:
    using Work = std::function<core::Result<void>(DbPool&)>;

    // `work` defaults to prepare_search_indexes.
    explicit IndexPreparation(Work work = {});

    // Runs the work on the caller's thread (once; later calls return at once) and marks it settled, failed or not.
    // A failure is logged and kept: the indexes then stay as they are until the next start repeats the work.
    void run(DbPool& pool);

    // Whether the work has not ended yet.
    bool preparing() const;
    // The failure of the work, once it ended with one.
    std::optional<core::Error> failure() const;
    // Waits up to `ceiling` for the work to end; true when it has.
    bool wait_settled(std::chrono::milliseconds ceiling) const;

private:
    Work work_;
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    bool started_ = false;
    bool settled_flag_ = false;
    std::optional<core::Error> failure_;
};

}  // namespace lumora::store
