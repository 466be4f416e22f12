// read_pptx: a presentation's slides in the order the presentation lists them (ppt/presentation.xml), each with
// its paragraphs, tables and its own speaker notes (found through the slide's relationships), plus the core
// properties. A package without that list falls back to the slide parts' numbers.
//
// Run texts are kept as written and joined without separators (PowerPoint stores the spaces inside the runs);
// a line break element is a line feed.
//
// Thread-safety: borrows the package for the call; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "extract/office_package.h"

namespace lumora::extract {

using SlideTable = std::vector<std::vector<std::string>>;

struct PptxSlide {
    std::vector<std::string> texts;  // paragraphs outside tables, trimmed, never empty
    std::vector<SlideTable> tables;  // each with at least one row
    std::optional<std::string> notes;
    std::uint64_t number = 0;        // 1-based position in slide order
};

struct PptxDocument {
    std::vector<PptxSlide> slides;
    CoreProperties properties;
};

// Errors: "Failed to read core.xml: {}", "Failed to read {slide part}: {}".
core::Result<PptxDocument> read_pptx(OfficePackage& package);

// The number in a slide part's name ("ppt/slides/slide12.xml" → 12); 0 when it has none.
std::uint64_t slide_sort_key(std::string_view entry_name);
// Whether a notes paragraph is real text rather than the slide-number placeholder.
bool keep_note_paragraph(std::string_view paragraph);

}  // namespace lumora::extract
