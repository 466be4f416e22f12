#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "extract/document_frame.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "extract/markdown_tables.h"
#include "extract/workbook_reader.h"

namespace lumora::extract {

namespace {

void append_row(const std::vector<std::string>& row, std::size_t columns, std::string& content, std::string& sheet) {
    std::string line = "|";
    for (std::size_t c = 0; c < columns; ++c) {
        line += ' ';
        if (c < row.size()) line += row[c];
        line += " |";
    }
    line += '\n';
    content += line;
    sheet += line;
}

bool has_table_row(std::string_view content) {
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        auto line = content.substr(start, end - start);
        if (line.size() >= 4 && line.front() == '|') return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

core::Result<ExtractedDocument> extract_spreadsheet(const Path& path, std::uint64_t max_tokens,
                                                    const ExtractionLimits& limits) {
    elog::info("excel_v2", "Extracting Excel: " + path.string());
    // The header row and 500 rows are written; one more tells that rows were left out.
    auto sheets = TRY(read_workbook(path, table_row_cap + 1, limits));
    auto name = file_name_of(path, "spreadsheet.xlsx");
    auto file_size = file_size_of(path);

    std::string content = normal_comment(extraction_method::spreadsheet, extraction_date()) +
                          fmt::format("# {}\n\n**Tipo:** Hoja de cálculo Excel | **Hojas:** {}\n\n---\n\n", name,
                                      sheets.size());
    std::vector<ExtractedPage> pages;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const auto& sheet = sheets[s];
        const auto number = s + 1;
        content += fmt::format("## Hoja {}: {}\n\n## Contenido de la Hoja de Cálculo\n\n", number, sheet.name);
        if (sheet.rows.empty() || sheet.columns == 0) {
            content += "*Hoja vacía*\n\n";
            pages.push_back(ExtractedPage::of("", number));
            continue;
        }
        std::string sheet_text;
        for (std::size_t r = 0; r < sheet.rows.size() && r <= table_row_cap; ++r) {
            append_row(sheet.rows[r], sheet.columns, content, sheet_text);
            if (r == 0) {
                std::string separator = "|";
                for (std::size_t c = 0; c < sheet.columns; ++c) separator += " --- |";
                separator += '\n';
                content += separator;
                sheet_text += separator;
            }
        }
        if (sheet.total_rows > table_row_cap + 1) {
            auto note = omitted_rows_note(static_cast<std::size_t>(sheet.total_rows - (table_row_cap + 1)));
            content += note;
            sheet_text += note;
        }
        content += '\n';
        pages.push_back(ExtractedPage::of(std::move(sheet_text), number));
    }
    if (!has_table_row(content)) {
        elog::warn("excel_v2", "No meaningful content extracted");
        return fallback_document(path, extraction_method::spreadsheet_empty,
                                 "No meaningful content extracted from spreadsheet");
    }
    auto metadata = DocumentMetadata::of_type("Excel Spreadsheet");
    metadata.page_count = sheets.size();
    metadata.file_size = file_size;
    auto document = finish_document(std::move(content), max_tokens, std::move(metadata),
                                    extraction_method::spreadsheet);
    document.pages = std::move(pages);
    elog::info("excel_v2", fmt::format("Excel extracted: {} sheets, {} tokens", sheets.size(), document.token_count));
    return document;
}

}  // namespace lumora::extract
