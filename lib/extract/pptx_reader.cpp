#include "extract/pptx_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <pugixml.hpp>

#include "core/text/white_space.h"
#include "extract/extract_error.h"
#include "extract/xml_walk.h"

namespace lumora::extract {

namespace {

bool is_named(pugi::xml_node node, const char* name) { return std::strcmp(node.name(), name) == 0; }

// Relationship id → part name, resolved against `folder`.
core::Result<std::map<std::string, std::pair<std::string, std::string>>> relationships(OfficePackage& package,
                                                                                      const std::string& rels_part,
                                                                                      std::string_view folder) {
    std::map<std::string, std::pair<std::string, std::string>> out;  // id → (type, part)
    auto text = TRY(read_optional_part(package, rels_part));
    if (!text) return out;
    pugi::xml_document xml;
    load_part(xml, *text);
    for (auto rel : xml.document_element().children())
        if (std::string_view(rel.name()).ends_with("Relationship"))
            out[rel.attribute("Id").value()] = {rel.attribute("Type").value(),
                                                resolve_part(folder, rel.attribute("Target").value())};
    return out;
}

core::Result<std::vector<std::string>> slide_parts(OfficePackage& package) {
    std::vector<std::string> parts;
    if (auto presentation = TRY(read_optional_part(package, "ppt/presentation.xml"))) {
        pugi::xml_document xml;
        load_part(xml, *presentation);
        auto list = xml.document_element().child("p:sldIdLst");
        if (list) {
            auto rels = TRY(relationships(package, "ppt/_rels/presentation.xml.rels", "ppt"));
            for (auto id : list.children("p:sldId")) {
                auto it = rels.find(id.attribute("r:id").value());
                if (it != rels.end() && package.has_entry(it->second.second)) parts.push_back(it->second.second);
            }
            if (!parts.empty()) return parts;
        }
    }
    for (auto& name : package.entry_names())
        if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) parts.push_back(name);
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return slide_sort_key(a) < slide_sort_key(b); });
    return parts;
}

class SlideReader {
public:
    explicit SlideReader(PptxSlide& slide) : slide_(slide) {}

    void enter(pugi::xml_node node) {
        if (is_named(node, "a:tbl")) {
            ++table_depth_;
            rows_.clear();
        } else if (is_named(node, "a:tc") && table_depth_ > 0) {
            cell_text_.clear();
            in_cell_ = true;
        } else if (is_named(node, "a:tr") && table_depth_ > 0) {
            row_cells_.clear();
        } else if (is_named(node, "a:br") && in_paragraph_) {
            text_ += '\n';
        } else if (is_named(node, "a:p")) {
            flush();
            in_paragraph_ = true;
        } else if (is_named(node, "a:t")) {
            in_run_text_ = true;
        }
    }

    void leave(pugi::xml_node node) {
        if (is_named(node, "a:p")) {
            flush();
            in_paragraph_ = false;
        } else if (is_named(node, "a:t")) {
            in_run_text_ = false;
        } else if (is_named(node, "a:tr") && table_depth_ > 0 && !row_cells_.empty()) {
            rows_.push_back(row_cells_);
        } else if (is_named(node, "a:tc") && table_depth_ > 0 && in_cell_) {
            row_cells_.emplace_back(core::trim(cell_text_));
            in_cell_ = false;
        } else if (is_named(node, "a:tbl") && table_depth_ > 0) {
            if (!rows_.empty()) slide_.tables.push_back(rows_);
            rows_.clear();
            --table_depth_;
        }
    }

    void text(pugi::xml_node node) {
        if (in_run_text_ && in_paragraph_) text_ += node.value();
    }

private:
    void flush() {
        auto text = std::string(core::trim(text_));
        text_.clear();
        if (text.empty()) return;
        if (in_cell_) {
            if (!cell_text_.empty()) cell_text_ += '\n';
            cell_text_ += text;
        } else {
            slide_.texts.push_back(std::move(text));
        }
    }

    PptxSlide& slide_;
    bool in_paragraph_ = false, in_run_text_ = false, in_cell_ = false;
    int table_depth_ = 0;
    std::string text_, cell_text_;
    std::vector<std::string> row_cells_;
    SlideTable rows_;
};

core::Result<std::optional<std::string>> read_notes(OfficePackage& package, const std::string& part) {
    auto text = TRY(read_optional_part(package, part));
    if (!text) return std::optional<std::string>();
    pugi::xml_document xml;
    load_part(xml, *text);
    std::vector<std::string> paragraphs;
    std::string current;
    bool in_paragraph = false, in_run = false;
    auto flush = [&] {
        if (!core::trim(current).empty()) paragraphs.push_back(current);
        current.clear();
    };
    walk_xml(
        xml,
        [&](pugi::xml_node node) {
            if (is_named(node, "a:p")) {
                flush();
                in_paragraph = true;
            } else if (is_named(node, "a:t")) {
                in_run = true;
            } else if (is_named(node, "a:br") && in_paragraph) {
                current += '\n';
            }
        },
        [&](pugi::xml_node node) {
            if (is_named(node, "a:p")) in_paragraph = false;
            else if (is_named(node, "a:t")) in_run = false;
        },
        [&](pugi::xml_node node) {
            if (in_run && in_paragraph) current += node.value();
        });
    flush();
    std::string notes;
    for (const auto& paragraph : paragraphs) {
        if (!keep_note_paragraph(paragraph)) continue;
        if (!notes.empty()) notes += '\n';
        notes += core::trim(paragraph);
    }
    if (core::trim(notes).empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(notes));
}

}  // namespace

std::uint64_t slide_sort_key(std::string_view entry_name) {
    auto slash = entry_name.rfind('/');
    auto last = slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
    if (!last.starts_with("slide") || !last.ends_with(".xml")) return 0;
    auto digits = last.substr(5, last.size() - 9);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

bool keep_note_paragraph(std::string_view paragraph) {
    auto text = core::trim(paragraph);
    if (text.empty() || text == "<number>") return false;
    return !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

core::Result<PptxDocument> read_pptx(OfficePackage& package) {
    PptxDocument document;
    document.properties = TRY(read_core_properties(package));
    std::uint64_t number = 0;
    for (const auto& part : TRY(slide_parts(package))) {
        auto text = package.read_text(part);
        if (!text) return core::fail(text.error());
        PptxSlide slide;
        slide.number = ++number;
        if (*text) {
            pugi::xml_document xml;
            load_part(xml, **text);
            SlideReader reader(slide);
            walk_xml(
                xml, [&](pugi::xml_node node) { reader.enter(node); }, [&](pugi::xml_node node) { reader.leave(node); },
                [&](pugi::xml_node node) { reader.text(node); });
        }
        // The slide's own notes, through its relationships.
        auto slash = part.rfind('/');
        auto folder = part.substr(0, slash);
        auto rels_part = folder + "/_rels/" + part.substr(slash + 1) + ".rels";
        for (const auto& [id, rel] : TRY(relationships(package, rels_part, folder))) {
            if (rel.first.ends_with("/notesSlide")) {
                slide.notes = TRY(read_notes(package, rel.second));
                break;
            }
        }
        document.slides.push_back(std::move(slide));
    }
    return document;
}

}  // namespace lumora::extract
