// JsonTracer: a middleware that records a run as NDJSON, one compact JSON object per line (keys in ascending
// byte order, `schema` 1, `ts_ms`, `kind`), for each run start and end, model request, streamed event and tool
// call. It only observes: a failing trace file never fails a run; the first I/O failure is reported once on
// standard error. Traces hold conversation text, so the file is created 0600 (its folder 0700 when the tracer
// creates it) and credentials in arguments, texts and results (authorization and api-key values, tokens,
// passwords, secrets) are written as "[redacted]".
//
// A trace is bounded like what it records: each text it writes (a tool's arguments or result, an error) is cut to
// `max_text_bytes` with a note of what was left out, and the streamed answer and reasoning are traced up to that
// many bytes each per tracer, the rest counted in one "deltas_omitted" line when the turn ends.
//
// Thread-safety: one tracer may serve several runs at once; each line is built first and then written whole
// under one mutex, so lines never interleave.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/concurrency/clock.h"
#include "core/error.h"
#include "orvane/middleware.h"

namespace orvane {

class JsonTracer final : public Middleware {
public:
    // Opens `path` for appending (created 0600 when missing; a missing parent folder is created 0700).
    static constexpr std::size_t kDefaultMaxTextBytes = 50'000;
    static core::Result<std::shared_ptr<JsonTracer>> open_trace_file(const std::filesystem::path& path,
                                                                      const core::Clock& clock = core::system_clock(),
                                                                      std::size_t max_text_bytes = kDefaultMaxTextBytes);
    ~JsonTracer() override;

    core::Result<void> on_run_start(const RunId& run_id, std::span<const Message> messages,
                                    const RunOptions& options) override;
    void before_model_request(const RunId& run_id, const StepId& step_id, ModelRequest& request) override;
    void on_event(const AgentChunk& chunk) override;
    void on_run_finish(const RunId& run_id, const StopReason& reason, const RunUsage& usage,
                       std::span<const Message> new_messages) override;
    void on_run_error(const RunId& run_id, const AgentError& error) override;
    ToolDecision before_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                                  const core::Json& arguments) override;
    void after_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                         const core::Json& arguments, const ToolOutput& output) override;

private:
    JsonTracer(int fd, const core::Clock& clock, std::size_t max_text_bytes)
        : fd_(fd), clock_(clock), max_text_bytes_(max_text_bytes) {}
    void write_line(core::Json line, const char* kind);
    void report_failure(const std::string& what);
    std::string bounded(std::string text) const;
    core::Json bounded_json(const core::Json& arguments) const;
    // Traces one streamed delta while its kind's budget lasts; counts it otherwise.
    void trace_delta(const std::string& text, const char* kind, std::size_t& traced, std::size_t& omitted_bytes,
                     std::size_t& omitted_deltas);
    void report_omitted_deltas();

    const int fd_;
    const core::Clock& clock_;
    const std::size_t max_text_bytes_;
    std::mutex delta_mutex_;  // guards the counts below; never held while writing
    std::size_t text_traced_ = 0, text_omitted_bytes_ = 0, text_omitted_deltas_ = 0;
    std::size_t reasoning_traced_ = 0, reasoning_omitted_bytes_ = 0, reasoning_omitted_deltas_ = 0;
    std::mutex file_mutex_;  // held only for the write of one line
    std::atomic<bool> io_failed_{false};
};

}  // namespace orvane
