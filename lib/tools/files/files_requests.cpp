#include "tools/files/files_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

const Record<SearchFilesRequest>& json_record(Tag<SearchFilesRequest>) {
    using T = SearchFilesRequest;
    static const Record<T> record(
        "SearchFilesRequest", field("query", &T::query).describe("Search query text"),
        field("extension", &T::extension).describe("Filter by extension (e.g., 'pdf', 'docx')"),
        field("file_type", &T::file_type).describe("Filter by type: document, spreadsheet, presentation, image, code, text"),
        field("folder", &T::folder).describe("Filter by folder path"),
        field("limit", &T::limit).describe("Max results (default: 20, max: 50)"),
        field("mode", &T::mode)
            .describe("Search mode: 'hybrid' (default), 'fts' (text only), 'semantic' (embeddings only)"),
        field("source", &T::source)
            .describe("Source filter: 'all' (default), 'local' (only local files), 'onedrive' (only OneDrive files)"));
    return record;
}

const Record<ReadFileRequest>& json_record(Tag<ReadFileRequest>) {
    using T = ReadFileRequest;
    static const Record<T> record(
        "ReadFileRequest", field("path", &T::path).describe("Absolute file path to read"),
        field("segment", &T::segment).describe("Content segment: 'auto' (smart), 'full', 'start', 'end', 'page'"),
        field("page", &T::page).describe("Page number when segment='page' (1-indexed)"),
        field("max_chars", &T::max_chars)
            .describe("Hard cap on characters returned (default: 80000). Use offset/limit for pagination instead "
                      "when possible."),
        field("line_start", &T::line_start).describe("Start line number (1-indexed, inclusive). For text/code files only."),
        field("line_end", &T::line_end).describe("End line number (1-indexed, inclusive). For text/code files only."),
        field("with_line_numbers", &T::with_line_numbers)
            .describe("Prefix each line with its line number (default: false)"),
        field("offset", &T::offset)
            .describe("Character offset to start reading from (0-indexed). Use with `limit` to paginate large files. "
                      "When the response is truncated it returns `next_read` with the exact values to pass in the "
                      "next call."),
        field("limit", &T::limit)
            .describe("Maximum characters to return starting from `offset` (default: 8000 when `offset` is set). "
                      "Ignored if `line_start`/`line_end` are set."));
    return record;
}

const Record<GetFileInfoRequest>& json_record(Tag<GetFileInfoRequest>) {
    using T = GetFileInfoRequest;
    static const Record<T> record("GetFileInfoRequest", field("file_id", &T::file_id).describe("File ID from search results"));
    return record;
}

const Record<ListRecentFilesRequest>& json_record(Tag<ListRecentFilesRequest>) {
    using T = ListRecentFilesRequest;
    static const Record<T> record("ListRecentFilesRequest",
                                  field("limit", &T::limit).describe("Max files to return (default: 20, max: 50)"),
                                  field("file_type", &T::file_type).describe("Filter by file type category"));
    return record;
}

const Record<ListFolderContentsRequest>& json_record(Tag<ListFolderContentsRequest>) {
    using T = ListFolderContentsRequest;
    static const Record<T> record(
        "ListFolderContentsRequest", field("folder_path", &T::folder_path).describe("Folder path to list"),
        field("recursive", &T::recursive).describe("Include subfolders recursively (default: false)"),
        field("extension", &T::extension).describe("Filter by extension"),
        field("limit", &T::limit).describe("Max files to return (default: 50)"),
        field("offset", &T::offset).describe("Offset for pagination"));
    return record;
}

const Record<FsWriteFileRequest>& json_record(Tag<FsWriteFileRequest>) {
    using T = FsWriteFileRequest;
    static const Record<T> record(
        "FsWriteFileRequest",
        field("path", &T::path).describe("Absolute path to write (parent directories created automatically)"),
        field("content", &T::content).describe("File content to write"));
    return record;
}

const Record<FsEditOperation>& json_record(Tag<FsEditOperation>) {
    using T = FsEditOperation;
    static const Record<T> record("FsEditOperation",
                                  field("old_text", &T::old_text).describe("Exact text to find (first occurrence)"),
                                  field("new_text", &T::new_text).describe("Replacement text"));
    return record;
}

const Record<FsEditFileRequest>& json_record(Tag<FsEditFileRequest>) {
    using T = FsEditFileRequest;
    static const Record<T> record(
        "FsEditFileRequest", field("path", &T::path).describe("Absolute path of file to edit"),
        field("edits", &T::edits).describe("List of text replacements to apply sequentially"),
        field("dry_run", &T::dry_run).describe("If true, returns diff without modifying file (default: false)"));
    return record;
}

const Record<ShellExecRequest>& json_record(Tag<ShellExecRequest>) {
    using T = ShellExecRequest;
    static const Record<T> record(
        "ShellExecRequest",
        field("command", &T::command)
            .describe("Shell command to execute (e.g. 'ls -la', 'git status', 'python script.py')"),
        field("working_dir", &T::working_dir).describe("Working directory for the command (absolute path, optional)"),
        field("timeout_secs", &T::timeout_secs)
            .describe("Timeout in seconds (default: 30, max: 600). Para batch grande (consolidar N archivos Office), "
                      "pasa 300+."));
    return record;
}

}  // namespace lumora::tools
