// The argument types of the indexed-files tools, the file-system tools and the shell tool.
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/request_record.h"

namespace lumora::tools {

struct SearchFilesRequest {
    std::string query;
    std::optional<std::string> extension;
    std::optional<std::string> file_type;
    std::optional<std::string> folder;
    std::optional<std::int32_t> limit;
    std::optional<std::string> mode;
    std::optional<std::string> source;
};

struct ReadFileRequest {
    std::string path;
    std::optional<std::string> segment;
    std::optional<std::int32_t> page;
    std::optional<std::int32_t> max_chars;
    std::optional<std::int32_t> line_start;
    std::optional<std::int32_t> line_end;
    std::optional<bool> with_line_numbers;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
};

struct GetFileInfoRequest {
    std::int64_t file_id = 0;
};

struct ListRecentFilesRequest {
    std::optional<std::int32_t> limit;
    std::optional<std::string> file_type;
};

struct ListFolderContentsRequest {
    std::string folder_path;
    std::optional<bool> recursive;
    std::optional<std::string> extension;
    std::optional<std::int32_t> limit;
    std::optional<std::int32_t> offset;
};

struct FsWriteFileRequest {
    std::string path;
    std::string content;
};

struct FsEditOperation {
    std::string old_text;
    std::string new_text;
};

struct FsEditFileRequest {
    std::string path;
    std::vector<FsEditOperation> edits;
    std::optional<bool> dry_run;
};

struct ShellExecRequest {
    std::string command;
    std::optional<std::string> working_dir;
    std::optional<std::uint64_t> timeout_secs;
};

LUMORA_TOOLS_RECORD(SearchFilesRequest)
LUMORA_TOOLS_RECORD(ReadFileRequest)
LUMORA_TOOLS_RECORD(GetFileInfoRequest)
LUMORA_TOOLS_RECORD(ListRecentFilesRequest)
LUMORA_TOOLS_RECORD(ListFolderContentsRequest)
LUMORA_TOOLS_RECORD(FsWriteFileRequest)
LUMORA_TOOLS_RECORD(FsEditOperation)
LUMORA_TOOLS_RECORD(FsEditFileRequest)
LUMORA_TOOLS_RECORD(ShellExecRequest)

}  // namespace lumora::tools
