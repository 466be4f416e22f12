#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/white_space.h"
#include "extract/csv.h"
#include "extract/document_frame.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/markdown_tables.h"
#include "extract/extraction_log.h"
#include "extract/token_counter.h"

#include <algorithm>
#include "core/text/utf8.h"

namespace lumora::extract {

bool CsvReader::next(CsvRecord& record) {
    record.clear();
    return read(&record);
}

bool CsvReader::skip() { return read(nullptr); }

bool CsvReader::read(CsvRecord* record) {
    last_field_count_ = 0;
    if (pos_ >= text_.size()) return false;
    std::string field;
    bool quoted = false;
    // Whether the field being read is kept: a record past its field cap only counts the rest.
    auto keeping = [&] { return record && (max_fields_ == 0 || record->size() < max_fields_); };
    auto add = [&](char c) {
        if (keeping() && (max_field_bytes_ == 0 || field.size() < max_field_bytes_ + 4)) field += c;
    };
    auto end_field = [&] {
        ++last_field_count_;
        if (!keeping()) return;
        auto trimmed = core::trim(field);
        if (max_field_bytes_ != 0) trimmed = core::cut_at_bytes(trimmed, max_field_bytes_);
        record->emplace_back(trimmed);
        field.clear();
    };
    const auto size = text_.size();
    while (pos_ < size) {
        char c = text_[pos_++];
        if (quoted) {
            if (c == '"') {
                if (pos_ < size && text_[pos_] == '"') {
                    add('"');
                    ++pos_;
                } else {
                    quoted = false;
                }
            } else if (c == '\r' && pos_ < size && text_[pos_] == '\n') {
                // a CRLF inside a quoted field is one line break
            } else {
                add(c);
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
            return true;
        } else {
            add(c);
        }
    }
    if (!quoted && !field.empty() && field.back() == '\r') field.pop_back();
    end_field();
    return true;
}

std::vector<CsvRecord> parse_csv_records(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvReader reader(text);
    CsvRecord record;
    while (reader.next(record)) records.push_back(std::move(record));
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

namespace {

// Tokens of the lines of `text` as the line budget counts them (the metadata comment not counted).
std::uint64_t line_tokens(std::string_view text) {
    std::uint64_t sum = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.find("<!-- Lumora-data:") == std::string_view::npos) sum += tokens_or_estimate(line);
        start = end + 1;
    }
    return sum;
}

}  // namespace

core::Result<ExtractedDocument> extract_csv(const Path& path, std::uint64_t max_tokens,
                                            const ExtractionLimits& limits) {
    auto name = file_name_of(path, "data.csv");
    auto file_size = file_size_of(path);
    auto text = TRY(read_text_file(path, limits.max_text_bytes));
    // One written row is at most max_line_bytes long (a hostile file may hold a 50 MB line): cells are cut to fit.
    const std::size_t line_cap = std::max<std::size_t>(static_cast<std::size_t>(limits.max_line_bytes), 16);
    // A written header cell takes at least three bytes (" x |"), so no more columns than this fit in one line.
    CsvReader reader(text, line_cap, line_cap / 3 + 1);
    CsvRecord header_fields;
    if (!reader.next(header_fields)) return fallback_document(path, extraction_method::csv_empty, "CSV file is empty");
    bool columns_cut = reader.last_field_count() > header_fields.size();
    std::uint64_t record_count = 0;  // the header included
    for (CsvReader counter(text); counter.skip();) ++record_count;

    std::string content = normal_comment(extraction_method::csv, extraction_date()) +
                          fmt::format("# {}\n\n**Tipo:** CSV | **Filas:** {}\n\n---\n\n", name, record_count - 1);
    // The header keeps the columns that fit in one line.
    std::vector<std::string> headers;
    std::size_t header_bytes = 1;
    for (const auto& header : header_fields) {
        auto cell = escape_cell(header);
        if (!headers.empty() && header_bytes + cell.size() + 3 > line_cap) break;
        header_bytes += cell.size() + 3;
        headers.push_back(std::string(core::cut_at_bytes(cell, line_cap)));
    }
    columns_cut = columns_cut || headers.size() < header_fields.size();
    write_table_header(headers, content);
    const std::size_t columns = headers.size();
    // The fields of a row past the header's columns are dropped, so they are not kept either.
    reader.set_max_fields(columns);
    // Rows stop once the budget is passed: the line budget would drop every later line anyway.
    std::uint64_t used = max_tokens == 0 ? 0 : line_tokens(content);
    std::size_t written = 0;
    CsvRecord fields;
    for (std::size_t i = 0; reader.next(fields); ++i) {
        if (max_tokens != 0 && used > max_tokens) break;
        if (i == table_row_cap) {
            content += omitted_rows_note(record_count - 1 - table_row_cap);
            break;
        }
        if (i > 0 && i % table_header_every == 0) {
            content += '\n';
            auto at = content.size();
            write_table_header(headers, content);
            if (max_tokens != 0) used += line_tokens(std::string_view(content).substr(at));
        }
        std::string row = "|";
        for (std::size_t c = 0; c < columns; ++c) {
            row += ' ';
            if (c < fields.size()) {
                auto cell = escape_cell(fields[c]);
                const auto room = line_cap > row.size() + 2 * (columns - c) ? line_cap - row.size() - 2 * (columns - c) : 0;
                row += core::cut_at_bytes(cell, room);
            }
            row += " |";
        }
        if (max_tokens != 0) used += tokens_or_estimate(row);
        content += row;
        content += '\n';
        ++written;
    }

    auto metadata = DocumentMetadata::of_type("CSV File");
    metadata.page_count = 1;
    metadata.file_size = file_size;
    metadata.title = name;
    auto document = finish_document(std::move(content), max_tokens, std::move(metadata), extraction_method::csv);
    // Header columns that do not fit in a table line are left out: the table is cut, like a budget cuts it.
    if (columns_cut) document.metadata.truncated = true;
    document.pages.push_back(ExtractedPage::of(document.content, 1));
    elog::info("csv_extractor",
              fmt::format("CSV extracted: {} cols, {} rows, {} tokens", columns, written, document.token_count));
    return document;
}

}  // namespace lumora::extract
