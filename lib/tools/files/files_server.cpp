#include "tools/files/files_server.h"

#include "tools/bind_operation.h"

namespace lumora::tools {

RouteTable files_tool_schemas(std::shared_ptr<FilesOperations> ops) {
    using F = FilesOperations;
    RouteTable table;
    table.add_tool_route(bind_route(
        "search_files",
        "Search user's indexed documents by name or content. Uses hybrid semantic + keyword search. Returns matching "
        "files with relevance scores and content previews.",
        ops, &F::search_files));
    table.add_tool_route(bind_route(
        "read_file",
        "Read file content by absolute path. Always call this before editing with fs_edit_file. Use "
        "`offset`/`limit` (chars) to paginate large files — the response includes a `next_read` hint with the exact "
        "values for the next call. `line_start`/`line_end` read specific line ranges. Office/PDF files redirect to "
        "their specialized tools.",
        ops, &F::read_file));
    table.add_tool_route(bind_route(
        "get_file_info",
        "Get file metadata without loading content. Fast way to check file properties, size, and available "
        "operations.",
        ops, &F::get_file_info));
    table.add_tool_route(bind_route(
        "list_recent_files",
        "Get recently modified/indexed files. Useful for finding files the user was recently working with.", ops,
        &F::list_recent_files));
    table.add_tool_route(bind_route(
        "list_folder_contents",
        "Explore contents of a specific folder. Returns files and subfolders within the specified path.", ops,
        &F::list_folder_contents));
    table.add_tool_route(bind_parameterless_route(
        "get_statistics",
        "Get database statistics: total files, size, embeddings count, breakdown by folder and file type.", ops,
        &F::get_statistics));
    return table;
}

RouteTable filesystem_tool_schemas(std::shared_ptr<FilesystemOperations> ops) {
    using F = FilesystemOperations;
    RouteTable table;
    table.add_tool_route(bind_route(
        "fs_write_file",
        "Create or overwrite a file with the given content. Parent directories are created automatically.", ops,
        &F::fs_write_file));
    table.add_tool_route(bind_route(
        "fs_edit_file",
        "Apply targeted text replacements to a file. Each edit replaces the first occurrence of old_text with "
        "new_text. Always call read_file first so `old_text` matches an unambiguous occurrence in the current file "
        "contents. Use dry_run=true to preview changes as a diff without modifying the file.",
        ops, &F::fs_edit_file));
    return table;
}

RouteTable shellexec_tool_schemas(std::shared_ptr<ShellExecOperations> ops) {
    RouteTable table;
    table.add_tool_route(bind_route(
        "shell_exec",
        "Execute a shell command and return its output. Python 3 is available via `python3`. Use this for system "
        "operations, running CLI tools, data processing, or any task that requires shell access. Dangerous commands "
        "(rm -rf /, sudo, etc.) are blocked. Output is truncated at 50KB.",
        ops, &ShellExecOperations::shell_exec));
    return table;
}

}  // namespace lumora::tools
