// The entry points of text extraction: one file on disk to an ExtractedDocument, the extractor chosen by the
// file's extension. This is what the index pipeline, the file tools, the previews and the document tools call.
//
// PDF, Office packages and YAML are parsed by third-party code that may crash or hang on a damaged file, and JSON,
// XML and HTML build document trees many times a file's size; in the program those formats go through a helper
// process (see isolated_extraction.h) with bounded memory and CPU, so that such a file costs only its own extraction
// ("pdf-crashed" for a PDF). Plain text and CSV run on the calling thread, bounded by the token budget.
//
// Thread-safety: any number of extractions may run at once; they share only the token encoder and the logger.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/concurrency/executor.h"
#include "core/error.h"
#include "extract/extracted_document.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

// How extract_text reaches the crash-prone parsers.
enum class Containment {
    HelperProcess,  // PDF, Office, YAML, JSON, XML and HTML in the helper executable (the program's setting)
    InProcess,      // everything on the calling thread (the helper itself, fuzzing, benchmarks)
};

struct ExtractionSettings {
    ExtractionLimits limits = {};
    Containment containment = Containment::HelperProcess;
};

// Synchronous: dispatches by the lower-cased extension. Refused and empty inputs yield a fallback document;
// errors are unreadable files, text that cannot be decoded and unreadable Office packages.
core::Result<ExtractedDocument> extract_text(const std::filesystem::path& path, std::uint64_t max_tokens,
                                             const ExtractionSettings& settings = {});

// Runs extract_text on `blocking_pool` and waits for it; the caller's thread only waits. The error of a failed
// job (it threw, or the pool refused it) is ExtractError::TaskFailed.
// REQUIRES: the caller is not itself a job of `blocking_pool` (a bounded pool would deadlock).
core::Result<ExtractedDocument> extract_text_v2(core::Executor& blocking_pool, const std::filesystem::path& path,
                                                const ExtractionOptions& options,
                                                const ExtractionSettings& settings = {});

}  // namespace lumora::extract
