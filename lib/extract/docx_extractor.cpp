#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "extract/docx_reader.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "extract/markdown_tables.h"
#include "extract/token_counter.h"

namespace lumora::extract {

namespace {

std::string image_name(const DocxBlock& block, const DocxDocument& document) {
    if (block.description) return *block.description;
    auto it = document.image_relationships.find(block.relationship_id);
    if (it == document.image_relationships.end()) return "imagen";
    auto slash = it->second.rfind('/');
    return slash == std::string::npos ? it->second : it->second.substr(slash + 1);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<ExtractedPage> page_texts(const DocxDocument& document) {
    std::vector<ExtractedPage> pages;
    std::string buffer;
    std::uint64_t number = 1;
    auto add_page = [&] {
        auto text = core::trim(buffer);
        if (!text.empty()) pages.push_back(ExtractedPage::of(std::string(text), number));
        buffer.clear();
    };
    for (const auto& block : document.blocks) {
        switch (block.kind) {
            case DocxBlock::Kind::Heading:
            case DocxBlock::Kind::Paragraph:
            case DocxBlock::Kind::ListItem:
                if (!core::trim(block.text).empty()) buffer += block.text + "\n";
                break;
            case DocxBlock::Kind::TableRow:
                buffer += join(block.cells, " | ") + "\n";
                break;
            case DocxBlock::Kind::Image:
                buffer += fmt::format("[Imagen incrustada: {}]\n", image_name(block, document));
                break;
            case DocxBlock::Kind::PageBreak:
                add_page();
                ++number;
                break;
        }
    }
    add_page();
    if (pages.empty()) pages.push_back(ExtractedPage::of("", 1));
    return pages;
}

std::string body_markdown(const DocxDocument& document) {
    std::string out;
    std::uint64_t page = 1;
    bool page_has_output = false, marker_written = false;
    std::vector<std::vector<std::string>> table;
    auto end_table = [&] {
        if (!table.empty()) {
            out += render_docx_table(table);
            out += "\n\n";
            table.clear();
        }
    };
    for (const auto& block : document.blocks) {
        if (block.kind != DocxBlock::Kind::PageBreak) {
            if (!marker_written) {
                out += page_marker(page);
                marker_written = true;
            }
            page_has_output = true;
        }
        switch (block.kind) {
            case DocxBlock::Kind::Heading:
                end_table();
                // Markdown has six heading levels; Word's deeper ones stay at the sixth.
                out += std::string(std::min<std::size_t>(block.level + 2u, 6u), '#') + " " +
                       std::string(core::trim(block.text)) + "\n\n";
                break;
            case DocxBlock::Kind::Paragraph:
            case DocxBlock::Kind::ListItem:
                end_table();
                if (!core::trim(block.text).empty()) out += block.text + "\n\n";
                break;
            case DocxBlock::Kind::TableRow:
                table.push_back(block.cells);
                break;
            case DocxBlock::Kind::Image:
                end_table();
                out += fmt::format("[Imagen incrustada: {}]\n\n", image_name(block, document));
                break;
            case DocxBlock::Kind::PageBreak:
                end_table();
                ++page;
                if (page_has_output) {
                    out += "\n" + page_marker(page);
                    marker_written = true;
                } else {
                    marker_written = false;
                }
                page_has_output = false;
                break;
        }
    }
    end_table();
    return out;
}

}  // namespace

core::Result<ExtractedDocument> extract_docx(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits) {
    auto file_name = path.filename();
    elog::debug("word_v2", "Extracting DOCX: " + (file_name.empty() ? std::string("None")
                                                                    : "Some(" + core::debug_quote(file_name) + ")"));
    auto package = TRY(OfficePackage::open(path, limits));
    auto document = TRY(read_docx(package));
    auto name = file_name_of(path, "document.docx");
    const auto& properties = document.properties;

    std::string content = normal_comment(extraction_method::docx, extraction_date());
    content += fmt::format("# {}\n\n**Type:** Word Document **Pages:** {} of {}\n\n---\n\n", name,
                           document.page_count, document.page_count);
    std::vector<std::string> lines;
    if (properties.title) lines.push_back("**Título:** " + *properties.title);
    if (properties.creator) lines.push_back("**Autor:** " + *properties.creator);
    if (properties.subject) lines.push_back("**Asunto:** " + *properties.subject);
    if (properties.keywords) lines.push_back("**Palabras clave:** " + *properties.keywords);
    if (!lines.empty()) {
        content += "## Metadata del Documento\n\n";
        for (const auto& line : lines) content += line + "\n";
        content += "\n---\n\n";
    }
    content += "## Contenido del Documento\n\n";
    content += body_markdown(document);

    auto budgeted = apply_line_budget(content, max_tokens);
    ExtractedDocument result;
    result.content = std::move(budgeted.text);
    result.token_count = tokens_or_estimate(result.content);
    result.pages = page_texts(document);
    result.metadata = DocumentMetadata::of_type("Word Document");
    result.metadata.page_count = document.page_count;
    result.metadata.file_size = file_size_of(path);
    result.metadata.title = properties.title;
    result.metadata.author = properties.creator;
    result.metadata.subject = properties.subject;
    result.metadata.keywords = properties.keywords;
    result.metadata.created = properties.created;
    result.metadata.modified = properties.modified;
    result.metadata.truncated = budgeted.truncated;
    result.method = std::string(extraction_method::docx);
    elog::debug("word_v2", fmt::format("DOCX extracted: {} pages, {} paragraphs, {} tokens", document.page_count,
                                       document.blocks.size(), result.token_count));
    return result;
}

}  // namespace lumora::extract
