// The folder tree of the file browser with per-folder statistics from the `files` table: the configured root
// folders (those holding indexed files). (Every indexed folder and a folder's subfolders are read by the listing
// commands.) Folders are matched by whole path segments (see folder_match.h).
//
// Thread-safety: each call borrows one pool connection per statement; the caller copies the configured folders
// under its lock and calls this after releasing it.
#pragma once

#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "core/error.h"
#include "core/json/json_fwd.h"
#include "store/db_pool.h"

namespace lumora::files {

// [{path, name, file_count, last_modified, is_onedrive, index_status}] of the folders with indexed files. A failed
// count counts as 0 (the folder is left out); a failed maximum is null.
core::Json root_folders_with_stats(store::DbPool& pool, const std::vector<config::FolderConfig>& folders);

}  // namespace lumora::files
