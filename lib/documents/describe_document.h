// describe_document: a cheap structural summary of one file (type, size and, per format, sheets, headings and
// tables, slide titles, pages, page size and text presence, or line count), computed in process with the
// program's own readers.
//
// Thread-safety: no shared state; PDF work holds the process-wide poppler lock.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json/json_value.h"
#include "paths/path_policy.h"

namespace lumora::documents {

struct DocumentDescription {
    std::string path;
    std::string file_type;
    std::uint64_t file_size = 0;
    core::Json details;  // an object, or null
};

// The description of the file the path policy opened, read through its descriptor and named by its real path; or
// the failure text (a reader's text, …).
core::Result<DocumentDescription> describe_file(const paths::OpenedFile& file);

// The tool's answer: the description written (path, file_type, file_size, then the details' members in ascending
// order), or the documents error result.
std::string run_describe_document(const paths::OpenedFile& file);

}  // namespace lumora::documents
