// Storage statistics of the settings: sizes of the database file and of the logs, models and embedding-model
// folders, and counts of files, chunks, chat threads and messages.
// Thread-safety: pure functions over the file system and one pool connection.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "store/db_pool.h"

namespace lumora::files {

// The bytes of the regular files below `folder` (links are not followed, so a cycle cannot loop); 0 when it is
// not a folder.
std::uint64_t directory_size(const std::filesystem::path& folder);

// StorageStats as JSON; the thread, message and embedded-file counts fail the call with the database's text.
core::Result<core::Json> storage_stats(store::DbPool& pool, const std::filesystem::path& data_dir);

}  // namespace lumora::files
