// pdf_ocr: renders the requested pages of a scanned PDF and has the vision model transcribe each one; the page
// texts are joined into one Markdown text. A page whose transcription fails gets an error section and the other
// pages go on.
//
// Thread-safety: no shared state; rendering holds the process-wide poppler lock, never while the model is asked.
#pragma once

#include <filesystem>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "documents/vision_client.h"
#include "paths/path_policy.h"
#include "tools/documents/document_requests.h"

namespace lumora::documents {

inline constexpr std::string_view kOcrSystemPrompt =
    "Extrae todo el texto visible en esta imagen de página PDF.\n"
    "Preserva la estructura original del documento:\n"
    "- Títulos y encabezados en markdown (# ## ###)\n"
    "- Párrafos separados por línea en blanco\n"
    "- Listas como listas markdown (- o 1.)\n"
    "- Tablas en formato markdown\n"
    "- No agregues comentarios, descripciones ni análisis\n"
    "- Si no hay texto legible, responde: [Página sin texto legible]";
inline constexpr std::string_view kOcrUserPrompt = "Extrae el texto de esta página PDF.";

// The pixel size of a page of `width` × `height` points: 1275 pixels across its width unless its height would pass
// 1650 pixels; the bitmap is upright (a landscape page is drawn turned a quarter turn clockwise).
struct RenderSize {
    int width = 0;
    int height = 0;
    double scale = 0;  // pixels per point
};
RenderSize ocr_render_size(double width_pt, double height_pt);

// The instruction the local vision model reads each page with.
inline constexpr std::string_view kLocalOcrInstruction =
    "Extract all visible text from this scanned PDF page. Preserve structure: headings, paragraphs, lists, and "
    "tables. Output only the extracted text, no descriptions or comments. If no legible text is found, respond "
    "with: [No legible text on this page]";

// Reads the file the path policy opened, through its descriptor; `request.path` is echoed in the answer. With
// `local_models`, the local vision model in that folder reads the pages when it loads (otherwise the cloud model,
// when there is one).
std::string run_pdf_ocr(const tools::PdfOcrRequest& request, const paths::OpenedFile& file,
                        const VisionSource& vision, const core::CancellationToken& token,
                        const LocalVisionFolder& local_models = {});

// The same for a copy the program made itself (a downloaded OneDrive file), read by its path.
std::string run_pdf_ocr(const tools::PdfOcrRequest& request, const std::filesystem::path& local_path,
                        const VisionSource& vision, const core::CancellationToken& token,
                        const LocalVisionFolder& local_models = {});

}  // namespace lumora::documents
