#include "extract/pdf_extractor.h"

#include <fmt/format.h>

#include <limits>

#include "config/extraction_methods.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "extract/extraction_log.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/token_counter.h"

namespace lumora::extract {

namespace {

constexpr std::string_view pdf_module = "pdf_v2";

ExtractedDocument image_only_document(const std::filesystem::path& path, std::uint64_t page_count) {
    auto name = file_name_of(path, "document.pdf");
    auto pages = std::to_string(page_count);
    ExtractedDocument document;
    document.content =
        stand_in_comment(extraction_method::pdf_image_only, extraction_date(), name, "pages", pages) +
        "\n# PDF Solo Imágenes\n\nEste PDF contiene solo imágenes sin texto extraíble.\n\n**Archivo:** " + name +
        "\n\n**Páginas:** " + pages +
        "\n\n**Tipo:** PDF Document (Image-Only)\n\n## Información\n\nEste PDF parece contener solo imágenes sin "
        "texto seleccionable.\n\nComún en:\n- Presentaciones exportadas como imágenes\n- Documentos escaneados sin "
        "OCR\n- PDFs generados desde herramientas de diseño gráfico\n\nPara búsqueda y análisis con IA, se "
        "requeriría OCR (reconocimiento óptico de caracteres) para extraer texto de las imágenes.\n";
    document.metadata = DocumentMetadata::of_type("PDF Document (Image-Only)");
    document.metadata.page_count = page_count;
    document.metadata.file_size = file_size_of(path);
    document.method = std::string(extraction_method::pdf_image_only);
    document.token_count = tokens_or_estimate(document.content);
    return document;
}

}  // namespace

ExtractedDocument build_pdf_document(const std::filesystem::path& path, const std::vector<std::string>& pages,
                                     std::uint64_t page_count, std::string_view method, std::uint64_t max_tokens,
                                     const PdfInfo& info) {
    auto name = file_name_of(path, "document.pdf");
    std::string content = normal_comment(method, extraction_date());
    content += fmt::format("# {}\n\n**Type:** PDF Document\n**Pages:** {} of {}\n\n---\n\n", name, pages.size(),
                           page_count);
    std::vector<std::string> properties;
    if (info.title) properties.push_back("**Título:** " + *info.title);
    if (info.author) properties.push_back("**Autor:** " + *info.author);
    if (info.subject) properties.push_back("**Asunto:** " + *info.subject);
    if (!properties.empty()) {
        for (std::size_t i = 0; i < properties.size(); ++i) {
            if (i) content += '\n';
            content += properties[i];
        }
        content += "\n\n---\n\n";
    }
    content += "## Contenido del Documento\n\n";
    ExtractedDocument document;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto trimmed = core::trim(pages[i]);
        if (trimmed.empty()) continue;
        content += fmt::format("### Página {}\n\n{}\n\n", i + 1, trimmed);
        document.pages.push_back(ExtractedPage::of(pages[i], i + 1));
    }
    // The metadata comment is never counted against the budget, so a budget always leaves the document tagged.
    auto budgeted = apply_line_budget(content, max_tokens);
    document.content = std::move(budgeted.text);
    document.token_count = tokens_or_estimate(document.content);
    document.metadata = DocumentMetadata::of_type("PDF Document");
    document.metadata.page_count = page_count;
    document.metadata.file_size = file_size_of(path);
    document.metadata.title = info.title;
    document.metadata.author = info.author;
    document.metadata.subject = info.subject;
    document.metadata.keywords = info.keywords;
    document.metadata.created = info.created;
    document.metadata.modified = info.modified;
    document.metadata.truncated = budgeted.truncated;
    document.method = std::string(method);
    elog::info(pdf_module, fmt::format("PDF extracted: {}/{} pages, {} tokens (method: {})", pages.size(), page_count,
                                        document.token_count, method));
    return document;
}

core::Result<ExtractedDocument> extract_pdf_with(const PdfBackend& backend, const std::filesystem::path& path,
                                                 std::uint64_t max_tokens) {
    auto file_name = path.filename();
    elog::debug(pdf_module, "Extracting PDF: " + (file_name.empty() ? std::string("None")
                                                                     : "Some(" + core::debug_quote(file_name) + ")"));
    // An unreadable file is an error like for every other format; a file that is there but not a readable PDF is
    // reported as such, never as a document of images.
    {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) TRY(read_file_bytes(path, 0));
    }
    auto opened = backend.open(path);
    if (!opened) {
        elog::warn(pdf_module, "PDF could not be opened: " + opened.error().message());
        return fallback_document(path, extraction_method::pdf_unreadable, opened.error().message());
    }
    auto& document = **opened;
    const auto page_count = document.page_count();
    const auto budget = max_tokens == 0 ? std::numeric_limits<std::uint64_t>::max() : max_tokens;
    std::vector<std::string> pages;
    std::uint64_t total = 0;
    for (std::uint64_t index = 0; index < page_count; ++index) {
        auto text = document.page_text(index);
        if (!text) break;
        if (core::trim(*text).empty()) {
            pages.emplace_back();
            continue;
        }
        total += tokens_or_estimate(*text);
        pages.push_back(std::move(*text));
        if (total >= budget) {
            elog::info(pdf_module, fmt::format("PDFium early stop at page {}/{} ({} tokens >= {} budget)",
                                                pages.size(), page_count, total, budget));
            break;
        }
    }
    PdfInfo info{document.info("Title"),    document.info("Author"),       document.info("Subject"),
                 document.info("Keywords"), document.info("CreationDate"), document.info("ModDate")};
    opened->reset();  // releases the library before the Markdown is built
    bool any_text = false;
    for (const auto& page : pages) any_text = any_text || !core::trim(page).empty();
    if (!any_text) {
        elog::warn(pdf_module, "PDFium returned empty text for all pages");
        return image_only_document(path, page_count);
    }
    return build_pdf_document(path, pages, page_count, extraction_method::pdf, max_tokens, info);
}

core::Result<ExtractedDocument> extract_pdf_text(const Path& path, std::uint64_t max_tokens,
                                                 const ExtractionLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limits.max_pdf_bytes)
        return fallback_document(path, extraction_method::pdf_unreadable,
                                 "El PDF es demasiado grande para extraer su texto");
    return extract_pdf_with(default_pdf_backend(), path, max_tokens);
}

}  // namespace lumora::extract
