// The hand-written schemas of the document tools' free-form fields: literal documents, placed inline at their
// field. They describe without constraining: the decoders keep such values exactly as the model sent them.
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/documents/document_requests.h"

namespace lumora::tools {
namespace {

using core::Json;

Json typed(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

Json string_enum(std::initializer_list<const char*> values, const char* description) {
    Json out = typed("string", description);
    out["enum"] = Json::array();
    for (const char* value : values) out["enum"].push_back(value);
    return out;
}

Json array_of(Json items, const char* description) {
    Json out = typed("array", description);
    out["items"] = std::move(items);
    return out;
}

Json strings() { return Json{{"type", "string"}}; }

}  // namespace

void docx_content_blocks_schema(Json& out) {
    Json properties = Json::object();
    properties["type"] = string_enum({"heading", "paragraph", "table", "list", "image", "page_break"}, "Block type");
    properties["text"] = typed("string", "Text content (for heading and paragraph)");
    properties["level"] = typed("integer", "Heading level 1-6 (for heading type only)");
    properties["bold"] = typed("boolean", "Bold text (for paragraph type, default: false)");
    properties["italic"] = typed("boolean", "Italic text (for paragraph type, default: false)");
    properties["alignment"] =
        string_enum({"left", "center", "right", "justify"}, "Text alignment (for paragraph type, default: left)");
    properties["font_name"] = typed("string", "Font name e.g. 'Arial' (for paragraph type)");
    properties["font_size"] = typed("number", "Font size in points (for paragraph type)");
    properties["color"] = typed("string", "Font color as hex e.g. 'FF0000' (for paragraph type)");
    properties["hyperlink"] = typed("string", "URL to create a hyperlink (for paragraph type, text becomes the link label)");
    properties["headers"] = array_of(strings(), "Column headers (for table type)");
    properties["rows"] = array_of(Json{{"type", "array"}, {"items", strings()}}, "Table data rows (for table type)");
    properties["items"] = array_of(strings(), "List items (for list type)");
    properties["ordered"] =
        typed("boolean", "Numbered list if true, bullet list if false (for list type, default: false)");
    properties["path"] = typed("string", "Absolute path to image file (for image type)");
    properties["width"] = typed("number", "Image width in inches (for image type)");
    properties["height"] = typed("number", "Image height in inches (for image type)");

    Json block = typed("object",
                       "A content block. 'type' determines which fields are used. Types: 'heading', 'paragraph', "
                       "'table', 'list', 'image', 'page_break'");
    block["properties"] = std::move(properties);
    block["required"] = Json::array({"type"});
    out = array_of(std::move(block), "Content blocks to add to the document, in order");
}

Json pptx_content_block_schema() {
    Json series_properties = Json::object();
    series_properties["name"] = typed("string", "Series name");
    series_properties["values"] = array_of(Json{{"type", "number"}}, "Numeric values");
    Json series = Json{{"type", "object"}};
    series["properties"] = std::move(series_properties);
    series["required"] = Json::array({"name", "values"});

    Json p = Json::object();
    p["type"] = string_enum({"text", "bullets", "numbered", "table", "image", "chart", "shape"}, "Block type");
    p["text"] = typed("string", "Text content (for 'text' type, or optional text inside a 'shape')");
    p["items"] = array_of(strings(), "List items (for 'bullets' and 'numbered' types)");
    p["headers"] = array_of(strings(), "Table column headers (for 'table' type)");
    p["rows"] = array_of(Json{{"type", "array"}, {"items", strings()}}, "Table data rows (for 'table' type)");
    p["path"] = typed("string", "Absolute path to image file (for 'image' type)");
    p["width"] = typed("number", "Width in inches (for 'image', 'chart', or 'shape' type)");
    p["height"] = typed("number", "Height in inches (for 'image', 'chart', or 'shape' type)");
    p["left"] = typed("number", "Left position in inches (for 'chart' or 'shape' type, overrides auto-positioning)");
    p["top"] = typed("number", "Top position in inches (for 'chart' or 'shape' type, overrides auto-positioning)");
    p["chart_type"] = string_enum({"bar", "column", "line", "pie", "doughnut"},
                                  "Chart type (for 'chart' type). 'bar' = horizontal bars, 'column' = vertical bars. "
                                  "Not applied: a chart's data is inserted as a table.");
    p["categories"] = array_of(strings(), "Category labels for chart X-axis (for 'chart' type)");
    p["series"] = array_of(std::move(series), "Data series for chart (for 'chart' type)");
    p["chart_title"] = typed("string", "Chart title (for 'chart' type)");
    p["shape_type"] =
        string_enum({"rectangle", "rounded_rectangle", "oval", "line", "arrow"}, "Shape type (for 'shape' type)");
    p["fill_color"] = typed("string", "Shape fill color as hex RGB (for 'shape' type)");
    p["border_color"] = typed("string", "Shape border color as hex RGB (for 'shape' type)");
    p["border_width"] = typed("number", "Shape border width in points (for 'shape' type)");
    p["font_name"] = typed("string", "Font family (e.g., 'Arial', 'Calibri')");
    p["font_size"] = typed("number", "Font size in points (e.g., 18.0)");
    p["bold"] = typed("boolean", "Bold text");
    p["italic"] = typed("boolean", "Italic text");
    p["color"] = typed("string", "Font color as hex RGB (e.g., 'FF0000' for red)");
    p["alignment"] = string_enum({"left", "center", "right", "justify"}, "Text alignment");

    Json block = typed("object", "Content block. Types: 'text', 'bullets', 'numbered', 'table', 'image', 'chart', 'shape'");
    block["properties"] = std::move(p);
    block["required"] = Json::array({"type"});
    return block;
}

void pptx_slides_schema(Json& out) {
    Json content_block = pptx_content_block_schema();
    Json p = Json::object();
    p["title"] = typed("string", "Slide title");
    p["layout"] = typed("string",
                        "Slide layout name: 'Title Slide', 'Title and Content', 'Blank', 'Section Header', 'Two "
                        "Content'. Default: 'Title and Content'");
    p["background_color"] = typed("string",
                                  "Slide background color as hex RGB (e.g., '003366'). Title text auto-switches to "
                                  "white on dark backgrounds.");
    p["title_color"] =
        typed("string", "Title text color as hex RGB (e.g., 'FFFFFF'). Auto-detected from background if omitted.");
    p["title_font"] = typed("string", "Title font family (e.g., 'Calibri', 'Arial')");
    p["content"] = array_of(std::move(content_block), "Content blocks for the slide (used when NOT using placeholders)");
    Json placeholders = typed("object",
                              "Map of placeholder idx (from describe_layouts) to content. Use this instead of "
                              "'content' when working with templates. Value can be a string (plain text) or an "
                              "object with 'text', 'items' (for bullets), 'font_size', 'bold', 'italic', 'color', "
                              "'font_name'.");
    placeholders["additionalProperties"] = true;
    p["placeholders"] = std::move(placeholders);
    p["notes"] = typed("string", "Speaker notes for this slide");

    Json slide = typed("object", "A slide definition with title, content blocks, and optional speaker notes");
    slide["properties"] = std::move(p);
    slide["required"] = Json::array();
    out = array_of(std::move(slide), "Array of slide definitions");
}

void excel_data_rows_schema(Json& out) {
    Json cell = typed("string", "Cell value: text, number, or formula starting with '='");
    Json row = array_of(std::move(cell), "A row of cell values");
    out = array_of(std::move(row),
                   "Data rows as 2D array. Each cell can be: string, number, boolean, null, or formula (string "
                   "starting with '=')");
}

void excel_cell_value_schema(Json& out) {
    out = typed("string", "Cell value (string, number as string, or boolean as string) for write_cell");
}

}  // namespace lumora::tools
