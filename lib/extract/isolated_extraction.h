// Extraction of the formats whose parsers are third-party code that a damaged or hostile file may crash or hang
// (PDF, Word, PowerPoint, workbooks, YAML), or that build a whole document tree many times the file's size (JSON,
// XML, HTML), run in the helper executable `lumora-extract-helper` beside the program, with a clean environment,
// an address-space limit, a CPU-time limit per file and no core dumps. Helpers serve one file after another (a
// pool of idle ones is kept, each replaced after a few hundred files); each file has the time budget of the
// limits. A crash or hang costs only the file at hand and its helper: a PDF then yields the fallback document
// "pdf-crashed"; a YAML, JSON or XML file is then read as plain text, like any such file its parser refuses; any
// other format gets the error ExtractError::TimedOut or ExtractError::Package.
//
// Protocol: one JSON request per line on the helper's standard input, one JSON answer per line on its output
// holding the document (or the error) and the extraction's log lines, which the program writes to its log. Before
// its answer the helper may send progress lines ({"progress":{"work_pages":n}}): a reader found that many pages
// of work, and the program waits for the answer that much longer, within what the file's size allows
// (extraction_pace.h).
//
// Thread-safety: any number of isolated extractions may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "extract/extracted_document.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

enum class IsolatedFormat { Pdf, Docx, Pptx, Spreadsheet, Yaml, Json, Xml, Html };

std::string_view format_name(IsolatedFormat format);
std::optional<IsolatedFormat> format_from_name(std::string_view name);

// The extraction itself, on the calling thread.
core::Result<ExtractedDocument> run_in_process(IsolatedFormat format, const std::filesystem::path& path,
                                               std::uint64_t max_tokens, const ExtractionLimits& limits);

// The exit status of a helper whose parser ran out of the memory a helper is given (its new-handler, which
// gumbo's allocations reach too, exits with it): the file is reported as too large to read.
inline constexpr int helper_out_of_memory_status = 3;

// The helper executable beside the running program (bin/lumora-extract-helper).
std::filesystem::path helper_executable();

// The extraction in the helper process `helper`. When it is not installed, runs in process.
core::Result<ExtractedDocument> run_isolated(IsolatedFormat format, const std::filesystem::path& path,
                                             std::uint64_t max_tokens, const ExtractionLimits& limits,
                                             const std::filesystem::path& helper = helper_executable());

// The limits as the helper's argument ("n,n,…") and back; absent when the text is malformed.
std::string limits_argument(const ExtractionLimits& limits);
std::optional<ExtractionLimits> limits_from_argument(std::string_view text);

// The request line for one file, and the helper's answer to such a line (absent when the line is malformed).
std::string helper_request(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                           const ExtractionLimits& limits);
// `send_line` writes a progress line to the program while the file is read.
std::optional<std::string> serve_request(std::string_view line,
                                         const std::function<void(const std::string&)>& send_line = {});
std::string progress_line(std::uint64_t work_pages);

// The helper's side: runs the extraction with log capture and returns the JSON line it prints.
std::string helper_response(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                            const ExtractionLimits& limits,
                            const std::function<void(const std::string&)>& send_line = {});

}  // namespace lumora::extract
