// The file tool servers' side in the hub: the operations of the indexed-files server, the file-system server and
// the shell server (declared here, built with the file, shell and Python tools) and the route tables of their
// tools.
//
// Each operation returns the tool's result text and reports its failures inside it. Every path an operation is
// given (files, folders, working folders) comes from the model: the operation resolves and confines it before
// use. `shell_exec` stops the command (with its process group) when the token is cancelled.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "tools/files/files_requests.h"
#include "tools/route_table.h"

namespace lumora::tools {

class FilesOperations {
public:
    virtual ~FilesOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string search_files(const SearchFilesRequest&, const Token&) = 0;
    virtual std::string read_file(const ReadFileRequest&, const Token&) = 0;
    virtual std::string get_file_info(const GetFileInfoRequest&, const Token&) = 0;
    virtual std::string list_recent_files(const ListRecentFilesRequest&, const Token&) = 0;
    virtual std::string list_folder_contents(const ListFolderContentsRequest&, const Token&) = 0;
    virtual std::string get_statistics(const Token&) = 0;
};

class FilesystemOperations {
public:
    virtual ~FilesystemOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string fs_write_file(const FsWriteFileRequest&, const Token&) = 0;
    virtual std::string fs_edit_file(const FsEditFileRequest&, const Token&) = 0;
};

class ShellExecOperations {
public:
    virtual ~ShellExecOperations() = default;
    // Checks and runs the command; blocks until it ends, times out or the token is cancelled.
    virtual std::string shell_exec(const ShellExecRequest&, const core::CancellationToken&) = 0;
};

// Route tables in registration order; the routes call the given operations.
RouteTable files_tool_schemas(std::shared_ptr<FilesOperations> operations);
RouteTable filesystem_tool_schemas(std::shared_ptr<FilesystemOperations> operations);
RouteTable shellexec_tool_schemas(std::shared_ptr<ShellExecOperations> operations);

}  // namespace lumora::tools
