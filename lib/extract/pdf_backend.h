// PdfBackend: the one door to the PDF library (poppler, installed with the system; nothing is downloaded or
// loaded at run time). It opens a document from a file and gives its page count, each page's text in reading
// order, pages drawn as pictures (for thumbnails), and the Info dictionary's entries decoded to UTF-8 (UTF-16BE strings with their byte-order mark and
// PDFDocEncoding alike).
//
// Thread-safety: one backend per thread; all poppler work of the process is serialised by one lock, held from
// open() until the document is closed (poppler keeps global state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace lumora::extract {

// A rendered page: 8-bit RGBA, rows top-down.
struct PageImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    virtual std::uint64_t page_count() const = 0;
    // The page's text (0-based index); absent when the page cannot be loaded.
    virtual std::optional<std::string> page_text(std::uint64_t index) const = 0;
    // "Title", "Author", "Subject", "Keywords", "CreationDate", "ModDate": absent when missing or blank.
    virtual std::optional<std::string> info(const std::string& key) const = 0;
    // The page (0-based) drawn on white so that its longer side is `max_edge` pixels; absent when the page cannot
    // be loaded or drawn.
    virtual std::optional<PageImage> render_page(std::uint64_t index, std::uint32_t max_edge) const {
        (void)index;
        (void)max_edge;
        return std::nullopt;
    }
};

class PdfBackend {
public:
    virtual ~PdfBackend() = default;
    // ExtractError::Package with the reason when the file is not a PDF, is damaged beyond repair or is locked.
    virtual core::Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& path) const = 0;
};

// The poppler backend.
const PdfBackend& default_pdf_backend();

// The lock that serialises all poppler work of the process; code that uses poppler directly holds it throughout.
std::mutex& poppler_lock();

}  // namespace lumora::extract
