// The shared steps of the seventeen document tools that run a handler script in the managed Python runtime, and
// the documents error result every document tool answers its failures with.
//
// Thread-safety: pure functions; `try_python` may run on any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "python/python_runtime.h"

namespace lumora::documents {

// The documents error result: four lines, {"error": true, "message": …} pretty-printed; `{"error": true}` when the
// message cannot be written.
std::string error_json(std::string_view message);

// The failure text to report for a failed script run: a hint in place of a time-out for the reads and searches
// that have smaller forms; otherwise `failure` unchanged.
std::string python_timeout_hint(std::string_view script, std::string_view operation, std::string_view request_json,
                                std::string_view failure);

// How long a document tool waits for the Python environment while it is being built in the background.
inline constexpr std::chrono::milliseconds kPythonPreparingWait{60'000};

// Runs `script operation` with `request_json` on its input in the runtime of `slot`. While the environment is
// being prepared it waits for it, at most `preparing_wait`. The script's output, or the failure text (still being
// prepared, no runtime, the runner's failure or its hint).
core::Result<std::string> try_python(const python::PythonRuntimeSlot& slot, std::string_view script,
                                     std::string_view operation, const std::string& request_json,
                                     std::uint64_t timeout_secs, const core::CancellationToken& token,
                                     std::chrono::milliseconds preparing_wait = kPythonPreparingWait);

}  // namespace lumora::documents
