/*
 * Turns a run of PDF pages into one Markdown answer by drawing each page to a PNG and having a
 * vision model read it. Both run_pdf_ocr overloads end in ocr_pages, which first settles on the
 * local or the cloud model, then opens the PDF, then handles the pages in order. The poppler lock
 * is process-wide, so it is taken for each rendering and released before the model is asked. A
 * page that cannot be drawn ends the call, while one that cannot be read leaves an error section.
 */
#include "documents/pdf_ocr.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "documents/script_tools.h"
#include "extract/pdf_backend.h"
#include "files/image_codec.h"
#include "vision/phi3_vision.h"
#include "log/logger.h"
#include "paths/opened_copy.h"

namespace lumora::documents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOcrModule = "pdf_ocr";
constexpr std::string_view kNoOcrClient = "No vision client available. Please log in to use cloud OCR.";

// NaN and values past the int range are caught first, because converting them to int has no
// defined result. A page of 0 × 0 points gets here as NaN: its scale is 1275 / 0 = infinity, and 0
// × infinity is NaN, so the size becomes 0.
int round_pixels(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(INT_MAX)) return INT_MAX;
    return int(std::lround(value));
}

// One page as PNG bytes, or why not. Holds the poppler lock for the call.
core::Result<std::string> render_page_png(poppler::document& document, int index) {
    // Declared before `page`, so the page object is destroyed while the lock is still held.
    std::unique_lock lock(extract::poppler_lock());
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return core::fail(fmt::format("Failed to get page {}: the page cannot be loaded", index + 1));
    const auto box = page->page_rect();
    const auto size = ocr_render_size(box.width(), box.height());
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    // The bitmap size is short side by long side, so a page wider than it is tall has to be turned
    // to fill it; a square page is drawn as it is.
    const bool landscape = box.width() > box.height();
    // PDF points are 1/72 inch, so 72 dpi draws one pixel per point and the scale multiplies that:
    // a scale of 2 gives 144 dpi.
    const double dpi = 72.0 * size.scale;
    poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, size.width, size.height,
                                                landscape ? poppler::rotate_90 : poppler::rotate_0);
    if (!image.is_valid()) return core::fail("Failed to render page: the page could not be drawn");
    char name[] = "/tmp/lumora-ocr-XXXXXX";
    // mkstemp fills in the X's of `name` and creates the file. Only the name is needed, since the
    // image writer and the reader below each open it themselves, so the descriptor is closed at
    // once.
    const int fd = ::mkstemp(name);
    if (fd < 0) return core::fail("Failed to encode image as PNG: no temporary file");
    ::close(fd);
    const bool saved = image.save(name, "png");
    std::string bytes;
    if (saved) {
        std::ifstream in(name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(name);
    if (!saved || bytes.empty()) return core::fail("Failed to encode image as PNG: the encoder failed");
    return bytes;
}

core::Result<std::string> transcribe(const VisionClient& client, const std::string& png,
                                     const core::CancellationToken& token) {
    log::info("gpt4o_vision", fmt::format("Starting OCR for page image ({} bytes)", png.size()));
    log::info("gpt4o_vision", "Sending page image to GPT-4o Vision OCR");
    auto answer = ask_vision(client, kOcrSystemPrompt, kOcrUserPrompt, data_url("image/png", png), token);
    if (!answer) {
        return core::fail(fmt::format("Vision OCR failed: Failed to get OCR response from GPT-4o Vision API: {}",
                                      answer.error().message()));
    }
    // An empty answer counts as a failure, so the page gets an error section and not a blank one.
    if (answer->empty()) return core::fail("Vision OCR failed: GPT-4o Vision returned empty OCR result");
    log::info("gpt4o_vision", fmt::format("OCR extracted {} chars", answer->size()));
    return answer;
}

core::Result<std::string> transcribe_locally(vision::Phi3VisionExecutor& executor, const std::string& png) {
    // Both ways of reading take the page as PNG, so it is decoded back to pixels for the local
    // model, which gets its whole prompt as one instruction.
    auto image = files::decode_image(png);
    if (!image) return core::fail(fmt::format("Failed to convert rendered page to RGBA image: {}", image.error().message()));
    return executor.generate(std::move(*image), std::string(kLocalOcrInstruction));
}

}  // namespace

RenderSize ocr_render_size(double width_pt, double height_pt) {
    // A4, 595 × 842 points: 1275 / 595 = 2.143 would make the height 1804, over 1650, so the scale
    // becomes 1650 / 842 = 1.960 and the bitmap 1166 × 1650. Landscape 792 × 612: 1275 / 792 =
    // 1.610 keeps the height at 985, and the swapped sides give 985 × 1275.
    double scale = 1275.0 / width_pt;
    if (scale * height_pt > 1650.0) scale = 1650.0 / height_pt;
    return {round_pixels(std::min(width_pt, height_pt) * scale), round_pixels(std::max(width_pt, height_pt) * scale),
            scale};
}

namespace {

// `read_path` is what poppler opens; `shown` names the file in the log and the answer's title.
std::string ocr_pages(const tools::PdfOcrRequest& request, const fs::path& read_path, const fs::path& shown,
                      const VisionSource& vision, const core::CancellationToken& token,
                      const LocalVisionFolder& local_models) {
    // Having no client is not yet an error, because the local model may do the work; each branch
    // below that needs the cloud model tests for it.
    std::optional<VisionClient> client;
    if (vision) {
        if (auto selected = vision(); selected) client = std::move(*selected);
    }
    // Five pages unless the request says otherwise, and at most ten: a request for 25 gets 10.
    const std::uint64_t max = request.max_pages ? std::min<std::uint64_t>(request.max_pages->value, 10) : 5;
    log::info(kOcrModule, fmt::format("Starting OCR for {} (max {} pages)", shown.string(), max));
    // The local model when its files are there and load, else the cloud model.
    std::optional<vision::Phi3VisionExecutor> local;
    if (local_models) {
        auto folder = local_models();
        if (!folder) {
            if (!client) return error_json(kNoOcrClient);
            log::info(kOcrModule, fmt::format("Using {} for OCR (no models dir)", client->model));
        } else if (auto executor = vision::Phi3VisionExecutor::new_direct(*folder); executor) {
            log::info(kOcrModule, "Using Phi-3-Vision for OCR");
            local.emplace(std::move(*executor));
            // From here on exactly one of `local` and `client` is set; the engine name and the
            // page loop choose by `local` and dereference `client` without a further test.
            client.reset();
        } else {
            log::warn(kOcrModule, fmt::format("Phi-3-Vision not available: {}. Trying cloud vision fallback.",
                                              executor.error().message()));
            if (!client) return error_json(kNoOcrClient);
            log::info(kOcrModule, fmt::format("Using {} for OCR (fallback)", client->model));
        }
    } else {
        if (!client) return error_json(kNoOcrClient);
        log::info(kOcrModule, fmt::format("Using {} for OCR (fallback)", client->model));
    }
    const std::string engine = local ? std::string("Phi-3-Vision") : fmt::format("{} Vision", client->model);

    std::unique_ptr<poppler::document> document;
    {
        std::unique_lock lock(extract::poppler_lock());
        document.reset(poppler::document::load_from_file(read_path.string()));
        if (!document || document->is_locked()) {
            return error_json("Failed to open PDF: the file is not a readable PDF or is password-protected");
        }
    }
    const std::uint64_t count = std::uint64_t(document->pages());
    std::uint64_t start = 0;
    if (request.start_page) {
        // start_page counts from 1, and 0 is taken as 1. A start past the end falls back to the
        // last page: 99 in a 12-page file gives index 11, so page 12 alone is read. With 4 and a
        // maximum of 5, pages 4 to 8 are read.
        const std::uint64_t wanted = request.start_page->value > 0 ? request.start_page->value - 1 : 0;
        start = std::min(wanted, count > 0 ? count - 1 : 0);
    }
    const std::uint64_t end = std::min(count, start + max);
    std::string name = shown.filename().string();
    if (name.empty()) name = "document.pdf";
    std::string text = fmt::format("# OCR: {}\n\n*Páginas {}-{} de {} total (motor: {})*\n", name, start + 1, end,
                                   count, engine);
    for (std::uint64_t i = start; i < end; ++i) {
        const std::uint64_t n = i + 1;
        log::info(kOcrModule, fmt::format("Processing page {}/{}", n, end));
        auto png = render_page_png(*document, int(i));
        if (!png) {
            // A page that cannot be drawn ends the call, as a damaged document would.
            std::unique_lock lock(extract::poppler_lock());
            document.reset();
            return error_json(png.error().message());
        }
        auto page_text = local ? transcribe_locally(*local, *png) : transcribe(*client, *png, token);
        if (page_text) {
            text += fmt::format("\n---\n\n## Página {}\n\n{}\n", n, *page_text);
        } else {
            log::error(kOcrModule, fmt::format("Failed to OCR page {}: {}", n, page_text.error().message()));
            text += fmt::format("\n---\n\n## Página {}\n\n*Error al procesar esta página: {}*\n", n,
                                page_text.error().message());
        }
    }
    {
        std::unique_lock lock(extract::poppler_lock());
        document.reset();
    }
    log::info(kOcrModule, fmt::format("OCR complete: {} chars extracted", text.size()));
    core::Json result{{"content", text}, {"path", request.path}, {"type", "pdf_ocr"}};
    return core::json::write_sorted(result, core::json::Style::Pretty);
}

}  // namespace

std::string run_pdf_ocr(const tools::PdfOcrRequest& request, const paths::OpenedFile& file, const VisionSource& vision,
                        const core::CancellationToken& token, const LocalVisionFolder& local_models) {
    return ocr_pages(request, paths::descriptor_path(file), file.path, vision, token, local_models);
}

std::string run_pdf_ocr(const tools::PdfOcrRequest& request, const fs::path& local_path, const VisionSource& vision,
                        const core::CancellationToken& token, const LocalVisionFolder& local_models) {
    std::error_code ec;
    // An error while looking counts as not found too, since exists() then returns false. The check
    // comes before the vision client is asked for.
    if (!fs::exists(local_path, ec)) return error_json(fmt::format("PDF file not found: {}", local_path.string()));
    return ocr_pages(request, local_path, local_path, vision, token, local_models);
}

}  // namespace lumora::documents
