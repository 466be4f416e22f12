// The documents tool server's side in the hub: the operations the document tools provide (declared here, built
// with the document tools) and the route table of the twenty document tools with their exact descriptions.
//
// Each operation runs its tool and returns the result text; every failure of the tool is reported inside that
// text. Operations resolve and check every path they are given before they touch a file; the hub passes paths
// on as the model sent them.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "tools/documents/document_requests.h"
#include "tools/route_table.h"

namespace lumora::tools {

class DocumentOperations {
public:
    virtual ~DocumentOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string excel_create(const ExcelCreateRequest&, const Token&) = 0;
    virtual std::string excel_read(const ExcelReadRequest&, const Token&) = 0;
    virtual std::string excel_edit(const ExcelEditRequest&, const Token&) = 0;
    virtual std::string excel_find(const ExcelFindRequest&, const Token&) = 0;
    virtual std::string docx_create(const DocxCreateRequest&, const Token&) = 0;
    virtual std::string docx_read(const DocxReadRequest&, const Token&) = 0;
    virtual std::string docx_table_read(const DocxTableReadRequest&, const Token&) = 0;
    virtual std::string docx_edit(const DocxEditRequest&, const Token&) = 0;
    virtual std::string pptx_create(const PptxCreateRequest&, const Token&) = 0;
    virtual std::string pptx_read(const PptxReadRequest&, const Token&) = 0;
    virtual std::string pptx_edit(const PptxEditRequest&, const Token&) = 0;
    virtual std::string pdf_read(const PdfReadRequest&, const Token&) = 0;
    virtual std::string pdf_merge(const PdfMergeRequest&, const Token&) = 0;
    virtual std::string pdf_extract_pages(const PdfExtractPagesRequest&, const Token&) = 0;
    virtual std::string pdf_rotate(const PdfRotateRequest&, const Token&) = 0;
    virtual std::string pdf_delete_pages(const PdfDeletePagesRequest&, const Token&) = 0;
    virtual std::string pdf_reorder(const PdfReorderRequest&, const Token&) = 0;
    virtual std::string pdf_ocr(const PdfOcrRequest&, const Token&) = 0;
    virtual std::string docx_extract_images(const DocxExtractImagesRequest&, const Token&) = 0;
    virtual std::string describe_document(const DescribeDocumentRequest&, const Token&) = 0;
};

// The route table of the documents server, in registration order; the routes call `operations`.
RouteTable document_tool_schemas(std::shared_ptr<DocumentOperations> operations);

}  // namespace lumora::tools
