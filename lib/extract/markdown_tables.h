// Markdown renderers shared by the extractors: structured values (parsed JSON or YAML) as key-path lines and
// record tables, Word tables, and the table header of spreadsheets and CSV files.
//
// Tables have one form everywhere: "| a | b |", then "| --- | --- |", then one line per row. Object tables and CSV
// tables repeat their header every 20 rows and stop after 500 rows with "*... {} filas adicionales omitidas ...*".
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumora::extract {

// Rows written per table before the rest are only counted, and rows per block under one header.
inline constexpr std::size_t table_row_cap = 500;
inline constexpr std::size_t table_header_every = 20;

// Appends the rendering of a structured value (objects iterate in ascending byte order of their keys).
void render_structured_value(const nlohmann::json& value, std::string& out);
// Appends the rendering of `value` under the key path `path` ("" at the top, "a.b", "[0]", "a[1]").
void render_value_at(std::string_view path, const nlohmann::json& value, std::string& out);
// A non-empty array whose first five elements (all, when fewer) are objects.
bool is_record_array(const nlohmann::json& array);
// Appends an array of records as a table: columns from the first 20 records in first-seen order.
void render_object_table(const nlohmann::json& array, std::string& out);

// A Word table: the widest row sets the columns; a separator after the first row when there are two or more rows.
std::string render_docx_table(const std::vector<std::vector<std::string>>& rows);

// "| h1 | h2 |\n| --- | --- |\n".
void write_table_header(const std::vector<std::string>& headers, std::string& out);
// A cell text made safe for a table row: "|" becomes "\|", a line break one space.
std::string escape_cell(std::string_view text);
// "\n*... {} filas adicionales omitidas ...*\n".
std::string omitted_rows_note(std::size_t omitted);

}  // namespace lumora::extract
