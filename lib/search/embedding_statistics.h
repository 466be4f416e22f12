// Figures about the local files and their embeddings for the files view: one folder, the whole index with one
// entry per configured folder, and per-extension metrics. Read-only; each statement runs on its own. A folder's
// files are those whose `folder` is the folder or lies below it (whole path segments, with LIKE wildcards in the
// folder path taken literally), never those of a sibling folder that merely starts with the same characters.
// Objects come with their keys in ascending byte order; `last_updated` is RFC 3339 UTC with "+00:00", or null.
// Thread-safety: functions over the thread-safe pool.
#pragma once

#include <span>
#include <string>

#include "core/error.h"
#include "core/json/json_value.h"
#include "store/db_pool.h"

namespace lumora::search {

// Errors are the database error's text.
core::Result<core::Json> folder_embedding_info(store::DbPool& pool, std::string_view folder_path);
core::Result<core::Json> total_embedding_info(store::DbPool& pool, std::span<const std::string> folders);
core::Result<core::Json> embedding_performance_metrics(store::DbPool& pool);

}  // namespace lumora::search
