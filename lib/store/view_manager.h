// ViewManager: owner of the user's filter over the file list. The view `VisibleIndexedFiles` shows the indexed
// local files that are not ignored and pass the current filter, newest first; the view's text is fixed and reads
// the filter from the filter tables, which `update_visible_files_view` rewrites (bound values only) in one
// transaction together with a count of the rows the view then shows. A filter the database cannot apply (a search
// text that is not a valid FTS5 expression) is rolled back: the previous filter stays in the database and in the
// manager, and its error is returned.
//
// Thread-safety: filter changes serialise on the manager's own asynchronous lock (held while waiting for a pool
// connection, which a std::mutex must never be), so two changes never interleave; each borrows one pool connection
// for its transaction. `current_filter` does not wait for a change in progress: it answers the last applied filter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/async_mutex.h"
#include "core/error.h"
#include "core/json/record.h"
#include "store/db_pool.h"

namespace lumora::store {

// Every field is optional; an absent field (or an empty list, or a search text of blanks) does not restrict.
struct ViewFilter {
    std::optional<std::string> search_query;               // FTS5 query over the name and the excerpt
    std::optional<std::vector<std::string>> extensions;    // compared case-insensitively
    std::optional<std::vector<std::string>> folder_paths;  // files under one of these folders
    std::optional<std::int64_t> file_size_min;             // bytes, inclusive
    std::optional<std::int64_t> file_size_max;
    std::optional<std::int64_t> modified_after;  // in the unit of files.modified_at, inclusive
    std::optional<std::int64_t> modified_before;

    bool operator==(const ViewFilter&) const = default;
};
// The JSON form the view commands read and answer with: the field names as keys, absent fields as null (or left
// out when reading); other keys are ignored when reading.
const core::json::Record<ViewFilter>& json_record(core::json::Tag<ViewFilter>);

class ViewManager {
public:
    explicit ViewManager(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {}

    // Applies `filter` and returns the number of files the view now shows.
    core::Result<std::int64_t> update_visible_files_view(const ViewFilter& filter);
    core::Result<std::int64_t> create_default_view();
    core::Result<std::int64_t> reset_view();

    ViewFilter current_filter() const;

private:
    core::Result<std::int64_t> apply(const ViewFilter& filter);

    core::AsyncMutex change_lock_;      // held across the pool wait and the transaction of one change
    mutable std::mutex current_mutex_;  // guards current_ only; never held across a wait
    std::shared_ptr<DbPool> pool_;
    ViewFilter current_;
};

}  // namespace lumora::store
