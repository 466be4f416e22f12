// Indexing files chosen one by one (the "add file" of the files view): each path is read, stored in the files table
// and embedded at once, one after the other, with a "file-indexing-progress" event per file. Paths are used as
// given. Such files belong to no configured folder (their `folder` is empty).
//
// Thread-safety: a pure function over the host's thread-safe services; two calls may run at once.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "pipeline/pipeline_host.h"

namespace lumora::pipeline {

// The paths stored, in processing order (a path given twice is stored, and listed, twice). Fails only with
// "FileStorage not registered", before any file is touched. Missing paths, folders and unreadable files are
// skipped with a log line; an embedding failure leaves the file stored (marked failed when retrying cannot help).
core::Result<std::vector<std::string>> index_individual_files(const PipelineHost& host,
                                                              std::span<const std::string> paths);

}  // namespace lumora::pipeline
