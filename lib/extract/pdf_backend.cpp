/*
 * Opens a PDF through poppler and turns its pages into UTF-8 text or RGBA pixels. open() takes the
 * process-wide lock, loads the document and moves both into the returned object, which keeps the
 * lock for its whole life. A thread must therefore drop one document before it opens the next, or
 * it blocks on a lock it already holds.
 */
#include "extract/pdf_backend.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page.h>
#include <poppler-page-renderer.h>

#include <algorithm>

#include <mutex>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_error.h"

namespace lumora::extract {

std::mutex& poppler_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// Handed to poppler as its error callback, so its diagnostics about damaged files are dropped.
void quiet(const std::string&, void*) {}

// The byte array has no terminating zero, so its length is passed along.
std::string to_utf8(const poppler::ustring& text) {
    auto bytes = text.to_utf8();
    return core::repair_utf8(std::string_view(bytes.data(), bytes.size()));
}

class PopplerDocument final : public PdfDocument {
public:
    PopplerDocument(std::unique_lock<std::mutex> lock, std::unique_ptr<poppler::document> document)
        : lock_(std::move(lock)), document_(std::move(document)) {}
    ~PopplerDocument() override {
        document_.reset();  // closed before the lock is released
    }

    // A negative count becomes 0; cast unchecked, it would wrap to a huge page number.
    std::uint64_t page_count() const override {
        auto count = document_->pages();
        return count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }

    // A page without text gives an empty string, not an absent value: read_pages stops at an
    // absent page but goes on past an empty one.
    std::optional<std::string> page_text(std::uint64_t index) const override {
        std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(index)));
        if (!page) return std::nullopt;
        return to_utf8(page->text());
    }

    std::optional<std::string> info(const std::string& key) const override {
        auto value = to_utf8(document_->info_key(key));
        if (core::trim(value).empty()) return std::nullopt;
        // Trimming only decides whether the value is blank; it is returned with its outer white
        // space.
        return value;
    }

    std::optional<PageImage> render_page(std::uint64_t index, std::uint32_t max_edge) const override {
        std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(index)));
        if (!page || max_edge == 0) return std::nullopt;
        const poppler::rectf box = page->page_rect();
        // For a page of 612 by 792 points and `max_edge` 256, `longer` is 792 and the resolution
        // about 23.3 dpi, giving 256 by about 198 pixels.
        const double longer = std::max(box.width(), box.height());
        // Written as a negation so that NaN is turned away along with zero.
        if (!(longer > 0)) return std::nullopt;
        // Points are 1/72 inch: this resolution makes the longer side `max_edge` pixels.
        const double dpi = 72.0 * max_edge / longer;
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_paper_color(0xffffffff);
        renderer.set_image_format(poppler::image::format_argb32);
        poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
        PageImage out{static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()), {}};
        out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        const char* data = image.const_data();
        for (std::uint32_t y = 0; y < out.height; ++y) {
            // Source rows are stepped by the image's own stride, while the output rows are packed
            // at width * 4.
            const auto* row = reinterpret_cast<const std::uint8_t*>(data + static_cast<std::size_t>(y) * image.bytes_per_row());
            std::uint8_t* dst = &out.rgba[static_cast<std::size_t>(y) * out.width * 4];
            for (std::uint32_t x = 0; x < out.width; ++x) {
                // ARGB32 in native (little-endian) order: B, G, R, A in memory.
                dst[x * 4 + 0] = row[x * 4 + 2];
                dst[x * 4 + 1] = row[x * 4 + 1];
                dst[x * 4 + 2] = row[x * 4 + 0];
                dst[x * 4 + 3] = row[x * 4 + 3];
            }
        }
        return out;
    }

private:
    // Declared before the document, so that it is destroyed after it.
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<poppler::document> document_;
};

class PopplerBackend final : public PdfBackend {
public:
    core::Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& path) const override {
        // Taken before the callback is set, since that is global state too.
        std::unique_lock lock(poppler_lock());
        poppler::set_debug_error_function(quiet, nullptr);
        std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
        if (!document)
            return core::fail(make_error(ExtractError::Package, "El archivo no es un PDF válido o está dañado"));
        if (document->is_locked())
            return core::fail(make_error(ExtractError::Package, "El PDF está protegido con contraseña"));
        // A std::mutex must be unlocked by the thread that locked it, so the document has to be
        // destroyed on the thread that opened it.
        return std::unique_ptr<PdfDocument>(new PopplerDocument(std::move(lock), std::move(document)));
    }
};

}  // namespace

const PdfBackend& default_pdf_backend() {
    static const PopplerBackend backend;
    return backend;
}

}  // namespace lumora::extract
