// Reads of the visible-files view for the view commands: make sure the view exists (recreating it with the empty
// filter when it was dropped), a page of it in the view's order and its row count. (Its summary statistics are read
// by the view-statistics command.)
// Thread-safety: the manager serialises filter changes; reads borrow one pool connection each.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "store/db_pool.h"
#include "store/view_manager.h"

namespace lumora::files {

// Recreates the view with the empty filter when it is missing. Error: "Failed to create view: {}".
core::Result<void> ensure_visible_view(store::DbPool& pool, store::ViewManager& view);
core::Result<std::int64_t> visible_files_count(store::DbPool& pool);
core::Result<core::Json> visible_files_page(store::DbPool& pool, std::int64_t offset, std::int64_t limit);

}  // namespace lumora::files
