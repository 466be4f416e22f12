#include <fmt/format.h>

#include "config/extraction_methods.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "extract/pptx_reader.h"
#include "extract/token_counter.h"

namespace lumora::extract {

namespace {

constexpr std::string_view pptx_module = "powerpoint_v2";

bool slide_has_text(const PptxSlide& slide) {
    for (const auto& text : slide.texts)
        if (!core::trim(text).empty()) return true;
    return (slide.notes && !core::trim(*slide.notes).empty()) || !slide.tables.empty();
}

std::string slide_text(const PptxSlide& slide) {
    std::string s;
    std::string joined;
    for (std::size_t i = 0; i < slide.texts.size(); ++i) {
        if (i) joined += '\n';
        joined += slide.texts[i];
    }
    if (!core::trim(joined).empty()) s = std::string(core::trim(joined));
    if (!slide.tables.empty()) {
        if (!s.empty()) s += "\n\n";
        for (const auto& table : slide.tables) {
            if (table.empty()) continue;
            const auto& header = table[0];
            s += '|';
            for (const auto& cell : header) s += " " + cell + " |";
            s += "\n|";
            for (std::size_t c = 0; c < header.size(); ++c) s += " --- |";
            s += '\n';
            for (std::size_t r = 1; r < table.size(); ++r) {
                s += '|';
                for (std::size_t c = 0; c < header.size(); ++c)
                    s += c < table[r].size() ? " " + table[r][c] + " |" : std::string(" |");
                s += '\n';
            }
            s += '\n';
        }
    }
    if (slide.notes && !core::trim(*slide.notes).empty()) {
        if (!s.empty()) s += "\n\n";
        s += "**Notas:** " + std::string(core::trim(*slide.notes));
    }
    return s;
}

void set_properties(DocumentMetadata& metadata, const CoreProperties& properties) {
    metadata.title = properties.title;
    metadata.author = properties.creator;
    metadata.subject = properties.subject;
    metadata.keywords = properties.keywords;
    metadata.created = properties.created;
    metadata.modified = properties.modified;
}

}  // namespace

core::Result<ExtractedDocument> extract_pptx(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits) {
    auto file_name = path.filename();
    elog::debug(pptx_module, "Extracting PPTX: " + (file_name.empty() ? std::string("None")
                                                                       : "Some(" + core::debug_quote(file_name) + ")"));
    auto package = TRY(OfficePackage::open(path, limits));
    auto presentation = TRY(read_pptx(package));
    if (presentation.slides.empty()) {
        elog::warn(pptx_module, "No slides found in PPTX");
        return fallback_document(path, extraction_method::pptx_no_slides, "No slides found in PPTX file");
    }
    auto name = file_name_of(path, "presentation.pptx");
    const auto count = presentation.slides.size();
    const auto& properties = presentation.properties;

    if (std::none_of(presentation.slides.begin(), presentation.slides.end(), slide_has_text)) {
        elog::warn(pptx_module, "PPTX appears to contain only graphics (no extractable text)");
        ExtractedDocument document;
        document.content =
            stand_in_comment(extraction_method::pptx_graphics_only, extraction_date(), name, "slides",
                             std::to_string(count)) +
            fmt::format("\n# Presentación Solo Gráficos\n\nEsta presentación contiene solo elementos gráficos sin texto "
                        "extraíble.\n\n**Archivo:** {}\n\n**Slides:** {}\n\n**Tipo:** PowerPoint Presentation "
                        "(Graphics-Only)\n\n## Información\n\nEsta presentación parece contener solo imágenes, gráficos "
                        "o diagramas sin texto seleccionable.\n\nComún en:\n- Presentaciones con mucho contenido "
                        "visual\n- Slides con imágenes de texto (no texto nativo)\n- Presentaciones exportadas desde "
                        "herramientas de diseño\n",
                        name, count);
        document.token_count = tokens_or_estimate(document.content);
        document.metadata = DocumentMetadata::of_type("PowerPoint Presentation (Graphics-Only)");
        document.metadata.page_count = count;
        document.metadata.file_size = file_size_of(path);
        set_properties(document.metadata, properties);
        document.method = std::string(extraction_method::pptx_graphics_only);
        return document;
    }

    std::string content = normal_comment(extraction_method::pptx, extraction_date());
    content += fmt::format("# {}\n\n**Type:** PowerPoint Presentation | **Slides:** {}\n\n---\n\n", name, count);
    std::vector<std::string> lines;
    if (properties.title) lines.push_back("**Título:** " + *properties.title);
    if (properties.creator) lines.push_back("**Autor:** " + *properties.creator);
    if (properties.subject) lines.push_back("**Asunto:** " + *properties.subject);
    if (!lines.empty()) {
        for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? "\n" : "") + lines[i];
        content += "\n\n---\n\n";
    }
    content += "## Contenido de la Presentación\n\n";
    std::vector<ExtractedPage> pages;
    for (const auto& slide : presentation.slides) {
        auto s = slide_text(slide);
        auto trimmed = core::trim(s);
        if (!trimmed.empty()) content += page_marker(slide.number) + std::string(trimmed) + "\n\n";
        pages.push_back(ExtractedPage::of(std::move(s), slide.number));
    }
    auto budgeted = apply_line_budget(content, max_tokens);
    ExtractedDocument document;
    document.content = std::move(budgeted.text);
    document.token_count = tokens_or_estimate(document.content);
    document.pages = std::move(pages);
    document.metadata = DocumentMetadata::of_type("PowerPoint Presentation");
    document.metadata.page_count = count;
    document.metadata.file_size = file_size_of(path);
    set_properties(document.metadata, properties);
    document.metadata.truncated = budgeted.truncated;
    document.method = std::string(extraction_method::pptx);
    elog::info(pptx_module, fmt::format("PPTX extracted: {} slides, {} tokens", count, document.token_count));
    return document;
}

}  // namespace lumora::extract
