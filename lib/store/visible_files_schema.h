// The view `VisibleIndexedFiles` and the filter tables it reads. The view's text never changes: the user's filter
// (search text, extensions, folders, size and date bounds) lives as bound values in three small tables that the
// view consults, so no filter value ever becomes SQL text. With the filter tables empty the view shows every file
// that is not ignored, newest first.
// Thread-safety: as for any use of one connection.
#pragma once

#include <string_view>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

// The SELECT behind the view.
extern const std::string_view visible_files_select;

// Creates the filter tables, then the view; a view stored with any other definition (an older version pasted the
// filter into it) is replaced, in one transaction.
core::Result<void> ensure_visible_files_view(Connection& connection);

}  // namespace lumora::store
