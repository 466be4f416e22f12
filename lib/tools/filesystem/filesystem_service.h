// FilesystemService: the file-system tools fs_write_file and fs_edit_file over plain text files. Paths go
// through the path policy (allowed folders only, never the program's data); every write replaces the file
// atomically, so a failed write leaves the old file whole. Whether a call needs the user's approval is decided by
// the chat run before the call reaches here.
//
// Thread-safety: immutable; calls may run at once (two writes of one file: the later rename wins).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "paths/path_policy.h"
#include "tools/files/files_server.h"
#include "tools/tool_error.h"

namespace lumora::tools::filesystem {

// The line diff of the edit tool: "No changes." or "--- p\n+++ p\n" and positional hunks with three lines of
// context. Lines keep a carriage return before their line feed, so a change of line endings shows.
std::string positional_diff(std::string_view path, std::string_view before, std::string_view after);

class FilesystemService final : public FilesystemOperations {
public:
    explicit FilesystemService(std::shared_ptr<const paths::PathPolicy> paths,
                               std::uint64_t max_edit_bytes = 50ull << 20);

    std::string fs_write_file(const FsWriteFileRequest&, const Token&) override;
    std::string fs_edit_file(const FsEditFileRequest&, const Token&) override;

private:
    std::shared_ptr<const paths::PathPolicy> paths_;
    std::uint64_t max_edit_bytes_;
};

}  // namespace lumora::tools::filesystem
