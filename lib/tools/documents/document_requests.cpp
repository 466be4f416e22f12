#include "tools/documents/document_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

namespace {
constexpr const char* kPathDocx = "Absolute path to the .docx file";
constexpr const char* kPathXlsx = "Absolute path to the .xlsx file";
constexpr const char* kPathPdf = "Absolute path to the PDF file";
constexpr const char* kOperations = "List of operations to apply";
constexpr const char* kOverwritesInput = "Output path (default: overwrites the input file)";
}  // namespace

// ---- Word ----------------------------------------------------------------------------------------------------

const Record<DocxReadRequest>& json_record(Tag<DocxReadRequest>) {
    using T = DocxReadRequest;
    static const Record<T> record("DocxReadRequest", field("path", &T::path).describe(kPathDocx),
                                  field("offset", &T::offset).describe("Paragraph index to start from (0-based, default: 0)"),
                                  field("limit", &T::limit).describe("Maximum number of elements to return (default: all)"));
    return record;
}

const Record<DocxTableReadRequest>& json_record(Tag<DocxTableReadRequest>) {
    using T = DocxTableReadRequest;
    static const Record<T> record(
        "DocxTableReadRequest", field("path", &T::path).describe(kPathDocx),
        field("table_index", &T::table_index)
            .describe("0-based index of the table in the document (from describe_document or docx_read)"),
        field("row_offset", &T::row_offset).describe("First row to read (0-based, default: 0)"),
        field("row_limit", &T::row_limit).describe("Maximum number of rows to return (default: 50)"));
    return record;
}

const Record<DocxCreateRequest>& json_record(Tag<DocxCreateRequest>) {
    using T = DocxCreateRequest;
    static const Record<T> record(
        "DocxCreateRequest",
        field("path", &T::path).describe("Absolute path for the new .docx file (parent dirs created automatically)"),
        field("template_path", &T::template_path)
            .describe("Optional path to a .docx template file to use as base (inherits its styles)"),
        field("content", &T::content).schema_with(docx_content_blocks_schema));
    return record;
}

const Record<DocxEditOperation>& json_record(Tag<DocxEditOperation>) {
    using T = DocxEditOperation;
    static const Record<T> record(
        "DocxEditOperation",
        field("op_type", &T::op_type)
            .describe("Operation type: 'replace_text', 'append_paragraph', 'insert_paragraph', 'delete_paragraph', "
                      "'format_text', 'insert_table', 'edit_table_cell', 'add_table_row', 'delete_table_row', "
                      "'insert_page_break', 'insert_image'"),
        field("find", &T::find).describe("Text to find (for replace_text)"),
        field("replace", &T::replace).describe("Replacement text (for replace_text)"),
        field("text", &T::text).describe("Text content (for append/insert_paragraph, edit_table_cell)"),
        field("style", &T::style)
            .describe("Style: 'Normal', 'Heading1'-'Heading6', 'List Bullet', 'List Number' (for "
                      "append/insert_paragraph)"),
        field("index", &T::index)
            .describe("Element index from docx_read (for insert/delete_paragraph, format_text, insert_table, "
                      "insert_page_break, insert_image)"),
        field("bold", &T::bold).describe("Bold (for format_text)"),
        field("italic", &T::italic).describe("Italic (for format_text)"),
        field("underline", &T::underline).describe("Underline (for format_text)"),
        field("font_size", &T::font_size).describe("Font size in points (for format_text)"),
        field("font_name", &T::font_name).describe("Font name e.g. 'Arial' (for format_text)"),
        field("color", &T::color).describe("Font color as hex e.g. 'FF0000' (for format_text)"),
        field("table_index", &T::table_index)
            .describe("Table index from docx_read (for edit_table_cell, add_table_row, delete_table_row)"),
        field("row", &T::row).describe("Row index, 0-based (for edit_table_cell, delete_table_row)"),
        field("col", &T::col).describe("Column index, 0-based (for edit_table_cell)"),
        field("headers", &T::headers).describe("Table headers (for insert_table)"),
        field("rows", &T::rows).describe("Table rows as 2D array (for insert_table, add_table_row)"),
        field("image_path", &T::image_path).describe("Absolute path to the image file (for insert_image)"),
        field("image_width", &T::image_width).describe("Image width in inches (for insert_image)"),
        field("image_height", &T::image_height).describe("Image height in inches (for insert_image)"));
    return record;
}

const Record<DocxEditRequest>& json_record(Tag<DocxEditRequest>) {
    using T = DocxEditRequest;
    static const Record<T> record("DocxEditRequest",
                                  field("path", &T::path).describe("Absolute path to the .docx file to edit"),
                                  field("operations", &T::operations).describe(kOperations));
    return record;
}

const Record<DocxExtractImagesRequest>& json_record(Tag<DocxExtractImagesRequest>) {
    using T = DocxExtractImagesRequest;
    static const Record<T> record(
        "DocxExtractImagesRequest", field("path", &T::path).describe(kPathDocx),
        field("max_images", &T::max_images)
            .describe("Max images to describe (default 5, max 10). Each image requires one AI vision API call"),
        field("page", &T::page)
            .describe("Extract images only from this page number (1-indexed). If omitted, extracts from all pages"));
    return record;
}

// ---- Excel ---------------------------------------------------------------------------------------------------

const Record<ExcelSheetDefinition>& json_record(Tag<ExcelSheetDefinition>) {
    using T = ExcelSheetDefinition;
    static const Record<T> record(
        "ExcelSheetDefinition", field("name", &T::name).describe("Sheet name"),
        field("headers", &T::headers).describe("Column headers (first row)"),
        field("data", &T::data).schema_with(excel_data_rows_schema),
        field("column_widths", &T::column_widths).describe("Column widths in character units (e.g. [20, 12, 12])"),
        field("bold_header", &T::bold_header).describe("Bold the header row (default: false)"));
    return record;
}

const Record<ExcelCreateRequest>& json_record(Tag<ExcelCreateRequest>) {
    using T = ExcelCreateRequest;
    static const Record<T> record(
        "ExcelCreateRequest",
        field("path", &T::path).describe("Absolute path for the new .xlsx file (parent dirs created automatically)"),
        field("sheets", &T::sheets).describe("Sheets to create with their data and formatting"));
    return record;
}

const Record<ExcelReadRequest>& json_record(Tag<ExcelReadRequest>) {
    using T = ExcelReadRequest;
    static const Record<T> record(
        "ExcelReadRequest", field("path", &T::path).describe(kPathXlsx),
        field("sheet", &T::sheet).describe("Sheet name to read (default: first sheet)"),
        field("range", &T::range).describe("Cell range to read, e.g. 'A1:D10'. Omit to read all data"),
        field("first_rows", &T::first_rows).describe("Return only the first N rows"),
        field("last_rows", &T::last_rows).describe("Return only the last N rows"));
    return record;
}

const Record<ExcelCellFormat>& json_record(Tag<ExcelCellFormat>) {
    using T = ExcelCellFormat;
    static const Record<T> record("ExcelCellFormat", field("bold", &T::bold).describe("Bold text"),
                                  field("italic", &T::italic).describe("Italic text"),
                                  field("color", &T::color).describe("Font color as ARGB hex (e.g. 'FF0000' for red)"),
                                  field("bg_color", &T::bg_color).describe("Background color as ARGB hex"),
                                  field("font_size", &T::font_size).describe("Font size in points"));
    return record;
}

const Record<ExcelEditOperation>& json_record(Tag<ExcelEditOperation>) {
    using T = ExcelEditOperation;
    static const Record<T> record(
        "ExcelEditOperation",
        field("op_type", &T::op_type)
            .describe("Operation type: 'write_cell', 'write_rows', 'format_cell', 'format_range', "
                      "'set_column_width', 'add_sheet', 'copy_sheet', 'delete_sheet', 'rename_sheet', 'delete_rows', "
                      "'insert_rows', 'clear_range'"),
        field("sheet", &T::sheet).describe("Target sheet name (default: first sheet). For rename_sheet: current name"),
        field("cell", &T::cell)
            .describe("Cell reference like 'A1', 'B2' (for write_cell, format_cell, write_rows start position)"),
        field("value", &T::value).schema_with(excel_cell_value_schema),
        field("formula", &T::formula).describe("Formula string (e.g. '=SUM(A1:A10)') for write_cell"),
        field("format", &T::format).describe("Cell formatting options (for format_cell, format_range)"),
        field("column", &T::column).describe("Column letter (e.g. 'A', 'B') for set_column_width"),
        field("width", &T::width).describe("Column width in character units for set_column_width"),
        field("name", &T::name)
            .describe("Sheet name: new name for add_sheet/copy_sheet/rename_sheet, or sheet to delete for "
                      "delete_sheet"),
        field("data", &T::data).schema_with(excel_data_rows_schema),
        field("headers", &T::headers).describe("Column headers for add_sheet (written as bold first row)"),
        field("column_widths", &T::column_widths).describe("Column widths array for add_sheet"),
        field("bold_header", &T::bold_header).describe("Bold first row (for write_rows, add_sheet header). Default: false"),
        field("row", &T::row).describe("Row number (1-indexed) for delete_rows, insert_rows"),
        field("count", &T::count).describe("Number of rows for delete_rows, insert_rows (default: 1)"),
        field("range", &T::range).describe("Cell range like 'A2:D50' for clear_range, format_range"),
        field("source", &T::source).describe("Source sheet name for copy_sheet"));
    return record;
}

const Record<ExcelEditRequest>& json_record(Tag<ExcelEditRequest>) {
    using T = ExcelEditRequest;
    static const Record<T> record("ExcelEditRequest",
                                  field("path", &T::path).describe("Absolute path to the .xlsx file to edit"),
                                  field("operations", &T::operations).describe(kOperations));
    return record;
}

const Record<ExcelFindRequest>& json_record(Tag<ExcelFindRequest>) {
    using T = ExcelFindRequest;
    static const Record<T> record(
        "ExcelFindRequest", field("path", &T::path).describe(kPathXlsx),
        field("query", &T::query).describe("Text to search for (case-insensitive partial match)"),
        field("sheet", &T::sheet).describe("Sheet name to search in (default: all sheets)"),
        field("mode", &T::mode)
            .describe("Search mode: 'value' (search cell contents, default) or 'label' (find label and return "
                      "adjacent cell value)"),
        field("label_direction", &T::label_direction)
            .describe("For label mode: direction to look for the value relative to the label. 'right' (default), "
                      "'below', or 'any' (tries right then below)"),
        field("max_results", &T::max_results).describe("Max results to return (default: 20)"));
    return record;
}

// ---- PowerPoint ----------------------------------------------------------------------------------------------

const Record<PptxCreateRequest>& json_record(Tag<PptxCreateRequest>) {
    using T = PptxCreateRequest;
    static const Record<T> record(
        "PptxCreateRequest", field("path", &T::path).describe("Absolute path for the new .pptx file"),
        field("title", &T::title).describe("Presentation title"),
        field("template_path", &T::template_path)
            .describe("Absolute path to a .pptx template file. If provided, the template's slide layouts, masters, "
                      "themes, and colors are used instead of creating from scratch."),
        field("slides", &T::slides).schema_with(pptx_slides_schema));
    return record;
}

const Record<PptxReadRequest>& json_record(Tag<PptxReadRequest>) {
    using T = PptxReadRequest;
    static const Record<T> record(
        "PptxReadRequest", field("path", &T::path).describe("Absolute path to the .pptx file"),
        field("slide_number", &T::slide_number).describe("Read only this slide number (1-indexed). Omit for all slides."),
        field("describe_layouts", &T::describe_layouts)
            .describe("Set to true to include available slide layouts and their placeholders. Use this when reading "
                      "a template file to understand its structure before creating slides with pptx_create."));
    return record;
}

const Record<PptxEditOperation>& json_record(Tag<PptxEditOperation>) {
    using T = PptxEditOperation;
    static const Record<T> record(
        "PptxEditOperation",
        field("op_type", &T::op_type)
            .describe("Operation type: 'replace_text' (find/replace across all or specific slide), 'append_slide' "
                      "(add slide with text), 'set_notes' (set speaker notes for a slide)"),
        field("slide_number", &T::slide_number)
            .describe("Target slide number (1-indexed). Required for set_notes, optional for replace_text."),
        field("find", &T::find).describe("Text to find (for replace_text)"),
        field("replace", &T::replace).describe("Replacement text (for replace_text)"),
        field("text", &T::text).describe("Text content (for append_slide or set_notes)"),
        field("title", &T::title).describe("Slide title (for append_slide)"));
    return record;
}

const Record<PptxEditRequest>& json_record(Tag<PptxEditRequest>) {
    using T = PptxEditRequest;
    static const Record<T> record("PptxEditRequest",
                                  field("path", &T::path).describe("Absolute path to the .pptx file to edit"),
                                  field("operations", &T::operations).describe(kOperations));
    return record;
}

// ---- PDF and describe_document -------------------------------------------------------------------------------

const Record<PdfReadRequest>& json_record(Tag<PdfReadRequest>) {
    using T = PdfReadRequest;
    static const Record<T> record(
        "PdfReadRequest", field("path", &T::path).describe(kPathPdf),
        field("pages", &T::pages)
            .describe("Page range to read: '3', '2-5', '3-' (1-indexed). If omitted, reads all pages"),
        field("include_metadata", &T::include_metadata)
            .describe("Include metadata (title, author, subject) and bookmarks (default: false)"));
    return record;
}

const Record<PdfMergeRequest>& json_record(Tag<PdfMergeRequest>) {
    using T = PdfMergeRequest;
    static const Record<T> record(
        "PdfMergeRequest", field("path", &T::path).describe("Absolute path to the base PDF file"),
        field("merge_file", &T::merge_file).describe("Absolute path to the PDF file to merge"),
        field("position", &T::position).describe("Where to insert the merged file: 'start' or 'end' (default: 'end')"),
        field("output_path", &T::output_path).describe("Output path (default: overwrites the base file)"));
    return record;
}

const Record<PdfExtractPagesRequest>& json_record(Tag<PdfExtractPagesRequest>) {
    using T = PdfExtractPagesRequest;
    static const Record<T> record(
        "PdfExtractPagesRequest", field("path", &T::path).describe("Absolute path to the source PDF file"),
        field("pages", &T::pages).describe("List of 1-indexed page numbers to extract"),
        field("output_path", &T::output_path).describe("Output path for the new PDF with extracted pages"));
    return record;
}

const Record<PdfRotateRequest>& json_record(Tag<PdfRotateRequest>) {
    using T = PdfRotateRequest;
    static const Record<T> record(
        "PdfRotateRequest", field("path", &T::path).describe(kPathPdf),
        field("pages", &T::pages).describe("List of 1-indexed page numbers to rotate (default: all pages)"),
        field("angle", &T::angle).describe("Rotation angle in degrees: 90, 180, 270 (default: 90)"),
        field("output_path", &T::output_path).describe(kOverwritesInput));
    return record;
}

const Record<PdfDeletePagesRequest>& json_record(Tag<PdfDeletePagesRequest>) {
    using T = PdfDeletePagesRequest;
    static const Record<T> record("PdfDeletePagesRequest", field("path", &T::path).describe(kPathPdf),
                                  field("pages", &T::pages).describe("List of 1-indexed page numbers to delete"),
                                  field("output_path", &T::output_path).describe(kOverwritesInput));
    return record;
}

const Record<PdfReorderRequest>& json_record(Tag<PdfReorderRequest>) {
    using T = PdfReorderRequest;
    static const Record<T> record(
        "PdfReorderRequest", field("path", &T::path).describe(kPathPdf),
        field("page_order", &T::page_order)
            .describe("New page order as list of 1-indexed page numbers (e.g. [3, 1, 2] puts page 3 first)"),
        field("output_path", &T::output_path).describe(kOverwritesInput));
    return record;
}

const Record<PdfOcrRequest>& json_record(Tag<PdfOcrRequest>) {
    using T = PdfOcrRequest;
    static const Record<T> record(
        "PdfOcrRequest", field("path", &T::path).describe(kPathPdf),
        field("max_pages", &T::max_pages)
            .describe("Max pages to OCR (default 5, max 10). Each page requires one AI vision API call"),
        field("start_page", &T::start_page)
            .describe("Start page number (1-indexed, default 1). Example: start_page=5, max_pages=3 \u2192 OCR pages 5-7"));
    return record;
}

const Record<DescribeDocumentRequest>& json_record(Tag<DescribeDocumentRequest>) {
    using T = DescribeDocumentRequest;
    static const Record<T> record("DescribeDocumentRequest", field("path", &T::path).describe("Path to the document file"));
    return record;
}

}  // namespace lumora::tools
