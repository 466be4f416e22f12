// The clean-up of indexed local files that are no longer on disk: for each configured folder, every stored file
// under it (whole path segments, byte for byte) whose path no longer holds a regular file loses its `files` row and its
// retrieval rows. Only "no such file" counts as gone: a file that cannot be examined for another reason (access
// denied, an input/output error) stays, and a folder that is not available (sync/folder_availability.h: its root
// missing, or the bare mount point of an unmounted disk) is skipped whole, since every path below it would look
// missing.
//
// Thread-safety: stateless functions over the pool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::watch {

// Deletes the `files` row of `path` (its keyword entry goes with it) and its retrieval rows; true when a row was
// deleted.
core::Result<bool> delete_file_by_path(store::DbPool& pool, const std::string& path);

// The number of files deleted. Fails only when a folder's query fails (deletions made before stay); a file that
// cannot be deleted is logged and skipped.
core::Result<std::uint64_t> cleanup_deleted_files(store::DbPool& pool, std::span<const std::string> folders);

}  // namespace lumora::watch
