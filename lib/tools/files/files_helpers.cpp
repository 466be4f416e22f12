#include "tools/files/files_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/number_format.h"
#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"

namespace lumora::tools::files {

namespace {

struct Category {
    std::string_view name;
    std::vector<std::string_view> extensions;
};

const std::vector<Category>& categories() {
    static const std::vector<Category> table = {
        {"document", {"pdf", "doc", "docx", "odt"}},
        {"spreadsheet", {"xls", "xlsx", "ods"}},
        {"presentation", {"ppt", "pptx", "odp"}},
        {"image", {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "heic"}},
        {"code", {"js", "jsx", "ts", "tsx", "py", "java", "c", "cpp", "h", "hpp", "cs", "go", "rs", "swift", "kt",
                  "scala", "rb", "php", "r", "sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "sql"}},
        {"text", {"txt", "md", "markdown", "rtf"}},
    };
    return table;
}

bool in_category(std::string_view name, std::string_view ext) {
    for (const auto& c : categories())
        if (c.name == name) return std::find(c.extensions.begin(), c.extensions.end(), ext) != c.extensions.end();
    return false;
}

}  // namespace

std::string write_record_answer(const core::Json& value) {
    try {
        return core::json::write_record(value, core::json::Style::Pretty);
    } catch (...) {
        return "{}";
    }
}

std::string write_sorted_answer(const core::Json& value) {
    try {
        return core::json::write_sorted(value, core::json::Style::Pretty);
    } catch (...) {
        return "{}";
    }
}

core::Json file_capabilities(const std::optional<std::string>& extension, bool has_embeddings) {
    const std::string ext = extension ? core::to_lower(*extension) : std::string{};
    const bool readable = in_category("document", ext) || in_category("spreadsheet", ext) ||
                          in_category("presentation", ext) || in_category("text", ext) || in_category("code", ext);
    const bool pages = ext == "pdf" || ext == "docx" || ext == "doc" || ext == "pptx" || ext == "ppt";
    core::Json segments = core::Json::array({"auto", "full"});
    if (readable) {
        segments.push_back("start");
        segments.push_back("end");
    }
    if (pages) segments.push_back("page");
    core::Json out = core::Json::object();
    out["can_read_content"] = readable;
    out["can_extract_pages"] = pages;
    out["has_embeddings"] = has_embeddings;
    out["supported_segments"] = std::move(segments);
    return out;
}

std::vector<std::string> file_type_extensions(std::string_view keyword) {
    const std::string name = core::to_lower(keyword);
    for (const auto& c : categories())
        if (c.name == name) return {c.extensions.begin(), c.extensions.end()};
    return {};
}

std::string file_type_category(std::string_view extension) {
    const std::string ext = core::to_lower(extension);
    for (const auto& c : categories())
        if (std::find(c.extensions.begin(), c.extensions.end(), ext) != c.extensions.end()) return std::string(c.name);
    return "other";
}

bool is_text_or_code(std::string_view ext) { return in_category("text", ext) || in_category("code", ext); }
bool is_office_or_pdf(std::string_view ext) {
    return in_category("document", ext) || in_category("spreadsheet", ext) || in_category("presentation", ext);
}

std::string format_size(std::int64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (x >= 1024 && unit < 3) {
        x /= 1024;
        ++unit;
    }
    static constexpr std::array<std::string_view, 4> names = {"B", "KB", "MB", "GB"};
    return fmt::format("{:.1f} {}", x, names[static_cast<std::size_t>(unit)]);
}

std::optional<std::string> format_local_timestamp(std::optional<std::int64_t> seconds) {
    if (!seconds) return std::nullopt;
    // Far beyond any file date; keeps the time-point arithmetic from overflowing.
    if (*seconds < -62'135'596'800 || *seconds > 253'402'300'799) return std::nullopt;
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
    // "%z" gives "+hhmm"; the answer writes the offset as "+hh:mm".
    std::string text = core::format_local(t, "%Y-%m-%dT%H:%M:%S%z");
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

std::string take_chars(std::string_view text, std::size_t n) { return std::string(core::first_chars(text, n)); }

std::string truncate_with_ellipsis(std::string_view text) {
    if (text.size() <= 600) return std::string(text);
    return std::string(core::first_chars(text, 600)) + "...";
}

std::string truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (max_bytes >= text.size()) return std::string(text);
    std::size_t i = max_bytes;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return std::string(text.substr(0, i));
}

double score_value(float score) {
    const std::string digits = core::json::format_f32(score);
    double value = static_cast<double>(score);
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

}  // namespace lumora::tools::files
