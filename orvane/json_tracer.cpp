#include "orvane/json_tracer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/fs/own_file.h"
#include "core/json/writer.h"
#include "orvane/secret_redaction.h"

namespace orvane {

namespace {

core::Json reason_object(const StopReason& reason) {
    core::Json out = {{"kind", reason.text()}};
    if (reason.has_detail()) out["detail"] = reason.detail;
    return out;
}

core::Json usage_object(const RunUsage& u) {
    return {{"cache_creation_1h_tokens", u.cache_creation_1h_tokens},
            {"cache_creation_5m_tokens", u.cache_creation_5m_tokens},
            {"cache_creation_input_tokens", u.cache_creation_input_tokens},
            {"cached_input_tokens", u.cached_input_tokens},
            {"input_tokens", u.input_tokens},
            {"output_tokens", u.output_tokens}};
}

const char* outcome(const ToolOutput& output) { return output.is_error ? "error" : "text"; }

std::string system_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

core::Result<std::shared_ptr<JsonTracer>> JsonTracer::open_trace_file(const std::filesystem::path& path,
                                                                       const core::Clock& clock,
                                                                       std::size_t max_text_bytes) {
    const auto folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return core::fail(core::Error(ec.message()));
        ::chmod(folder.c_str(), 0700);
    }
    // Not through a link, and not into a FIFO or anything else but a regular file, planted at the name.
    auto opened = core::open_or_create_own_file_for_append(path, 0600);
    if (!opened) return core::fail(core::Error(opened.error().message()));
    const int fd = opened->release();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return std::shared_ptr<JsonTracer>(new JsonTracer(fd, clock, max_text_bytes));
}

JsonTracer::~JsonTracer() { ::close(fd_); }

void JsonTracer::report_failure(const std::string& what) {
    if (io_failed_.exchange(true)) return;
    std::fprintf(stderr, "JsonTracer IO failure (further errors suppressed): %s\n", what.c_str());
}

std::string JsonTracer::bounded(std::string text) const {
    if (text.size() <= max_text_bytes_) return text;
    const std::size_t total = text.size();
    std::size_t cut = max_text_bytes_;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    text.resize(cut);
    text += "\n... [trace cut at " + std::to_string(cut) + " of " + std::to_string(total) + " bytes]";
    return text;
}

core::Json JsonTracer::bounded_json(const core::Json& arguments) const {
    core::Json redacted = redact_json(arguments);
    const std::string text = core::json::write_sorted(redacted);
    if (text.size() <= max_text_bytes_) return redacted;
    return core::Json(bounded(text));  // too long to keep as a value: its text, cut
}

void JsonTracer::trace_delta(const std::string& text, const char* kind, std::size_t& traced,
                             std::size_t& omitted_bytes, std::size_t& omitted_deltas) {
    {
        std::lock_guard lock(delta_mutex_);
        if (traced >= max_text_bytes_) {
            omitted_bytes += text.size();
            ++omitted_deltas;
            return;
        }
        traced += text.size();
    }
    write_line({{"chars", text.size()}, {"text", bounded(redact_text(text))}}, kind);
}

void JsonTracer::report_omitted_deltas() {
    std::size_t text_bytes = 0, text_deltas = 0, reasoning_bytes = 0, reasoning_deltas = 0;
    {
        std::lock_guard lock(delta_mutex_);
        text_bytes = std::exchange(text_omitted_bytes_, 0);
        text_deltas = std::exchange(text_omitted_deltas_, 0);
        reasoning_bytes = std::exchange(reasoning_omitted_bytes_, 0);
        reasoning_deltas = std::exchange(reasoning_omitted_deltas_, 0);
    }
    if (text_deltas + reasoning_deltas == 0) return;
    write_line({{"text_chars", text_bytes},
                {"text_deltas", text_deltas},
                {"reasoning_chars", reasoning_bytes},
                {"reasoning_deltas", reasoning_deltas},
                {"bound", max_text_bytes_}},
               "deltas_omitted");
}

void JsonTracer::write_line(core::Json line, const char* kind) {
    const auto since_epoch = clock_.system_now().time_since_epoch();
    const auto ms = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    line["schema"] = 1;
    line["ts_ms"] = static_cast<std::uint64_t>(ms);
    line["kind"] = kind;
    std::string buffer;
    buffer.reserve(128);
    buffer = core::json::write_sorted(line);
    buffer.push_back('\n');

    std::lock_guard lock(file_mutex_);
    std::size_t written = 0;
    while (written < buffer.size()) {
        ssize_t n = ::write(fd_, buffer.data() + written, buffer.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report_failure("write: " + system_error_text(n < 0 ? errno : EIO));
        written += static_cast<std::size_t>(n);
    }
}

core::Result<void> JsonTracer::on_run_start(const RunId& run_id, std::span<const Message> messages,
                                            const RunOptions& options) {
    write_line({{"run_id", run_id.to_string()},
                {"messages", messages.size()},
                {"max_iterations", options.max_iterations},
                {"max_tokens", options.max_tokens}},
               "run_started");
    return {};
}

void JsonTracer::before_model_request(const RunId& run_id, const StepId& step_id, ModelRequest& request) {
    write_line({{"run_id", run_id.to_string()},
                {"step_id", step_id.to_string()},
                {"messages", request.messages.size()},
                {"tools", request.tools ? request.tools->size() : 0},
                {"max_tokens", request.max_tokens}},
               "chat_request");
}

void JsonTracer::on_event(const AgentChunk& chunk) {
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, chunk::StepStarted>) {
                write_line({{"run_id", c.run_id.to_string()},
                            {"step_id", c.step_id.to_string()},
                            {"iteration", c.iteration}},
                           "step_started");
            } else if constexpr (std::is_same_v<C, chunk::TextDelta>) {
                trace_delta(c.text, "text_delta", text_traced_, text_omitted_bytes_, text_omitted_deltas_);
            } else if constexpr (std::is_same_v<C, chunk::ReasoningDelta>) {
                trace_delta(c.text, "reasoning_delta", reasoning_traced_, reasoning_omitted_bytes_,
                            reasoning_omitted_deltas_);
            } else if constexpr (std::is_same_v<C, chunk::ReasoningFinished>) {
                write_line({{"has_signature", c.signature.has_value()}}, "reasoning_finished");
            } else if constexpr (std::is_same_v<C, chunk::RedactedReasoning>) {
                write_line({{"bytes", c.data.size()}}, "redacted_reasoning");
            } else if constexpr (std::is_same_v<C, chunk::ToolCallStarted>) {
                write_line({{"call_id", c.call_id}, {"name", c.name}}, "tool_call_started");
            } else if constexpr (std::is_same_v<C, chunk::ToolCallFinished>) {
                write_line({{"call_id", c.call_id}, {"name", c.name}, {"args", bounded_json(c.arguments)}},
                           "tool_call_finished");
            } else if constexpr (std::is_same_v<C, chunk::TurnFinished>) {
                report_omitted_deltas();
                write_line({{"reason", reason_object(c.stop_reason)},
                            {"usage", usage_object(c.usage)},
                            {"service_tier", c.service_tier ? core::Json(*c.service_tier) : core::Json(nullptr)}},
                           "turn_finished");
            } else if constexpr (std::is_same_v<C, chunk::ToolResult>) {
                write_line({{"run_id", c.run_id.to_string()},
                            {"step_id", c.step_id.to_string()},
                            {"call_id", c.call_id},
                            {"outcome", outcome(c.output)},
                            {"body", bounded(redact_text(join_tool_result_text(c.output.content)))}},
                           "tool_result");
            } else if constexpr (std::is_same_v<C, chunk::StepFinished>) {
                write_line({{"run_id", c.run_id.to_string()},
                            {"step_id", c.step_id.to_string()},
                            {"iteration", c.iteration},
                            {"new_messages", c.new_messages ? c.new_messages->size() : 0}},
                           "step_finished");
            } else if constexpr (std::is_same_v<C, chunk::HistoryCompacted>) {
                write_line({{"run_id", c.run_id.to_string()},
                            {"before", c.before},
                            {"after", c.after},
                            {"strategy", c.strategy}},
                           "history_compacted");
            }
        },
        chunk);
}

void JsonTracer::on_run_finish(const RunId& run_id, const StopReason& reason, const RunUsage& usage,
                               std::span<const Message> new_messages) {
    report_omitted_deltas();
    write_line({{"run_id", run_id.to_string()},
                {"reason", reason_object(reason)},
                {"usage", usage_object(usage)},
                {"new_messages", new_messages.size()}},
               "run_finished");
}

void JsonTracer::on_run_error(const RunId& run_id, const AgentError& error) {
    report_omitted_deltas();
    write_line({{"run_id", run_id.to_string()}, {"error", bounded(redact_text(error.display()))}}, "run_error");
}

ToolDecision JsonTracer::before_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                                          const core::Json& arguments) {
    write_line({{"run_id", run_id.to_string()},
                {"step_id", step_id.to_string()},
                {"name", name},
                {"args", bounded_json(arguments)}},
               "before_tool_call");
    return ToolDecision::allow();
}

void JsonTracer::after_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                                 const core::Json& arguments, const ToolOutput& output) {
    write_line({{"run_id", run_id.to_string()},
                {"step_id", step_id.to_string()},
                {"name", name},
                {"outcome", outcome(output)},
                {"args", bounded_json(arguments)},
                {"result", bounded(redact_text(join_tool_result_text(output.content)))}},
               "after_tool_call");
}

}  // namespace orvane
