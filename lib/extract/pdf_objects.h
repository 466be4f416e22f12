// The PDF object reader (qpdf), beside poppler's text reading: it measures what a page's streams inflate to before
// poppler is let at the page, and it repairs damaged files (rebuilt cross-reference table, a trailer found again
// for a file cut short, a flat page tree) into a fresh copy that poppler then reads.
//
// Thread-safety: a gauge or a repaired copy belongs to one thread; separate instances may be used at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.h"

namespace lumora::extract {

// Decoded sizes of the streams a page's text extraction goes through: its contents, and the non-image streams its
// resources reach (form XObjects, fonts, character procedures, patterns). Each stream is inflated at most once per
// document, and never past the ceiling asked for, so a flate bomb costs only the bytes up to that ceiling.
class PdfStreamGauge {
public:
    // Absent when qpdf cannot read the file's objects (poppler may still; such a file is read unmeasured).
    static std::unique_ptr<PdfStreamGauge> open(const std::filesystem::path& path);
    ~PdfStreamGauge();
    PdfStreamGauge(const PdfStreamGauge&) = delete;
    PdfStreamGauge& operator=(const PdfStreamGauge&) = delete;

    std::uint64_t page_count() const;

    // The stored bytes of the distinct streams the pages draw their text from, each counted once however many
    // pages share it, as the file holds them: the contents, and of the resources only those the contents name (a
    // form drawn counts with what it names in turn). Bytes that no page draws (an unreferenced object, a resource
    // no content names, padding) do not count. Measured on the first call.
    std::uint64_t content_bytes();

    struct PageCost {
        std::uint64_t bytes = 0;      // decoded bytes of the page's streams, at most ceiling + 1
        std::uint64_t inflated = 0;   // of those, bytes inflated by this call (streams not measured before)
        bool exceeded = false;        // bytes passed the ceiling (measuring stopped there)
    };
    // The page (0-based) measured up to `ceiling` bytes; absent when there is no such page.
    std::optional<PageCost> page_cost(std::uint64_t index, std::uint64_t ceiling);

    struct Impl;

private:
    explicit PdfStreamGauge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A repaired copy of a PDF in an unnamed temporary file (gone when the last descriptor closes).
class RepairedPdf {
public:
    explicit RepairedPdf(int fd) : fd_(fd) {}
    ~RepairedPdf();
    RepairedPdf(RepairedPdf&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RepairedPdf& operator=(RepairedPdf&&) = delete;
    // A path through which the copy opens like any file (/proc/self/fd/N).
    std::filesystem::path path() const;

private:
    int fd_ = -1;
};

// Rewrites `path` through qpdf's recovery. When the file lost its trailer (cut short), the newest catalog object
// found in the file stands in for it. ExtractError::Package with qpdf's reason when nothing can be recovered.
core::Result<RepairedPdf> repair_pdf(const std::filesystem::path& path);

}  // namespace lumora::extract
