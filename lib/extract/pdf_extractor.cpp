#include "extract/pdf_extractor.h"

#include <fmt/format.h>

#include <limits>

#include "config/extraction_methods.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "extract/extraction_log.h"
#include "extract/extraction_pace.h"
#include "extract/extractors.h"
#include "extract/file_text.h"
#include "extract/pdf_objects.h"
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
                                     const PdfInfo& info, bool stopped) {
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
    if (stopped)
        content += fmt::format("*Lectura detenida tras la página {} de {}: el documento tardó demasiado en leerse.*\n",
                               pages.size(), page_count);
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
    document.metadata.truncated = budgeted.truncated || stopped;
    document.method = std::string(method);
    elog::info(pdf_module, fmt::format("PDF extracted: {}/{} pages, {} tokens (method: {})", pages.size(), page_count,
                                        document.token_count, method));
    return document;
}

namespace {

struct PagesRead {
    std::vector<std::string> pages;  // entry i is page i + 1; an empty text for a page without text
    std::uint64_t page_count = 0;
    PdfInfo info;
    bool stopped = false;  // a time limit passed: the pages read so far are all there is
    bool any_text() const {
        for (const auto& page : pages)
            if (!core::trim(page).empty()) return true;
        return false;
    }
};

// Reads pages in order until the token budget is reached. Before poppler reads a page, qpdf measures what its
// streams inflate to: a page past the per-page bound is skipped (it stays an empty entry), and reading ends once
// the document's streams together pass the total bound, so a flate bomb costs the bytes up to a bound, not its
// whole size. The time the read is given follows the bytes of the streams its pages are drawn from, which qpdf
// counts: not the file's size, which padding or unreferenced objects make whatever the file wants. A file qpdf
// cannot read is given the base time only.
PagesRead read_pages(PdfDocument& document, PdfStreamGauge* gauge, std::uint64_t max_tokens,
                     const ExtractionLimits& limits) {
    PagesRead read;
    read.page_count = document.page_count();
    const std::uint64_t content_bytes = gauge ? gauge->content_bytes() : 0;
    if (gauge && gauge->page_count() != read.page_count) {
        // The two readers disagree on the page tree, so page numbers would not match.
        elog::debug(pdf_module, fmt::format("Page streams not measured: {} pages for qpdf, {} for poppler",
                                             gauge->page_count(), read.page_count));
        gauge = nullptr;
    }
    const auto budget = max_tokens == 0 ? std::numeric_limits<std::uint64_t>::max() : max_tokens;
    std::uint64_t total = 0;
    std::uint64_t inflated = 0;
    report_extraction_pages(read.page_count, content_bytes);
    for (std::uint64_t index = 0; index < read.page_count; ++index) {
        if (index > 0 && extraction_stop_requested()) {
            elog::warn(pdf_module, fmt::format("PDF reading stopped after page {}/{}: its time limit passed", index,
                                                read.page_count));
            read.stopped = true;
            break;
        }
        if (gauge) {
            auto cost = gauge->page_cost(index, limits.max_pdf_page_stream_bytes);
            if (cost) {
                inflated += cost->inflated;
                if (inflated > limits.max_total_uncompressed) {
                    elog::warn(pdf_module, fmt::format("PDF reading stopped at page {}/{}: its streams inflate past "
                                                        "{} bytes in all",
                                                        index + 1, read.page_count, limits.max_total_uncompressed));
                    break;
                }
                if (cost->exceeded) {
                    elog::warn(pdf_module, fmt::format("PDF page {}/{} skipped: its streams inflate past {} bytes",
                                                        index + 1, read.page_count, limits.max_pdf_page_stream_bytes));
                    read.pages.emplace_back();
                    continue;
                }
            }
        }
        auto text = document.page_text(index);
        if (!text) break;
        if (core::trim(*text).empty()) {
            read.pages.emplace_back();
            continue;
        }
        // Only the part of a huge page that can decide the budget is tokenised.
        total += max_tokens == 0 ? tokens_or_estimate(*text)
                                 : tokens_or_estimate(budget_window(*text, budget - std::min(total, budget) + 1));
        read.pages.push_back(std::move(*text));
        if (total >= budget) {
            elog::info(pdf_module, fmt::format("PDFium early stop at page {}/{} ({} tokens >= {} budget)",
                                                read.pages.size(), read.page_count, total, budget));
            break;
        }
    }
    read.info = PdfInfo{document.info("Title"),    document.info("Author"),       document.info("Subject"),
                        document.info("Keywords"), document.info("CreationDate"), document.info("ModDate")};
    return read;
}

// The fallback stage: qpdf rewrites the file (cross-references rebuilt, a lost trailer found again, the page tree
// made flat) and poppler reads the copy. Absent when that yields no text.
std::optional<PagesRead> read_repaired(const PdfBackend& backend, const std::filesystem::path& path,
                                       std::uint64_t max_tokens, const ExtractionLimits& limits) {
    auto repaired = repair_pdf(path);
    if (!repaired) {
        elog::warn(pdf_module, "PDF fallback (qpdf repair) failed: " + repaired.error().message());
        return std::nullopt;
    }
    auto opened = backend.open(repaired->path());
    if (!opened) {
        elog::warn(pdf_module, "PDF fallback (qpdf repair) failed: " + opened.error().message());
        return std::nullopt;
    }
    auto gauge = PdfStreamGauge::open(repaired->path());
    auto read = read_pages(**opened, gauge.get(), max_tokens, limits);
    opened->reset();
    if (!read.any_text() && !read.stopped) {
        elog::warn(pdf_module, "PDF fallback (qpdf repair) returned empty text");
        return std::nullopt;
    }
    elog::info(pdf_module, fmt::format("PDF fallback (qpdf repair) succeeded: {} pages", read.pages.size()));
    return read;
}

}  // namespace

core::Result<ExtractedDocument> extract_pdf_with(const PdfBackend& backend, const std::filesystem::path& path,
                                                 std::uint64_t max_tokens, const ExtractionLimits& limits) {
    auto file_name = path.filename();
    elog::debug(pdf_module, "Extracting PDF: " + (file_name.empty() ? std::string("None")
                                                                     : "Some(" + core::debug_quote(file_name) + ")"));
    // An unreadable file is an error like for every other format; a file that is there but not a readable PDF is
    // reported as such, never as a document of images.
    {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) TRY(read_file_bytes(path, 0));
    }
    std::optional<std::string> open_error;
    std::uint64_t page_count = 0;
    {
        auto opened = backend.open(path);
        if (opened) {
            auto gauge = PdfStreamGauge::open(path);
            auto read = read_pages(**opened, gauge.get(), max_tokens, limits);
            opened->reset();  // releases the library before the Markdown is built
            // A read stopped by its time limit ends here: a repair would cost the same time again.
            if (read.any_text() || read.stopped)
                return build_pdf_document(path, read.pages, read.page_count, extraction_method::pdf, max_tokens,
                                          read.info, read.stopped);
            elog::warn(pdf_module, "PDFium returned empty text for all pages");
            page_count = read.page_count;
            // Both readers found the same pages: a rewrite would hold the same pages of pictures (a scan), and
            // copying a large scan for nothing is what it would cost.
            if (gauge && page_count > 0 && gauge->page_count() == page_count) {
                elog::debug(pdf_module, "PDF fallback skipped: qpdf finds the same pages");
                return image_only_document(path, page_count);
            }
        } else {
            elog::warn(pdf_module, "PDFium failed to open PDF: " + opened.error().message());
            open_error = opened.error().message();
        }
    }
    if (auto repaired = read_repaired(backend, path, max_tokens, limits))
        return build_pdf_document(path, repaired->pages, repaired->page_count, extraction_method::pdf_fallback,
                                  max_tokens, repaired->info, repaired->stopped);
    if (open_error) return fallback_document(path, extraction_method::pdf_unreadable, *open_error);
    return image_only_document(path, page_count);
}

core::Result<ExtractedDocument> extract_pdf_text(const Path& path, std::uint64_t max_tokens,
                                                 const ExtractionLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limits.max_pdf_bytes)
        return fallback_document(path, extraction_method::pdf_unreadable,
                                 "El PDF es demasiado grande para extraer su texto");
    return extract_pdf_with(default_pdf_backend(), path, max_tokens, limits);
}

}  // namespace lumora::extract
