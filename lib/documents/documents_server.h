// The documents tool server: the twenty document tools behind the hub's `DocumentOperations` — seventeen that run
// a handler script in the managed Python runtime (Word, Excel, PowerPoint, PDF), `describe_document` (in process),
// `docx_extract_images` and `pdf_ocr` (through the vision model).
//
// Every path a tool is given goes through the path policy before any file is touched or any script starts; the
// script receives the resolved paths. A refused path is the tool's error result.
//
// Thread-safety: the server is immutable; any number of tool calls may run at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "documents/vision_client.h"
#include "python/python_runtime.h"
#include "tools/documents/documents_server.h"
#include "tools/files/onedrive_paths.h"

namespace lumora::documents {

enum class PathUse { Read, Write };

// Resolves a path the model gave for reading or writing: the real path to use, or the refusal's text.
using PathPolicy = std::function<core::Result<std::filesystem::path>(std::string_view path, PathUse use)>;

struct DocumentsServerOptions {
    std::shared_ptr<python::PythonRuntimeSlot> python;
    PathPolicy paths;
    // The vision model for pictures and scanned pages; absent or failing: those tools say no client is available.
    VisionSource vision;
    // Where the local vision model's files are; absent: scanned pages go to the cloud model only.
    LocalVisionFolder local_vision = {};
    // Fetches OneDrive files for pdf_ocr; absent: OneDrive paths are refused as not signed in.
    std::shared_ptr<const tools::files::OneDriveResolver> onedrive;
};

std::shared_ptr<tools::DocumentOperations> make_documents_server(DocumentsServerOptions options);

}  // namespace lumora::documents
