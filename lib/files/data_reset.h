// Emptying the whole database for "Restablecer aplicación" in one short transaction, so no other writer waits
// behind it: every table of the program's own is set aside whole (store/retired_tables.h: an empty one under its
// name, its triggers and views made again over it), the keyword indexes of the files and pages are emptied, and the
// chunk store (chunks with their vector, keyword, gram and sign rows) is fenced for removal (store/bulk_removal.h),
// so no search finds an old chunk. The rows set aside and the fenced chunks go afterwards in short transactions:
// the program restarts after a reset, and the start-up preparation removes them beside the program's writers (a
// restart cut short leaves them out of sight until then). The running program and the next start both find a
// complete, empty schema.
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

// The number of tables emptied. Failing to list the tables ends the reset before anything is changed ("Failed to
// list tables: {}"); a failure of the emptying itself leaves everything as it was. `view` (may be null) gets its
// default filter back.
core::Result<std::size_t> reset_database(store::DbPool& pool, store::ViewManager* view);

}  // namespace lumora::files
