// Run trace files: the `traces` folder under the trace base folder, the names of new trace files, the retention of
// the 20 newest, and the opening of a run's tracer. Tracing never makes a run fail: every failure only loses the
// trace and is logged.
//
// Thread-safety: the name counters are atomic; two runs started in the same millisecond get different files.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json_tracer.h"

namespace lumora::chat {

inline constexpr std::size_t trace_files_kept = 20;

// Whether a file name is a trace file: "orvane_trace_" … ".ndjson".
bool is_trace_file_name(std::string_view name);

// Deletes the oldest trace files of `folder` (by last-write time, a stable sort) until `keep` remain; other files
// are neither counted nor touched; failures are ignored.
void prune_trace_files(const std::filesystem::path& folder, std::size_t keep = trace_files_kept);

// "orvane_trace_{UTC %Y%m%d_%H%M%S%.3f}_{pid}_{n}.ndjson"; with `sub_agent` the tool name comes first. Each call
// takes the next number of its process-wide counter (one for main traces, one for sub-agent traces).
std::string next_trace_file_name(std::chrono::system_clock::time_point now,
                                 std::optional<std::string_view> sub_agent = std::nullopt);

// The main run's tracer under `trace_dir`/traces: folder created, old traces pruned, file opened (log lines of
// module "chat_orvane"); null when any step fails.
std::shared_ptr<orvane::JsonTracer> open_run_tracer(const std::filesystem::path& trace_dir);
// A sub-agent's tracer (module "sub_agent", no pruning); null on failure.
std::shared_ptr<orvane::JsonTracer> open_sub_agent_tracer(const std::filesystem::path& trace_dir,
                                                          std::string_view sub_agent);

}  // namespace lumora::chat
