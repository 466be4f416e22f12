// Pages and counts of the visible files (the view `VisibleIndexedFiles`) for the file list: the distinct folders and
// extensions for its filter menus, pages filtered by folder (whole path segments), extension and embedding state,
// newest first, and the matching totals. User values are always bound; only the number of "?" in an extension
// list varies.
//
// Thread-safety: each call borrows one pool connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "store/db_pool.h"

namespace lumora::files {

struct FileListFilter {
    std::optional<std::string> folder;     // files at any depth below this folder
    std::optional<std::string> extension;  // compared exactly with `ext`
    // "indexed", "not-indexed" or "error" (exact); any other text adds no condition.
    std::optional<std::string> embedding_status;
    // When set, `ext` must be one of these (compared exactly); an empty list selects nothing.
    std::optional<std::vector<std::string>> extensions;
    // The view's own filter is empty: the visible files are then the files not marked ignored, read from the
    // table directly (the same rows, without evaluating the view's filter for every row).
    bool view_unfiltered = false;
};

core::Result<core::Json> visible_folders(store::DbPool& pool);
core::Result<core::Json> visible_extensions(store::DbPool& pool);
// File records (FileRow JSON), newest `modified_at` first; the database applies its own rules to `limit`/`offset`.
core::Result<core::Json> list_visible_files(store::DbPool& pool, const FileListFilter& filter, std::int32_t limit,
                                            std::int64_t offset);
core::Result<std::int64_t> count_visible_files(store::DbPool& pool, const FileListFilter& filter);

}  // namespace lumora::files
