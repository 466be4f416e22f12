// The documents tool server: the twenty document tools behind the hub's `DocumentOperations` — seventeen that run
// a handler script in the managed Python runtime (Word, Excel, PowerPoint, PDF), `describe_document` (in process),
// `docx_extract_images` and `pdf_ocr` (through the vision model).
//
// Every path a tool is given goes through the path policy before any file is touched or any script starts. A file
// to read is opened once and checked, and only that opened file is read: the in-process tools read it through its
// descriptor, a script gets a private copy of it (whose path in the script's answer is put back to the file's
// own). A file to write is resolved and the script writes it there atomically. A refused path is the tool's
// error result.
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
#include "paths/path_policy.h"
#include "python/python_runtime.h"
#include "tools/documents/documents_server.h"
#include "tools/files/onedrive_paths.h"

namespace lumora::documents {

// The policy's answers for the paths the model gives, or the refusal's text.
struct PathPolicy {
    // A file to read, opened once and checked.
    std::function<core::Result<paths::OpenedFile>(std::string_view path)> open_for_reading;
    // The real path of a file to write.
    std::function<core::Result<std::filesystem::path>(std::string_view path)> resolve_for_writing;
};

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
