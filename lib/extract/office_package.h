// A zip package (Office document or workbook) opened read-only with safety bounds: at most `max_zip_entries`
// entries, no entry larger than `max_entry_bytes` once inflated or inflating more than `max_compression_ratio`
// times its stored size (above 1 MiB), and at most `max_total_uncompressed` bytes inflated over the package's
// life. Sizes are checked against what is actually inflated, not only against what the directory claims.
//
// Also the Office core properties (docProps/core.xml), which Word and PowerPoint share.
//
// Thread-safety: a package is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

class OfficePackage {
public:
    // ExtractError::Io when the file cannot be read, ExtractError::Package when it is not a zip archive,
    // ExtractError::Hostile when it has too many entries.
    static core::Result<OfficePackage> open(const std::filesystem::path& path, const ExtractionLimits& limits);
    OfficePackage(OfficePackage&&) noexcept;
    OfficePackage& operator=(OfficePackage&&) noexcept;
    ~OfficePackage();

    // Entry names in archive order.
    std::vector<std::string> entry_names() const;
    bool has_entry(std::string_view name) const;
    // The entry's bytes; absent when there is no such entry; "Failed to read {name}: {reason}" when it cannot be
    // inflated, and the too-large error (`refused_at_bound`) when it passes a bound.
    core::Result<std::optional<std::string>> read(std::string_view name);
    // read() that also requires UTF-8 (a byte-order mark is dropped; ExtractError::InvalidText otherwise).
    core::Result<std::optional<std::string>> read_text(std::string_view name);

    struct Impl;

private:
    explicit OfficePackage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The six core properties of an Office package, each absent unless its element held text.
struct CoreProperties {
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> created;
    std::optional<std::string> modified;
};

// A part whose damage costs only what it held: its bytes (`as_text`: read_text, else read), absent when it is missing
// or cannot be read; the too-large error when it passes a bound, so that a file refused at a bound never reads as
// a file without text.
core::Result<std::optional<std::string>> read_optional_part(OfficePackage& package, std::string_view name,
                                                            bool as_text = true);

// A part's read failure under a reader's own form, `frame` then the reason ("Failed to read document.xml: "): a
// refusal at a size limit passes as it is (the file is too large, whichever entry said so).
core::Error part_failure(std::string_view frame, const core::Error& error);

// Reads docProps/core.xml; all absent when it is missing or malformed; "Failed to read core.xml: {}" when it
// exists but cannot be read, the too-large error when it passes a bound.
core::Result<CoreProperties> read_core_properties(OfficePackage& package);

// "### Página {n}\n\n": the heading of a page or slide.
std::string page_marker(std::uint64_t number);

// The target of a relationship resolved against the folder of the part that owns it ("word/", "ppt/slides/"):
// "../notesSlides/notesSlide1.xml" from "ppt/slides/" is "ppt/notesSlides/notesSlide1.xml"; a target starting with
// "/" is absolute in the package.
std::string resolve_part(std::string_view base_folder, std::string_view target);

}  // namespace lumora::extract
