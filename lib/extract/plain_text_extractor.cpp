#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/token_counter.h"

namespace lumora::extract {

namespace {

std::string_view plain_text_type(std::string_view extension) {
    struct Row {
        std::initializer_list<std::string_view> extensions;
        std::string_view type;
    };
    static const Row rows[] = {
        {{"md"}, "Markdown Document"},
        {{"csv"}, "CSV File"},
        {{"json"}, "JSON File"},
        {{"xml"}, "XML File"},
        {{"yaml", "yml"}, "YAML File"},
        {{"toml"}, "TOML File"},
        {{"rs", "py", "js", "ts", "java", "c", "cpp", "go", "rb", "php", "swift", "kt", "scala"}, "Source Code"},
        {{"sql"}, "SQL File"},
        {{"sh", "bash", "zsh", "fish", "ps1", "bat", "cmd"}, "Shell Script"},
        {{"css", "scss", "sass", "less"}, "Stylesheet"},
    };
    for (const auto& row : rows)
        for (auto candidate : row.extensions)
            if (candidate == extension) return row.type;
    return "Plain Text";
}

}  // namespace

core::Result<ExtractedDocument> extract_plain_text(const Path& path, std::uint64_t max_tokens,
                                                   const ExtractionLimits& limits) {
    auto name = file_name_of(path, "unknown.txt");
    auto file_size = file_size_of(path);
    auto text = TRY(read_text_file(path, limits.max_text_bytes));
    auto extension = extension_of(path);
    if (extension.empty()) extension = "txt";

    bool truncated = false;
    if (max_tokens > 0) {
        // Truncated only when tokens were actually cut off; a cut inside a character keeps the whole text. Only
        // the part of a huge text that the budget can reach is tokenised.
        auto window = budget_window(text, max_tokens);
        auto count = count_tokens(window);
        if (tokens_or_estimate(count, window.size() / 4) > max_tokens) {
            if (auto cut = truncate_to_tokens(window, max_tokens)) {
                truncated = cut->size() < text.size();
                text = std::move(*cut);
            }
        }
    }
    ExtractedDocument document;
    document.token_count = tokens_or_estimate(text);
    document.metadata = DocumentMetadata::of_type(plain_text_type(extension));
    document.metadata.page_count = 1;
    document.metadata.file_size = file_size;
    document.metadata.title = name;
    document.metadata.truncated = truncated;
    document.pages.push_back(ExtractedPage::of(text, 1));
    document.content = std::move(text);
    document.method = std::string(extraction_method::plain_text);
    return document;
}

}  // namespace lumora::extract
