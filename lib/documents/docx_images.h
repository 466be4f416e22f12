// docx_extract_images: finds the pictures of a Word document's body with the page each is on, and has the vision
// model describe each one (text, tables and chart data transcribed). A picture whose request fails, or whose
// bytes cannot be read, gets an entry with its error; the others are still described.
//
// Thread-safety: no shared state.
#pragma once

#include <filesystem>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "documents/vision_client.h"
#include "paths/path_policy.h"
#include "tools/documents/document_requests.h"

namespace lumora::documents {

inline constexpr std::string_view kImageSystemPrompt =
    "Describe this image in detail. Extract all visible data: text, numbers, tables, charts, diagrams. If it "
    "contains a table, reproduce it in markdown table format. If it contains a chart or graph, describe the data "
    "points and trends. Output only the extracted content, no meta-commentary.";
inline constexpr std::string_view kImageUserPrompt = "Describe esta imagen y extrae todos los datos visibles.";

// Reads the file the path policy opened, through its descriptor.
std::string run_docx_extract_images(const tools::DocxExtractImagesRequest& request, const paths::OpenedFile& file,
                                    const VisionSource& vision, const core::CancellationToken& token);

}  // namespace lumora::documents
