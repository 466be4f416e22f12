#include "extract/docx_reader.h"

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_error.h"
#include "extract/xml_walk.h"

namespace lumora::extract {

namespace {

bool named(pugi::xml_node node, const char* name) { return std::strcmp(node.name(), name) == 0; }

DocxBlock block_of(DocxBlock::Kind kind) {
    DocxBlock block;
    block.kind = kind;
    return block;
}

const char* attribute_of(pugi::xml_node node, const char* name, const char* alternative = nullptr) {
    if (auto a = node.attribute(name)) return a.value();
    if (alternative)
        if (auto a = node.attribute(alternative)) return a.value();
    return nullptr;
}

class BodyReader {
public:
    explicit BodyReader(DocxDocument& document) : doc_(document) {}

    void enter(pugi::xml_node node) {
        if (named(node, "w:p")) {
            in_paragraph_ = true;
            text_.clear();
            heading_level_ = 0;
            is_list_item_ = break_before_ = break_in_paragraph_ = false;
        } else if (named(node, "w:t") && in_paragraph_) {
            in_text_ = true;
        } else if ((named(node, "w:tab") || named(node, "w:ptab")) && in_paragraph_ && !named(node.parent(), "w:tabs")) {
            append_text("\t");
        } else if (named(node, "w:cr") && in_paragraph_) {
            append_text("\n");
        } else if (named(node, "w:noBreakHyphen") && in_paragraph_) {
            append_text("\u2011");
        } else if (named(node, "w:sym") && in_paragraph_) {
            append_symbol(node);
        } else if (named(node, "w:br")) {
            const char* type = attribute_of(node, "w:type", "type");
            if (type && std::strcmp(type, "page") == 0) page_break_here();
            else if (in_paragraph_) append_text("\n");
        } else if (named(node, "w:tbl")) {
            ++table_depth_;
        } else if (named(node, "w:tr") && table_depth_ > 0) {
            row_cells_.clear();
        } else if (named(node, "w:tc") && table_depth_ > 0) {
            cell_text_.clear();
            in_cell_ = true;
        } else if (named(node, "w:numPr") && in_paragraph_ && table_depth_ == 0) {
            is_list_item_ = true;
        } else if (named(node, "w:pStyle") && in_paragraph_) {
            if (const char* value = attribute_of(node, "w:val", "val")) heading_level_ = heading_level_of_style(value);
        } else if (named(node, "w:pageBreakBefore") && in_paragraph_ && !break_in_paragraph_) {
            const char* value = attribute_of(node, "w:val", "val");
            // <w:pageBreakBefore w:val="false"/> switches an inherited break off.
            break_before_ = !(value && (std::strcmp(value, "false") == 0 || std::strcmp(value, "0") == 0));
        } else if (named(node, "w:lastRenderedPageBreak")) {
            if (!previous_ended_with_break_ && !break_in_paragraph_ && table_depth_ == 0) {
                flush_paragraph_text();
                doc_.blocks.push_back(block_of(DocxBlock::Kind::PageBreak));
                ++doc_.page_count;
                break_in_paragraph_ = true;
            }
            previous_ended_with_break_ = false;
        } else if (named(node, "w:drawing") || named(node, "w:pict")) {
            in_drawing_ = true;
            image_relationship_.reset();
            image_description_.reset();
        } else if (named(node, "wp:docPr") && in_drawing_) {
            const char* description = attribute_of(node, "descr");
            if (description && *description) image_description_ = description;
            else image_description_.reset();
        } else if (named(node, "a:blip") && in_drawing_) {
            const char* id = attribute_of(node, "r:embed", "r:link");
            if (id) image_relationship_ = id;
            else image_relationship_.reset();
        } else if (named(node, "v:imagedata") && in_drawing_ && !image_relationship_) {
            if (const char* id = attribute_of(node, "r:id")) image_relationship_ = id;
        }
    }

    void leave(pugi::xml_node node) {
        if (named(node, "w:t")) {
            in_text_ = false;
        } else if (named(node, "w:p") && in_paragraph_) {
            in_paragraph_ = false;
            if (table_depth_ > 0) {
                if (in_cell_) {
                    auto text = core::trim(text_);
                    if (!text.empty()) {
                        if (!cell_text_.empty()) cell_text_ += ' ';
                        cell_text_ += text;
                    }
                }
                previous_ended_with_break_ = break_in_paragraph_;
                text_.clear();
                return;
            }
            if (!break_in_paragraph_ && break_before_) {
                doc_.blocks.push_back(block_of(DocxBlock::Kind::PageBreak));
                ++doc_.page_count;
            }
            flush_paragraph_text();
            previous_ended_with_break_ = break_in_paragraph_;
        } else if (named(node, "w:tc") && table_depth_ > 0 && in_cell_) {
            row_cells_.emplace_back(core::trim(cell_text_));
            in_cell_ = false;
        } else if (named(node, "w:tr") && table_depth_ > 0 && !row_cells_.empty()) {
            auto row = block_of(DocxBlock::Kind::TableRow);
            row.cells = row_cells_;
            doc_.blocks.push_back(std::move(row));
        } else if (named(node, "w:tbl") && table_depth_ > 0) {
            --table_depth_;
        } else if ((named(node, "w:drawing") || named(node, "w:pict")) && in_drawing_) {
            if (image_relationship_) {
                auto image = block_of(DocxBlock::Kind::Image);
                image.relationship_id = *image_relationship_;
                image.description = image_description_;
                doc_.blocks.push_back(std::move(image));
            }
            in_drawing_ = false;
            image_relationship_.reset();
            image_description_.reset();
        }
    }

    void text(pugi::xml_node node) {
        if (in_text_) append_text(node.value());
    }

private:
    void append_text(std::string_view piece) {
        if (in_paragraph_) text_ += piece;
    }

    // A symbol from a symbol font: the character its code names (as Word stores it, often in the private range
    // the font maps), so the text keeps its place.
    void append_symbol(pugi::xml_node node) {
        const char* code = attribute_of(node, "w:char", "char");
        if (!code || !*code) return;
        char* end = nullptr;
        const unsigned long value = std::strtoul(code, &end, 16);
        if (*end != '\0' || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return;
        core::append_utf8(text_, static_cast<char32_t>(value));
    }

    // A hard page break inside a paragraph: the text before it is its own block, then the break.
    void page_break_here() {
        if (break_in_paragraph_ || table_depth_ > 0) return;
        ++doc_.page_count;
        break_in_paragraph_ = true;
        if (in_paragraph_) flush_paragraph_text();
        doc_.blocks.push_back(block_of(DocxBlock::Kind::PageBreak));
    }

    void flush_paragraph_text() {
        auto text = std::string(core::trim(text_));
        text_.clear();
        if (text.empty()) return;
        DocxBlock block;
        block.text = std::move(text);
        if (heading_level_ > 0) {
            block.kind = DocxBlock::Kind::Heading;
            block.level = heading_level_;
        } else if (is_list_item_) {
            block.kind = DocxBlock::Kind::ListItem;
        }
        doc_.blocks.push_back(std::move(block));
    }

    DocxDocument& doc_;
    bool in_paragraph_ = false, in_text_ = false, in_cell_ = false, in_drawing_ = false;
    int table_depth_ = 0;
    std::string text_, cell_text_;
    std::vector<std::string> row_cells_;
    std::uint8_t heading_level_ = 0;
    bool is_list_item_ = false, break_before_ = false, break_in_paragraph_ = false;
    bool previous_ended_with_break_ = false;
    std::optional<std::string> image_relationship_, image_description_;
};

}  // namespace

std::uint8_t heading_level_of_style(std::string_view style) {
    for (std::uint8_t level = 1; level <= 6; ++level) {
        auto digit = std::string(1, static_cast<char>('0' + level));
        if (style == "Heading" + digit || style == "heading" + digit || style == "Heading " + digit ||
            style == "Ttulo" + digit || style == "Título" + digit)
            return level;
    }
    auto lower = core::to_lower(style);
    if (lower.find("heading") == std::string::npos && lower.find("titulo") == std::string::npos &&
        lower.find("título") == std::string::npos)
        return 0;
    for (char c : style)
        if (c >= '1' && c <= '6') return static_cast<std::uint8_t>(c - '0');
    return 0;
}

core::Result<DocxDocument> read_docx(OfficePackage& package) {
    DocxDocument document;
    document.properties = TRY(read_core_properties(package));
    if (auto rels = TRY(read_optional_part(package, "word/_rels/document.xml.rels"))) {
        pugi::xml_document xml;
        load_part(xml, *rels);
        walk_xml(
            xml,
            [&](pugi::xml_node node) {
                if (std::strcmp(node.name(), "Relationship") != 0) return;
                std::string_view type = node.attribute("Type").value();
                auto id = node.attribute("Id"), target = node.attribute("Target");
                if (type.find("image") != std::string_view::npos && id && target)
                    document.image_relationships[id.value()] = target.value();
            },
            [](pugi::xml_node) {}, [](pugi::xml_node) {});
    }
    auto body = package.read_text("word/document.xml");
    if (!body) return core::fail(part_failure("Failed to read document.xml: ", body.error()));
    if (!*body) return document;
    pugi::xml_document xml;
    load_part(xml, **body);  // a malformed part is read up to the fault
    BodyReader reader(document);
    walk_xml(
        xml, [&](pugi::xml_node node) { reader.enter(node); }, [&](pugi::xml_node node) { reader.leave(node); },
        [&](pugi::xml_node node) { reader.text(node); });
    return document;
}

}  // namespace lumora::extract
