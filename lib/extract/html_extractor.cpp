#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/debug_quote.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/token_counter.h"
#include "html/html_to_markdown.h"
#include "extract/extraction_log.h"

namespace lumora::extract {

namespace {

constexpr std::size_t max_listed_links = 20;

// Bytes as KiB with one decimal, rounded half away from zero, in integer arithmetic (no locale).
std::string size_kb(std::uint64_t bytes) {
    auto tenths = (bytes * 10 + 512) / 1024;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string debug_name(const Path& path) {
    auto name = path.filename();
    return name.empty() ? std::string("None") : "Some(" + core::debug_quote(name) + ")";
}

}  // namespace

core::Result<ExtractedDocument> extract_html(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits) {
    auto name = file_name_of(path, "unknown.html");
    elog::debug("html_v2", "Extracting HTML: " + debug_name(path));
    auto text = TRY(read_text_file(path, limits.max_text_bytes, TextKind::Markup));
    auto page = html::html_to_markdown(text);

    std::string content = fmt::format(
        "<!-- Lumora-data: format=markdown-with-pages, method={}, date={}, file=\"{}\", size_kb={} -->\n\n",
        extraction_method::html, extraction_date(), name, size_kb(text.size()));
    if (page.title) content += fmt::format("# {}\n\n", *page.title);
    if (page.description || page.keywords) {
        content += "## Metadata\n\n";
        if (page.description) content += fmt::format("**Descripción:** {}\n\n", *page.description);
        if (page.keywords) content += fmt::format("**Palabras clave:** {}\n\n", *page.keywords);
    }
    if (!page.body.empty()) content += "## Contenido\n\n" + page.body + "\n\n";
    if (!page.links.empty() && page.links.size() <= max_listed_links) {
        content += "## Enlaces encontrados\n\n";
        for (const auto& link : page.links) content += fmt::format("- [{}]({})\n", link.text, link.href);
    }

    bool truncated = false;
    if (max_tokens != 0) {
        auto window = budget_window(content, max_tokens);
        auto count = count_tokens(window);
        if (tokens_or_estimate(count, window.size() / 4) > max_tokens) {
            if (auto cut = truncate_to_tokens(window, max_tokens)) {
                truncated = cut->size() < content.size();
                content = std::move(*cut);
            } else {
                elog::warn("html_v2", "Failed to truncate content: " + cut.error().message());
            }
        }
    }

    ExtractedDocument document;
    document.token_count = tokens_or_estimate(content);
    document.metadata = DocumentMetadata::of_type("HTML Document");
    document.metadata.page_count = 1;
    document.metadata.file_size = text.size();
    document.metadata.title = page.title;
    document.metadata.truncated = truncated;
    ExtractedPage single;
    single.text = page.body;
    single.page_number = 1;
    single.length = content.size();
    document.pages.push_back(std::move(single));
    document.content = std::move(content);
    document.method = std::string(extraction_method::html);
    return document;
}

}  // namespace lumora::extract
