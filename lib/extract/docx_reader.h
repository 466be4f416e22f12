// read_docx: a Word package's body as a flat list of blocks (headings, paragraphs, list items, page breaks, table
// rows, images) with the core properties, the image relationships and a page count. Text extraction renders the
// blocks; the document tools (outline, statistics, images) use them too.
//
// The text of a paragraph is the text of its runs as written (spaces inside and between runs kept), tabs and
// line breaks included; field instructions, deleted text and the fallback copy of alternate content are not text.
//
// Thread-safety: borrows the package for the call; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "extract/office_package.h"

namespace lumora::extract {

struct DocxBlock {
    enum class Kind { Heading, Paragraph, ListItem, PageBreak, TableRow, Image };
    Kind kind = Kind::Paragraph;
    std::string text;                         // trimmed, never empty for Heading, Paragraph, ListItem
    std::uint8_t level = 0;                   // Heading: 1 to 6
    std::vector<std::string> cells;           // TableRow: trimmed cell texts
    std::string relationship_id;              // Image
    std::optional<std::string> description;   // Image: never empty when present
};

struct DocxDocument {
    std::vector<DocxBlock> blocks;
    CoreProperties properties;
    std::map<std::string, std::string> image_relationships;  // id → target as written
    std::uint64_t page_count = 1;
};

// Errors: "Failed to read core.xml: {}", "Failed to read document.xml: {}". Malformed XML in a part ends the
// reading of that part: what was read stays.
core::Result<DocxDocument> read_docx(OfficePackage& package);

// The heading level a paragraph style names (Heading1, "Heading 1", Título1, …), or 0.
std::uint8_t heading_level_of_style(std::string_view style);

}  // namespace lumora::extract
