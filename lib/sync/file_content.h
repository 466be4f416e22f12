// The content of one local file for the index: the extraction method and the text excerpt that is stored and
// embedded, through text extraction with the index's token budget; and the MIME type that follows from a file's
// extension.
//
// Thread-safety: no shared state; any number of calls may run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "extract/extract_text.h"

namespace lumora::sync {

struct ExtractedContent {
    // "empty-file", the extraction's method label, or "error: " and the extraction's message.
    std::string method;
    // Absent when extraction failed, gave only a metadata stand-in or blank text; empty for an empty file.
    std::optional<std::string> text;
};

enum class FileExtractionError {
    FileNotFound,      // "file not found: {}"
    PermissionDenied,  // "permission denied: {}"
    Io,                // "io error: {}"
    Cancelled,         // "cancelled": the caller's token ended the wait
};

// Where and how extraction runs: the blocking pool of the program and its extraction settings.
struct ExtractionContext {
    core::Executor* blocking_pool = nullptr;
    extract::ExtractionSettings settings{};
};

// Reads the file's metadata, then extracts its text on the blocking pool with a budget of 30,000 tokens. An
// extraction failure is not an error: it is reported in `method`. Cancellation ends the wait at once (the
// extraction already running finishes on its worker and is discarded).
core::Result<ExtractedContent> extract_file_content(const ExtractionContext& context, const std::filesystem::path& path,
                                                    const core::CancellationToken& cancel);

// The media type of the path's extension, compared without case ("image/jpeg" for photo.JPG); absent without an
// extension or for one the table does not know.
std::optional<std::string> mime_type_of(const std::filesystem::path& path);

}  // namespace lumora::sync
