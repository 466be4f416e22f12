// Document and spreadsheet previews and the extraction diagnostics. The three preview commands take snake_case
// keys (`file_path`, `max_rows`, `max_cols`, `max_sheets`), as the page sends them.
#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "files/document_preview.h"

namespace lumora::commands {

namespace {

// Produces document previews, slide titles, spreadsheet previews and a diagnostic of PDF
// extraction. A preview command opens the page's file through `opened`, passes that one opened
// file to the files layer and turns the result into a command answer with `answer`. The PDF
// diagnostic does its own opening, because it still has something to report when the file is not
// found.
struct PreviewArgs {
    std::string file_path;
};
const core::json::Record<PreviewArgs>& json_record(core::json::Tag<PreviewArgs>) {
    static const core::json::Record<PreviewArgs> record("PreviewArgs",
                                                        core::json::field("file_path", &PreviewArgs::file_path));
    return record;
}

// The limits are optional so that a key left out stays distinct from a zero; excel_preview fills
// in the defaults.
struct ExcelPreviewArgs {
    std::string file_path;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> max_cols;
    std::optional<std::uint64_t> max_sheets;
};
const core::json::Record<ExcelPreviewArgs>& json_record(core::json::Tag<ExcelPreviewArgs>) {
    static const core::json::Record<ExcelPreviewArgs> record(
        "ExcelPreviewArgs", core::json::field("file_path", &ExcelPreviewArgs::file_path),
        core::json::field("max_rows", &ExcelPreviewArgs::max_rows),
        core::json::field("max_cols", &ExcelPreviewArgs::max_cols),
        core::json::field("max_sheets", &ExcelPreviewArgs::max_sheets));
    return record;
}

// Moves the JSON out of the result, which would otherwise be copied, a cost that grows with the
// preview.
CommandResult answer(core::Result<core::Json> result) {
    if (!result) return error_text(result.error());
    return std::move(*result);
}

// The file the page names, opened once; a failure answers `prefix` followed by the failure's text.
std::expected<paths::OpenedFile, std::string> opened(CommandContext& context, std::string_view text,
                                                     std::string_view prefix) {
    // The error is turned into text here, while its kind is still known; the callers pass on a
    // finished string.
    auto file = file_support::open_page_file(context, text);
    if (!file) return std::unexpected(file_support::open_failure_text(file.error(), prefix));
    return std::move(*file);
}

CommandResult document_preview(CommandContext& context, const PreviewArgs& args) {
    auto file = opened(context, args.file_path, "Failed to extract document preview: ");
    if (!file) return std::unexpected(file.error());
    return answer(files::document_preview(*file));
}

CommandResult slide_titles(CommandContext& context, const PreviewArgs& args) {
    auto file = opened(context, args.file_path, "Failed to extract slide titles: ");
    if (!file) return std::unexpected(file.error());
    return answer(files::slide_titles(*file));
}

CommandResult excel_preview(CommandContext& context, const ExcelPreviewArgs& args) {
    auto file = opened(context, args.file_path, "Failed to open Excel file: ");
    if (!file) return std::unexpected(file.error());
    // value_or replaces absent limits only. A request with just max_rows = 50 passes 50, 8 and 3;
    // an explicit 0 is passed on as 0.
    return answer(files::excel_preview(*file, args.max_rows.value_or(10), args.max_cols.value_or(8),
                                       args.max_sheets.value_or(3)));
}

// Reports on a file whether or not it can be found, so its failure path differs from that of the
// previews.
CommandResult debug_pdf(CommandContext& context, const file_support::FilePathArgs& args) {
    auto file = file_support::open_page_file(context, args.file_path);
    // The pointer refers into `file`, which lives until the call has returned; it must not be kept
    // longer.
    if (file) return files::debug_pdf_extraction(file->path, &*file);
    // Only NotFound continues below; another failure is answered with its message, without a
    // prefix.
    if (!file.error().is(paths::PathError::NotFound)) return std::unexpected(file.error().message());
    auto path = file_support::page_path(context, args.file_path);
    if (!path) return std::unexpected(path.error());
    // The null pointer stands for "no opened file"; the path alone goes to the diagnostic.
    return files::debug_pdf_extraction(*path, nullptr);
}

}  // namespace

// The debug command uses the shared FilePathArgs rather than PreviewArgs, so its key is set in
// file_support, not by the records above.
void register_file_preview_commands(CommandTable& table) {
    table.add_with_args<ExcelPreviewArgs>("get_excel_preview", RunMode::Task, excel_preview);
    table.add_with_args<PreviewArgs>("get_document_preview", RunMode::Task, document_preview);
    table.add_with_args<PreviewArgs>("get_powerpoint_slide_titles", RunMode::Task, slide_titles);
    table.add_with_args<file_support::FilePathArgs>("debug_pdf_extraction", RunMode::Task, debug_pdf);
}

}  // namespace lumora::commands
