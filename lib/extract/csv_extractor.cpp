#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/white_space.h"
#include "extract/csv.h"
#include "extract/document_frame.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/markdown_tables.h"
#include "extract/extraction_log.h"

namespace lumora::extract {

std::vector<CsvRecord> parse_csv_records(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;
    bool record_open = false;  // something of the current record was read
    auto end_field = [&] {
        record.emplace_back(core::trim(field));
        field.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        record_open = true;
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                // a CRLF inside a quoted field is one line break
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\n') {
            if (!field.empty() && field.back() == '\r') field.pop_back();
            end_field();
            records.push_back(std::move(record));
            record.clear();
            record_open = false;
        } else {
            field += c;
        }
    }
    if (record_open) {
        if (!quoted && !field.empty() && field.back() == '\r') field.pop_back();
        end_field();
        records.push_back(std::move(record));
    }
    return records;
}

CsvRecord split_csv_line(std::string_view line) {
    auto records = parse_csv_records(line);
    if (records.empty()) return CsvRecord{std::string()};
    // A line holds one record; should a quoted break split it anyway, the fields run on.
    CsvRecord fields = std::move(records[0]);
    for (std::size_t i = 1; i < records.size(); ++i)
        fields.insert(fields.end(), records[i].begin(), records[i].end());
    return fields;
}

core::Result<ExtractedDocument> extract_csv(const Path& path, std::uint64_t max_tokens,
                                            const ExtractionLimits& limits) {
    auto name = file_name_of(path, "data.csv");
    auto file_size = file_size_of(path);
    auto text = TRY(read_text_file(path, limits.max_text_bytes));
    auto records = parse_csv_records(text);
    if (records.empty()) return fallback_document(path, extraction_method::csv_empty, "CSV file is empty");

    std::string content = normal_comment(extraction_method::csv, extraction_date()) +
                          fmt::format("# {}\n\n**Tipo:** CSV | **Filas:** {}\n\n---\n\n", name, records.size() - 1);
    std::vector<std::string> headers;
    for (const auto& header : records[0]) headers.push_back(escape_cell(header));
    write_table_header(headers, content);
    const std::size_t columns = headers.size();
    std::size_t written = 0;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        if (i == table_row_cap) {
            content += omitted_rows_note(records.size() - 1 - table_row_cap);
            break;
        }
        if (i > 0 && i % table_header_every == 0) {
            content += '\n';
            write_table_header(headers, content);
        }
        const auto& fields = records[i + 1];
        content += '|';
        for (std::size_t c = 0; c < columns; ++c) {
            content += ' ';
            if (c < fields.size()) content += escape_cell(fields[c]);
            content += " |";
        }
        content += '\n';
        ++written;
    }

    auto metadata = DocumentMetadata::of_type("CSV File");
    metadata.page_count = 1;
    metadata.file_size = file_size;
    metadata.title = name;
    auto document = finish_document(std::move(content), max_tokens, std::move(metadata), extraction_method::csv);
    document.pages.push_back(ExtractedPage::of(document.content, 1));
    elog::info("csv_extractor",
              fmt::format("CSV extracted: {} cols, {} rows, {} tokens", columns, written, document.token_count));
    return document;
}

}  // namespace lumora::extract
