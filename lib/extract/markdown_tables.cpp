#include "extract/markdown_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::extract {

namespace {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string member_path(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string index_path(std::string_view path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

std::string object_cell(const nlohmann::json* value) {
    if (value == nullptr || value->is_null()) return {};
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number()) return json_text(*value);
    if (value->is_array()) return fmt::format("[{} items]", value->size());
    if (value->is_object()) return "{...}";
    auto text = escape_cell(value->get_ref<const std::string&>());
    if (text.size() > 100) {
        auto cut = core::cut_at_bytes(text, 97);
        return std::string(cut) + "...";
    }
    return text;
}

void write_header_lines(const std::vector<std::string>& columns, std::string& out) {
    write_table_header(columns, out);
}

}  // namespace

std::string escape_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

std::string omitted_rows_note(std::size_t omitted) {
    return fmt::format("\n*... {} filas adicionales omitidas ...*\n", omitted);
}

void write_table_header(const std::vector<std::string>& headers, std::string& out) {
    out += '|';
    for (const auto& header : headers) {
        out += ' ';
        out += header;
        out += " |";
    }
    out += "\n|";
    for (std::size_t i = 0; i < headers.size(); ++i) out += " --- |";
    out += '\n';
}

bool is_record_array(const nlohmann::json& array) {
    if (!array.is_array() || array.empty()) return false;
    auto n = std::min<std::size_t>(array.size(), 5);
    for (std::size_t i = 0; i < n; ++i)
        if (!array[i].is_object()) return false;
    return true;
}

void render_object_table(const nlohmann::json& array, std::string& out) {
    std::vector<std::string> columns;
    auto scan = std::min<std::size_t>(array.size(), 20);
    for (std::size_t i = 0; i < scan; ++i) {
        if (!array[i].is_object()) continue;
        for (auto it = array[i].begin(); it != array[i].end(); ++it)
            if (std::find(columns.begin(), columns.end(), it.key()) == columns.end()) columns.push_back(it.key());
    }
    if (columns.empty()) return;
    write_header_lines(columns, out);
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i >= table_row_cap) {
            out += omitted_rows_note(array.size() - table_row_cap);
            return;
        }
        if (i != 0 && i % table_header_every == 0) {
            out += '\n';
            write_header_lines(columns, out);
        }
        const auto& element = array[i];
        if (!element.is_object()) continue;
        out += '|';
        for (const auto& column : columns) {
            auto it = element.find(column);
            out += ' ';
            out += object_cell(it == element.end() ? nullptr : &*it);
            out += " |";
        }
        out += '\n';
    }
}

void render_value_at(std::string_view path, const nlohmann::json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += fmt::format("{}: null\n", path);
            return;
        case nlohmann::json::value_t::boolean:
            out += fmt::format("{}: {}\n", path, value.get<bool>() ? "true" : "false");
            return;
        case nlohmann::json::value_t::string:
            out += fmt::format("{}: {}\n", path, value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array:
            if (is_record_array(value)) {
                if (!path.empty()) out += fmt::format("\n### {}\n\n", path);
                render_object_table(value, out);
            } else {
                for (std::size_t i = 0; i < value.size(); ++i) render_value_at(index_path(path, i), value[i], out);
            }
            return;
        case nlohmann::json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it)
                render_value_at(member_path(path, it.key()), it.value(), out);
            return;
        default:  // numbers (and the binary kind, which parsing never produces)
            out += fmt::format("{}: {}\n", path, json_text(value));
            return;
    }
}

void render_structured_value(const nlohmann::json& value, std::string& out) {
    if (value.is_object()) {
        render_value_at("", value, out);
        return;
    }
    if (value.is_array()) {
        if (!is_record_array(value)) {
            for (std::size_t i = 0; i < value.size(); ++i) render_value_at(fmt::format("[{}]", i), value[i], out);
            return;
        }
        const auto& first = value[0];
        std::size_t members = first.size(), nested = 0;
        for (const auto& member : first)
            if (member.is_array() || member.is_object()) ++nested;
        if (members > 0 && static_cast<double>(nested) / static_cast<double>(members) < 0.4) {
            render_object_table(value, out);
            return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            render_value_at(fmt::format("[{}]", i), value[i], out);
            out += '\n';
        }
        return;
    }
    out += json_text(value);
    out += '\n';
}

std::string render_docx_table(const std::vector<std::vector<std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    if (rows.empty() || width == 0) return {};
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += '|';
        for (std::size_t c = 0; c < width; ++c) {
            out += ' ';
            if (c < rows[r].size()) out += core::trim(rows[r][c]);
            out += " |";
        }
        out += '\n';
        if (r == 0 && rows.size() >= 2) {
            out += '|';
            for (std::size_t c = 0; c < width; ++c) out += " --- |";
            out += '\n';
        }
    }
    return out;
}

}  // namespace lumora::extract
