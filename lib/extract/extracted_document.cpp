#include "extract/extracted_document.h"

#include <fmt/format.h>

#include <system_error>

#include "core/text/case_mapping.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "extract/token_counter.h"

namespace lumora::extract {

DocumentMetadata DocumentMetadata::of_type(std::string_view document_type) {
    DocumentMetadata metadata;
    metadata.document_type = std::string(document_type);
    return metadata;
}

ExtractedPage ExtractedPage::of(std::string text, std::uint64_t page_number) {
    ExtractedPage page;
    page.length = text.size();
    page.text = std::move(text);
    page.page_number = page_number;
    return page;
}

std::string file_name_of(const std::filesystem::path& path, std::string_view default_name) {
    auto name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return std::string(default_name);
    return name;
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

std::string extension_of(const std::filesystem::path& path) {
    auto name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    auto extension = name.substr(dot + 1);
    if (!core::is_valid_utf8(extension)) return {};
    return core::to_lower(extension);
}

std::string extraction_date(std::chrono::system_clock::time_point now) {
    return core::format_rfc3339(now, core::SecondsDigits::Auto, false);
}

std::string normal_comment(std::string_view method, std::string_view date) {
    return fmt::format("<!-- Lumora-data: format=markdown-with-pages, method={}, date={} -->\n", method, date);
}

std::string stand_in_comment(std::string_view method, std::string_view date, std::string_view file_name,
                             std::string_view extra_key, std::string_view extra_value) {
    return fmt::format("<!-- Lumora-data: format=metadata-fallback, method={}, date={}, file=\"{}\", {}={} -->\n",
                       method, date, file_name, extra_key, extra_value);
}

ExtractedDocument fallback_document(const std::filesystem::path& path, std::string_view method,
                                    std::string_view message) {
    auto name = file_name_of(path, "unknown");
    std::string quoted_message(message);
    for (auto& c : quoted_message)
        if (c == '"') c = '\'';
    ExtractedDocument document;
    document.content = fmt::format(
        "<!-- Lumora-data: format=metadata-fallback, method={}, date={}, file=\"{}\", error=\"{}\" -->\n"
        "\n# Error de Extracción\n\nNo se pudo extraer contenido válido del archivo.\n\n**Archivo:** {}\n**Error:** {}\n",
        method, extraction_date(), name, quoted_message, name, message);
    document.metadata = DocumentMetadata::of_type("error");
    document.metadata.file_size = file_size_of(path);
    document.method = std::string(method);
    document.token_count = 0;
    return document;
}

BudgetedText apply_line_budget(std::string_view text, std::uint64_t max_tokens) {
    if (max_tokens == 0) return {std::string(text), false};
    BudgetedText result;
    result.text.reserve(text.size() + 1);
    std::uint64_t sum = 0;
    std::size_t index = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto next = end == std::string_view::npos ? text.size() : end + 1;
        auto line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool is_comment = index == 0 && line.find("<!-- Lumora-data:") != std::string_view::npos;
        if (!is_comment) {
            // A line far longer than the budget left is only counted as far as needed to see it does not fit.
            sum += tokens_or_estimate(budget_window(line, max_tokens - sum + 1));
            if (sum > max_tokens) {
                result.truncated = true;
                return result;
            }
        }
        result.text.append(line);
        result.text.push_back('\n');
        start = next;
        ++index;
    }
    return result;
}

}  // namespace lumora::extract
