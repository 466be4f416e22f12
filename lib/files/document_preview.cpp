/*
 * Turns an opened file into JSON for previews: properties with the opening text, one title per
 * page, the measures of an extraction, or a grid of workbook cells. The first three go through
 * extract_copy, which makes a size-limited private copy and extracts its text under a token
 * budget; the workbook preview makes its own copy and gives it to the typed workbook reader. An
 * extraction failure is logged and then returned as an error with a prefix, except in the
 * diagnostic function, which puts it in the record's error field. No state is kept between calls.
 */
#include "files/document_preview.h"

#include <fmt/format.h>

#include <system_error>

#include "core/json/json_value.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_text.h"
#include "extract/typed_workbook.h"
#include "files/cell_text.h"
#include "files/file_reading.h"
#include "files/file_types.h"
#include "log/logger.h"
#include "paths/opened_copy.h"

namespace lumora::files {

namespace {

constexpr std::string_view kPreviewModule = "document_preview";

// A missing value becomes JSON null, not an empty string, so the key stays present and a reader
// can tell "absent" from "empty".
core::Json optional_text(const std::optional<std::string>& v) { return v ? core::Json(*v) : core::Json(nullptr); }

// Writes each code point as lower-case hex of at least four digits, separated by single spaces:
// "Aé" gives "0041 00e9", and U+1F600 gives "1f600".
std::string hex_of_chars(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto decoded = core::decode_utf8(text);
        if (!out.empty()) out += ' ';
        out += fmt::format("{:04x}", static_cast<std::uint32_t>(decoded.code_point));
        // At least one byte is dropped on each pass, so the loop ends even if the decoder reports
        // a length of zero.
        text.remove_prefix(std::max<std::size_t>(decoded.length, 1));
    }
    return out;
}

// A trailing newline closes the last line and does not open another: "a\nb" and "a\nb\n" both
// count 2, "\n" counts 1 and empty text counts 0.
std::uint64_t line_count(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The extraction of an opened file: it chooses its reader by the name's extension and may run in the helper
// process, so it reads a private copy made from the descriptor.
core::Result<extract::ExtractedDocument> extract_copy(const paths::OpenedFile& file, std::uint64_t max_tokens) {
    // The size limit depends on the extension, so it is looked up before copying. `copy` must
    // outlive the extract_text call, which opens it by path. A failed copy returns here through
    // TRY, so callers handle it exactly like a failed extraction.
    auto copy = TRY(paths::PrivateCopy::of(file, extraction_copy_limit(extension_as_written(file.path))));
    return extract::extract_text(copy.path(), max_tokens);
}

}  // namespace

core::Result<core::Json> document_preview(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    log::debug(kPreviewModule, fmt::format("get_document_preview called for: {}", path.native()));
    // The reported format is the extension in the file's name, not something found in its content.
    std::string format = extension_as_written(path);
    if (format.empty()) format = "unknown";
    // This call passes 1500 tokens where the two functions below pass 30'000. The content is cut
    // again at 10'000 characters when the object is built.
    auto document = extract_copy(file, 1500);
    if (!document) {
        log::error(kPreviewModule, fmt::format("Failed to extract document preview from {}: {}", path.native(),
                                               document.error().message()));
        return core::fail(fmt::format("Failed to extract document preview: {}", document.error().message()));
    }
    const auto& m = document->metadata;
    // Absent properties and an unknown page count are written as null, so the object has the same
    // nine keys for every document.
    return core::Json{{"title", optional_text(m.title)},
                      {"author", optional_text(m.author)},
                      {"subject", optional_text(m.subject)},
                      {"keywords", optional_text(m.keywords)},
                      {"content", std::string(core::first_chars(document->content, 10'000))},
                      {"page_count", m.page_count ? core::Json(*m.page_count) : core::Json(nullptr)},
                      {"created_date", optional_text(m.created)},
                      {"modified_date", optional_text(m.modified)},
                      {"format", format}};
}

// Takes the first non-blank line of each page as its title, in page order, and stops at 20. A page
// without such a line adds nothing, so an index in the result is not a page number: pages "Intro",
// blank and "Costs" give two titles, with "Costs" at index 1.
core::Result<core::Json> slide_titles(const paths::OpenedFile& file) {
    const std::filesystem::path& path = file.path;
    log::debug(kPreviewModule, fmt::format("get_powerpoint_slide_titles called for: {}", path.native()));
    auto document = extract_copy(file, 30'000);
    if (!document) {
        log::error(kPreviewModule, fmt::format("Failed to extract slide titles from {}: {}", path.native(),
                                               document.error().message()));
        return core::fail(fmt::format("Failed to extract slide titles: {}", document.error().message()));
    }
    core::Json titles = core::Json::array();
    for (const auto& page : document->pages) {
        std::string_view text = page.text;
        while (!text.empty() && titles.size() < 20) {
            // Takes one line off the front of the page. Without a newline, substr(0, npos) yields
            // all the remaining text, and `text` is then emptied so that the loop ends.
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string trimmed(core::trim(line));
            if (trimmed.empty()) continue;
            // Lengths here are bytes. A title of 100 bytes is kept whole; one of 101 is cut to at
            // most 97 and given three dots, so no entry exceeds 100 bytes.
            titles.push_back(trimmed.size() <= 100 ? trimmed : std::string(core::cut_at_bytes(trimmed, 97)) + "...");
            // Leaves the line loop, not the page loop: one title per page.
            break;
        }
        if (titles.size() >= 20) break;
    }
    return titles;
}

// Reports failures as data. All three ways out build their answer through `record`, so the keys
// are the same whether the file is absent, unreadable or extracted. The extension is not checked
// here, so a file that is not a PDF is extracted too.
core::Json debug_pdf_extraction(const std::filesystem::path& path, const paths::OpenedFile* file) {
    log::info("debug_pdf", fmt::format("Starting PDF debug for: {}", path.native()));
    // The lengths are byte counts, while the two excerpts are cut by characters: a text of just
    // "é" has content_length 2 but one hex entry. The hex covers the first 50 characters of the
    // 500-character excerpt and makes invisible characters recognisable.
    const auto record = [&](bool exists, std::uint64_t size, std::string_view text, std::string method,
                            core::Json error) {
        const std::string first(core::first_chars(text, 500));
        const std::string trimmed(core::trim(text));
        return core::Json{{"path", path.native()},
                          {"file_exists", exists},
                          {"file_size", size},
                          {"content_length", text.size()},
                          {"content_lines", line_count(text)},
                          {"content_trimmed_length", trimmed.size()},
                          {"first_500_chars", first},
                          {"first_500_chars_hex", hex_of_chars(core::first_chars(first, 50))},
                          {"method", std::move(method)},
                          {"error", std::move(error)}};
    };
    // A null `file` must be answered before anything below dereferences it.
    if (file == nullptr) return record(false, 0, "", "", "File does not exist");
    const std::uint64_t size = file->size;
    auto document = extract_copy(*file, 30'000);
    if (!document) {
        log::error("debug_pdf", fmt::format("v2 extraction failed: {}", document.error().message()));
        return record(true, size, "", "", fmt::format("Extraction error: {}", document.error().message()));
    }
    log::write("DEBUG", "debug_pdf", "Extraction successful",
               core::Json{{"method", document->method},
                          {"content_length", document->content.size()},
                          {"token_count", document->token_count}});
    return record(true, size, document->content, document->method, nullptr);
}

// Treats row 0 of each sheet as headers and up to max_rows following rows as data, each cut to
// max_cols cells, while the totals give the uncut size. With max_rows 2 and a five-row sheet,
// `rows` holds rows 1 and 2 and total_rows is 5, header included.
core::Result<core::Json> excel_preview(const paths::OpenedFile& file, std::uint64_t max_rows,
                                       std::uint64_t max_cols, std::uint64_t max_sheets) {
    const std::filesystem::path& path = file.path;
    log::write("INFO", kPreviewModule, fmt::format("get_excel_preview called for: {}", path.native()),
               core::Json{{"max_rows", max_rows}, {"max_cols", max_cols}, {"max_sheets", max_sheets}});
    // The workbook reader chooses its format by the name's extension: it reads a private copy.
    auto copy = paths::PrivateCopy::of(file, extraction_copy_limit(extension_as_written(path)));
    // A failed copy is carried into `workbook` as its error, so both kinds of failure share the
    // log line and message below. The sheet count is capped at 1024 before it is narrowed to
    // size_t.
    auto workbook = copy ? extract::read_typed_workbook(
                               copy->path(), static_cast<std::size_t>(std::min<std::uint64_t>(max_sheets, 1024)))
                         : core::Result<extract::TypedWorkbook>(std::unexpected(copy.error()));
    if (!workbook) {
        log::error(kPreviewModule,
                   fmt::format("Failed to open Excel file {}: {}", path.native(), workbook.error().message()));
        return core::fail(fmt::format("Failed to open Excel file: {}", workbook.error().message()));
    }
    core::Json sheets = core::Json::array();
    for (std::size_t i = 0; i < workbook->ranges.size(); ++i) {
        const auto& range = workbook->ranges[i];
        // A sheet without a range is skipped, so the result can hold fewer sheets than the
        // workbook names. `i` indexes both ranges and sheet_names, which therefore have to stay
        // parallel.
        if (!range) continue;
        const auto& rows = range->rows;
        // Rows are not padded: one shorter than max_cols yields only its own cells, so arrays
        // within a sheet can differ in length.
        const auto texts = [&](const std::vector<extract::CellValue>& row) {
            core::Json out = core::Json::array();
            for (std::size_t c = 0; c < row.size() && c < max_cols; ++c) out.push_back(cell_preview_text(row[c]));
            return out;
        };
        core::Json data = core::Json::array();
        for (std::size_t r = 1; r < rows.size() && r - 1 < max_rows; ++r) data.push_back(texts(rows[r]));
        // total_cols is the width of the first row; a longer row further down does not raise it. A
        // sheet with no rows gives empty headers and zero totals.
        sheets.push_back(core::Json{{"name", workbook->sheet_names[i]},
                                    {"headers", rows.empty() ? core::Json::array() : texts(rows.front())},
                                    {"rows", std::move(data)},
                                    {"total_rows", rows.size()},
                                    {"total_cols", rows.empty() ? 0 : rows.front().size()}});
    }
    log::info(kPreviewModule, fmt::format("Excel preview generated: {} sheets processed, {} total", sheets.size(),
                                          workbook->sheet_names.size()));
    // total_sheets counts the workbook's sheet names, including sheets that were skipped above for
    // having no range.
    return core::Json{{"sheets", std::move(sheets)},
                      {"total_sheets", workbook->sheet_names.size()},
                      {"file_name", file_name_or(path, "spreadsheet.xlsx")}};
}

}  // namespace lumora::files
