// The result of text extraction and the pieces every extractor shares: the record, the metadata comment that
// heads extracted Markdown ("<!-- Lumora-data: … -->"), the fallback document that stands in for a refused or
// failed extraction, and the line-by-line token budget.
//
// Thread-safety: plain values and pure functions (the date stamp reads the system clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::extract {

struct ExtractionOptions {
    std::uint64_t max_tokens = 0;  // 0 means no budget
    // Carried with the request; extraction does not read them.
    std::uint8_t setting_a = 3;
    std::uint8_t setting_b = 1;
    std::uint8_t setting_c = 1;

    // The budget of the index, the file commands and the previews of long documents.
    static ExtractionOptions standard() { return ExtractionOptions{30000, 3, 1, 1}; }
};

struct DocumentMetadata {
    std::optional<std::uint64_t> page_count;
    std::optional<std::uint64_t> file_size;
    std::string document_type;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> created;
    std::optional<std::string> modified;
    bool truncated = false;

    static DocumentMetadata of_type(std::string_view document_type);
};

struct ExtractedPage {
    std::string text;
    std::uint64_t page_number = 1;
    std::uint64_t length = 0;

    // A page whose length is the byte length of its text.
    static ExtractedPage of(std::string text, std::uint64_t page_number);
};

struct ExtractedDocument {
    DocumentMetadata metadata;
    std::string content;
    std::vector<ExtractedPage> pages;
    std::string method;
    std::uint64_t token_count = 0;
};

// The path's last component, or `default_name` when it has none or it is not valid UTF-8.
std::string file_name_of(const std::filesystem::path& path, std::string_view default_name);
// The file's size from the file system; absent when it cannot be read.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path);
// The extension after the last dot of the last component, lower-cased; empty when there is none (a name whose
// only dot is its first character has none).
std::string extension_of(const std::filesystem::path& path);

// The moment of extraction in the comment's form: RFC 3339 UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string extraction_date(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "<!-- Lumora-data: format=markdown-with-pages, method={}, date={} -->\n".
std::string normal_comment(std::string_view method, std::string_view date);
// "<!-- Lumora-data: format=metadata-fallback, method={}, date={}, file=\"{}\", {extra_key}={extra_value} -->\n"
// for the image-only and graphics-only stand-ins.
std::string stand_in_comment(std::string_view method, std::string_view date, std::string_view file_name,
                             std::string_view extra_key, std::string_view extra_value);

// The document that stands in for content that was not extracted; never fails.
ExtractedDocument fallback_document(const std::filesystem::path& path, std::string_view method,
                                    std::string_view message);

struct BudgetedText {
    std::string text;
    bool truncated = false;
};
// Keeps whole lines while their tokens fit `max_tokens` (0: no budget, the text unchanged). A first line holding
// the metadata comment is kept and not counted.
BudgetedText apply_line_budget(std::string_view text, std::uint64_t max_tokens);

}  // namespace lumora::extract
