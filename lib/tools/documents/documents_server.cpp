/*
 * Builds the table through which a document tool's name leads to the method that runs it. Each
 * entry joins a tool name, the description shown to the model and a pointer to a
 * DocumentOperations method, whose parameter type is the request record for that tool. All entries
 * share one operations object, and they stand in the table in the order they are added. The
 * descriptions are the model's guide to defaults, caps and operation names, so they have to change
 * together with the behaviour of the tools.
 */
#include "tools/documents/documents_server.h"

#include "tools/bind_operation.h"

namespace lumora::tools {

// `ops` is passed to each bind_route as an lvalue and must not be moved there: a moved-from
// shared_ptr is null, and the later routes would be bound to nothing.
RouteTable document_tool_schemas(std::shared_ptr<DocumentOperations> ops) {
    using D = DocumentOperations;
    RouteTable table;
    // Adjacent string literals are joined without a separator, so a piece that continues on the
    // next line ends with its own space; without it two words would run together in the
    // description.
    table.add_tool_route(bind_route(
        "excel_create",
        "Create a new Excel (.xlsx) workbook with one or more sheets containing headers, data, and optional "
        "formatting. Supports numbers, text, booleans, and formulas (prefix with '='). Use bold_header=true to bold "
        "the header row.",
        ops, &D::excel_create));
    // By this text, a sheet of 500 rows read without options gives 200 rows and sets 'truncated',
    // while last_rows=50 asks for the final 50.
    table.add_tool_route(bind_route(
        "excel_read",
        "Read an Excel (.xlsx) workbook. Returns sheet list with dimensions. Optionally reads data from a specific "
        "sheet. Default cap: 200 rows. Use 'first_rows' for the first N rows, 'last_rows' for the last N rows, or "
        "'range' for cell ranges (e.g. 'A1:D10') to control what data is returned. Response includes 'truncated' "
        "and 'hint' when data exceeds the cap.",
        ops, &D::excel_read));
    // These operation names are the values the model will put in op_type. Nothing at compile time
    // links this list to the code that handles them, so an added or renamed operation must be
    // changed in both places.
    table.add_tool_route(bind_route(
        "excel_edit",
        "Edit an existing Excel (.xlsx) workbook. Supports operations: write_cell (set value/formula), write_rows "
        "(bulk 2D data at position), format_cell (bold, italic, colors, font size), format_range (format a cell "
        "range), set_column_width, add_sheet (with optional headers/data/widths), copy_sheet (duplicate sheet), "
        "delete_sheet, rename_sheet, delete_rows, insert_rows, clear_range. Multiple operations in one call.",
        ops, &D::excel_edit));
    // For a label found in A5, 'right' means the value in B5 and 'below' the one in A6.
    table.add_tool_route(bind_route(
        "excel_find",
        "Search for values in an Excel (.xlsx) workbook. Two modes: 'value' (default) finds cells containing the "
        "query text (case-insensitive partial match), 'label' finds a label cell and returns the adjacent value "
        "cell (use label_direction: 'right', 'below', or 'any'). Use 'sheet' to search a specific sheet.",
        ops, &D::excel_find));
    table.add_tool_route(bind_route(
        "docx_create",
        "Create a new Word (.docx) document with structured content blocks: headings, paragraphs, tables, lists, "
        "images, and page breaks.",
        ops, &D::docx_create));
    // Paging by the described cap: a document of 250 elements takes offsets 0, 100 and 200, the
    // last giving 50. The table_index reported for a shortened table is the value docx_table_read
    // asks for.
    table.add_tool_route(bind_route(
        "docx_read",
        "Read a Word (.docx) document. Returns indexed content blocks (paragraphs, headings, tables, images). "
        "Default cap: 100 elements. Use 'offset' and 'limit' to paginate (e.g. offset=100, limit=100 for the next "
        "batch). Tables with more than 50 rows are returned truncated with row_count, col_count and table_index — "
        "use docx_table_read to read them. Response includes 'truncated' and 'hint' when content exceeds the cap.",
        ops, &D::docx_read));
    // Meant as a second step, since table_index has to be learned from an earlier call. With the
    // default limit, a table of 120 rows takes row offsets 0, 50 and 100, the last giving 20 rows.
    table.add_tool_route(bind_route(
        "docx_table_read",
        "Read a specific range of rows from a table inside a Word (.docx) document. Use this after docx_read or "
        "describe_document indicates a large table. Params: path, table_index (0-based), row_offset (default 0), "
        "row_limit (default 50). Returns rows as [[cell, cell, ...], ...].",
        ops, &D::docx_table_read));
    table.add_tool_route(bind_route(
        "docx_edit",
        "Edit an existing Word (.docx) document. Supports: replace_text, append_paragraph, insert_paragraph, "
        "delete_paragraph, format_text, insert_table, edit_table_cell, add_table_row, delete_table_row, "
        "insert_page_break, insert_image.",
        ops, &D::docx_edit));
    // A chart with 3 categories and 2 series becomes 2 data rows with 3 values each. The
    // description says so up front, so that the model does not promise the user a drawn chart.
    table.add_tool_route(bind_route(
        "pptx_create",
        "Create a new PowerPoint (.pptx) presentation with slides containing text, bullet points, numbered lists, "
        "and tables. Each slide has a title and content blocks. 'chart' blocks are not drawn as charts: their data "
        "is inserted as a table (categories as columns, one row per series) under the chart title, and the "
        "response lists them in 'charts_as_tables'.",
        ops, &D::pptx_create));
    // For a deck of 45 slides the default read stops at 30; slides 31 to 45 are then asked for one
    // by one through 'slide_number'.
    table.add_tool_route(bind_route(
        "pptx_read",
        "Read a PowerPoint (.pptx) presentation. Returns slides with text content, speaker notes, and tables. "
        "Default cap: 30 slides. Use 'slide_number' to read a specific slide. Response includes 'truncated' and "
        "'hint' when slides exceed the cap.",
        ops, &D::pptx_read));
    table.add_tool_route(bind_route(
        "pptx_edit",
        "Edit an existing PowerPoint (.pptx) presentation. Supports operations: replace_text (find/replace in slide "
        "text), append_slide (add new slide with title and text), set_notes (set speaker notes for a slide). "
        "Multiple operations per call.",
        ops, &D::pptx_edit));
    // After a default read of 30 pages, '31-60' is the next batch. The pointer to pdf_ocr matters
    // because an image-only page has no text to extract.
    table.add_tool_route(bind_route(
        "pdf_read",
        "Read a PDF file and extract the plain text of each page. The layout is not reconstructed and tables are "
        "not detected: table cells come out as lines of text. Default cap: 30 pages. Use 'pages' parameter for "
        "specific page ranges (e.g. '1-5', '31-60'). Response includes 'truncated' and 'hint' when pages exceed the "
        "cap. For scanned/image-only PDFs, use pdf_ocr instead.",
        ops, &D::pdf_read));
    table.add_tool_route(bind_route(
        "pdf_merge", "Merge two PDF files into one. Inserts the second PDF at the start or end of the first.", ops,
        &D::pdf_merge));
    // Page numbers start at 1 in the PDF tools, whereas table_index in docx_table_read starts at
    // 0; the descriptions are where the model learns the difference.
    table.add_tool_route(bind_route(
        "pdf_extract_pages",
        "Extract specific pages from a PDF into a new file. Provide a list of 1-indexed page numbers.", ops,
        &D::pdf_extract_pages));
    table.add_tool_route(bind_route(
        "pdf_rotate",
        "Rotate pages in a PDF by 90, 180, or 270 degrees. Rotates all pages by default, or specify page numbers.",
        ops, &D::pdf_rotate));
    table.add_tool_route(bind_route(
        "pdf_delete_pages",
        "Delete specific pages from a PDF. Provide a list of 1-indexed page numbers to remove.", ops,
        &D::pdf_delete_pages));
    table.add_tool_route(bind_route(
        "pdf_reorder",
        "Reorder pages in a PDF. Provide the new page order as a list of 1-indexed page numbers (e.g. [3, 1, 2] "
        "puts page 3 first).",
        ops, &D::pdf_reorder));
    // With 10 pages per call, a scan of 25 pages takes three calls, with start_page 1, 11 and 21.
    table.add_tool_route(bind_route(
        "pdf_ocr",
        "Extract text from a scanned/image-only PDF using AI vision OCR. Renders pages to images locally, then "
        "sends to vision model for text extraction. Max 10 pages per call. Use start_page to begin from a specific "
        "page.",
        ops, &D::pdf_ocr));
    table.add_tool_route(bind_route(
        "describe_document",
        "Get document structure and metadata without loading full content. Works with Excel (.xlsx), Word (.docx), "
        "PowerPoint (.pptx), PDF, and text files. Returns file type, size, and format-specific details (sheet "
        "names, headings, slide titles, page count, etc).",
        ops, &D::describe_document));
    // The bracketed Spanish marker is quoted because the model has to recognise it in the output
    // of read_file; translating it here alone would break that link.
    table.add_tool_route(bind_route(
        "docx_extract_images",
        "Extract and describe images embedded in a .docx file using AI vision. Returns AI-generated descriptions of "
        "each image including tables, charts, and text with page numbers. Use 'page' parameter to extract images "
        "from a specific page only. Use when read_file shows [Imagen incrustada: ...] markers in a Word document.",
        ops, &D::docx_extract_images));
    return table;
}

}  // namespace lumora::tools
