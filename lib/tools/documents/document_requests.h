// The argument types of the document tools (Word, Excel, PowerPoint, PDF and describe_document): one plain record
// per tool, whose descriptor table gives its decoder, its JSON form (declaration order, absent fields as null)
// and its input schema. Decoding applies no defaults and no bounds: those the descriptions announce belong to the
// tools. Content blocks, slides, cell values and data rows are kept as the JSON the model sent.
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/json/record.h"
#include "tools/request_record.h"

namespace lumora::tools {

using core::json::Count;

// ---- Word ----------------------------------------------------------------------------------------------------

struct DocxReadRequest {
    std::string path;
    // An absent offset or limit stays nullopt instead of becoming 0, so "not asked for" can still
    // be told from an explicit zero when docx_read applies its own cap.
    std::optional<Count> offset;
    std::optional<Count> limit;
};

struct DocxTableReadRequest {
    std::string path;
    // Required, because a row range means nothing without its table. Tables are described as
    // counted from 0, so 0 is the first table and not a missing value.
    Count table_index;
    std::optional<Count> row_offset;
    std::optional<Count> row_limit;
};

struct DocxCreateRequest {
    std::string path;
    std::optional<std::string> template_path;
    std::vector<core::Json> content;  // content blocks, as sent
};

// One flat record serves all docx_edit operations: op_type picks the operation, and the rest is
// optional because replace_text needs other fields than insert_table. The type does not tie fields
// to an operation, so any check that the right ones are present has to happen where the operation
// runs.
struct DocxEditOperation {
    std::string op_type;
    std::optional<std::string> find;
    std::optional<std::string> replace;
    std::optional<std::string> text;
    std::optional<std::string> style;
    std::optional<Count> index;
    // Absent, true and false are three different requests; a plain bool would turn "not mentioned"
    // into "switch off".
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<double> font_size;
    std::optional<std::string> font_name;
    std::optional<std::string> color;
    std::optional<Count> table_index;
    std::optional<Count> row;
    std::optional<Count> col;
    std::optional<std::vector<std::string>> headers;
    // Cells are text here, unlike the JSON cells of CellRows. Inner vectors have their own
    // lengths, so the type promises neither equal rows nor a match with headers.
    std::optional<std::vector<std::vector<std::string>>> rows;
    std::optional<std::string> image_path;
    std::optional<double> image_width;
    std::optional<double> image_height;
};

struct DocxEditRequest {
    std::string path;
    std::vector<DocxEditOperation> operations;
};

struct DocxExtractImagesRequest {
    std::string path;
    std::optional<Count> max_images;
    std::optional<Count> page;
};

// ---- Excel ---------------------------------------------------------------------------------------------------

using CellRows = std::vector<std::vector<core::Json>>;

struct ExcelSheetDefinition {
    std::string name;
    std::optional<std::vector<std::string>> headers;
    // Cells stay JSON so that 12.5, true and "12.5" remain a number, a boolean and a text; a
    // formula travels as a text with a leading '='.
    std::optional<CellRows> data;
    std::optional<std::vector<double>> column_widths;
    std::optional<bool> bold_header;
};

struct ExcelCreateRequest {
    std::string path;
    std::vector<ExcelSheetDefinition> sheets;
};

struct ExcelReadRequest {
    std::string path;
    std::optional<std::string> sheet;
    std::optional<std::string> range;
    // first_rows, last_rows and range are independent fields, so a request may carry several at
    // once and the choice between them is left to the tool.
    std::optional<Count> first_rows;
    std::optional<Count> last_rows;
};

struct ExcelCellFormat {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<std::string> color;
    std::optional<std::string> bg_color;
    std::optional<double> font_size;
};

struct ExcelEditOperation {
    std::string op_type;
    std::optional<std::string> sheet;
    std::optional<std::string> cell;
    // False, 0 and an empty text are still values and leave the optional filled.
    std::optional<core::Json> value;  // any JSON; null means absent
    std::optional<std::string> formula;
    std::optional<ExcelCellFormat> format;
    std::optional<std::string> column;
    std::optional<double> width;
    std::optional<std::string> name;
    // Holds the rows of write_rows. For add_sheet, this and the next three fields repeat those of
    // ExcelSheetDefinition in flat form, so a change to one record usually concerns the other.
    std::optional<CellRows> data;
    std::optional<std::vector<std::string>> headers;
    std::optional<std::vector<double>> column_widths;
    std::optional<bool> bold_header;
    // 32 bits are enough for row numbers and counts: an .xlsx sheet ends at row 1,048,576.
    std::optional<std::uint32_t> row;
    std::optional<std::uint32_t> count;
    std::optional<std::string> range;
    std::optional<std::string> source;
};

struct ExcelEditRequest {
    std::string path;
    std::vector<ExcelEditOperation> operations;
};

struct ExcelFindRequest {
    std::string path;
    std::string query;
    std::optional<std::string> sheet;
    std::optional<std::string> mode;
    std::optional<std::string> label_direction;
    std::optional<Count> max_results;
};

// ---- PowerPoint ----------------------------------------------------------------------------------------------

struct PptxCreateRequest {
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> template_path;
    std::vector<core::Json> slides;  // slide definitions, as sent
};

struct PptxReadRequest {
    std::string path;
    // The one way to reach a slide beyond the default cap, since the record has no offset or
    // range.
    std::optional<Count> slide_number;
    std::optional<bool> describe_layouts;
};

struct PptxEditOperation {
    std::string op_type;
    std::optional<Count> slide_number;
    std::optional<std::string> find;
    std::optional<std::string> replace;
    std::optional<std::string> text;
    std::optional<std::string> title;
};

struct PptxEditRequest {
    std::string path;
    std::vector<PptxEditOperation> operations;
};

// ---- PDF and describe_document -------------------------------------------------------------------------------

struct PdfReadRequest {
    std::string path;
    // A text, where the other page selections in this section are lists of numbers, so that a
    // range such as '31-60' can be written.
    std::optional<std::string> pages;
    std::optional<bool> include_metadata;
};

struct PdfMergeRequest {
    std::string path;
    std::string merge_file;
    std::optional<std::string> position;
    std::optional<std::string> output_path;
};

struct PdfExtractPagesRequest {
    std::string path;
    std::vector<Count> pages;
    std::optional<std::string> output_path;
};

struct PdfRotateRequest {
    std::string path;
    // Absent stands for all pages, which is why the list is optional here; an empty list is a
    // different request from an absent one.
    std::optional<std::vector<Count>> pages;
    std::optional<std::int32_t> angle;
    std::optional<std::string> output_path;
};

struct PdfDeletePagesRequest {
    std::string path;
    std::vector<Count> pages;
    std::optional<std::string> output_path;
};

struct PdfReorderRequest {
    std::string path;
    // The position in the list is the new place and the value is the old page number: [3, 1, 2]
    // puts old page 3 first, page 1 second and page 2 third.
    std::vector<Count> page_order;
    std::optional<std::string> output_path;
};

struct PdfOcrRequest {
    std::string path;
    std::optional<Count> max_pages;
    std::optional<Count> start_page;
};

struct DescribeDocumentRequest {
    std::string path;
};

// Every struct above has its line here, including the nested ones (edit operations, sheet
// definition, cell format), because they are decoded as part of the request that holds them. A new
// record needs its own line, placed after its definition.
LUMORA_TOOLS_RECORD(DocxReadRequest)
LUMORA_TOOLS_RECORD(DocxTableReadRequest)
LUMORA_TOOLS_RECORD(DocxCreateRequest)
LUMORA_TOOLS_RECORD(DocxEditOperation)
LUMORA_TOOLS_RECORD(DocxEditRequest)
LUMORA_TOOLS_RECORD(DocxExtractImagesRequest)
LUMORA_TOOLS_RECORD(ExcelSheetDefinition)
LUMORA_TOOLS_RECORD(ExcelCreateRequest)
LUMORA_TOOLS_RECORD(ExcelReadRequest)
LUMORA_TOOLS_RECORD(ExcelCellFormat)
LUMORA_TOOLS_RECORD(ExcelEditOperation)
LUMORA_TOOLS_RECORD(ExcelEditRequest)
LUMORA_TOOLS_RECORD(ExcelFindRequest)
LUMORA_TOOLS_RECORD(PptxCreateRequest)
LUMORA_TOOLS_RECORD(PptxReadRequest)
LUMORA_TOOLS_RECORD(PptxEditOperation)
LUMORA_TOOLS_RECORD(PptxEditRequest)
LUMORA_TOOLS_RECORD(PdfReadRequest)
LUMORA_TOOLS_RECORD(PdfMergeRequest)
LUMORA_TOOLS_RECORD(PdfExtractPagesRequest)
LUMORA_TOOLS_RECORD(PdfRotateRequest)
LUMORA_TOOLS_RECORD(PdfDeletePagesRequest)
LUMORA_TOOLS_RECORD(PdfReorderRequest)
LUMORA_TOOLS_RECORD(PdfOcrRequest)
LUMORA_TOOLS_RECORD(DescribeDocumentRequest)

// Hand-written schemas of the free-form fields (placed inline at their field, never under "$defs").
void docx_content_blocks_schema(core::Json& out);
void pptx_slides_schema(core::Json& out);
// Returns its schema by value instead of filling an argument, so a caller can place it inside a
// larger schema.
core::Json pptx_content_block_schema();
void excel_data_rows_schema(core::Json& out);
void excel_cell_value_schema(core::Json& out);

}  // namespace lumora::tools
