// Emptying the whole database for "Restablecer aplicación": every table loses its rows, the virtual tables (full-text
// and vector indexes) are dropped with their internal tables and then, like the view of visible files, created
// again by the schema set-up, so the running program and the next start both find a complete, empty schema.
//
// Thread-safety: the caller holds the background indexing still; other readers see the database before or after
// the emptying (it runs in one transaction), never in between.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::store {
class ViewManager;
}

namespace lumora::files {

// The number of tables emptied. A table that cannot be emptied is logged and passed over; failing to list the tables
// or to switch foreign keys off ends the reset before anything is deleted. `view` (may be null) gets its default
// filter back.
core::Result<std::size_t> reset_database(store::DbPool& pool, store::ViewManager* view);

}  // namespace lumora::files
