#include "llm/model_event_stream.h"

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "core/http/http_error.h"
#include "llm/llm_error.h"

namespace lumora::llm {

ModelEventStream::ModelEventStream(std::unique_ptr<core::Stream<std::string>> body, std::size_t max_line_bytes)
    : body_(std::move(body)), lines_(max_line_bytes) {}

core::Result<std::optional<LlmStreamEvent>> ModelEventStream::next(const core::CancellationToken& token) {
    while (true) {
        if (next_pending_ < pending_.size()) {
            auto& item = pending_[next_pending_++];
            if (auto* error = std::get_if<core::Error>(&item)) {
                core::Error last = std::move(*error);
                ended_ = true;
                pending_.clear();
                next_pending_ = 0;
                return std::unexpected(std::move(last));
            }
            return std::move(std::get<LlmStreamEvent>(item));
        }
        if (ended_) return std::nullopt;
        pending_.clear();
        next_pending_ = 0;
        auto block = body_->next(token);
        if (!block) {
            const auto& e = block.error();
            if (e.is(core::ConcurrencyError::Cancelled)) return std::unexpected(e);
            const bool transient = e.is(core::http::HttpErrorKind::Body) || e.is(core::http::HttpErrorKind::Timeout);
            pending_.emplace_back(
                make_error(transient ? LlmError::StreamInterrupted : LlmError::StreamError, e.message()).with_cause(e));
            continue;
        }
        if (!*block) {
            if (!finished())
                pending_.emplace_back(make_error(LlmError::StreamInterrupted,
                                                 "the answer ended before the model finished it"));
            ended_ = true;
            continue;
        }
        payloads_.clear();
        const bool within_limit = lines_.feed(**block, payloads_);
        for (const auto& payload : payloads_) convert(payload, pending_);
        // The lines before the long one still count; its error is the stream's last item.
        if (!within_limit) {
            pending_.emplace_back(make_error(LlmError::StreamError, "an event line is longer than the limit"));
            ended_ = true;
        }
    }
}

core::Error service_stream_error(std::string_view type, std::string_view message) {
    const bool transient = type.find("overloaded") != std::string_view::npos ||
                           type.find("server_error") != std::string_view::npos ||
                           type.find("api_error") != std::string_view::npos ||
                           type.find("rate_limit") != std::string_view::npos ||
                           type.find("timeout") != std::string_view::npos;
    return make_error(transient ? LlmError::StreamInterrupted : LlmError::StreamError,
                      fmt::format("{}: {}", type.empty() ? std::string_view("error") : type, message));
}

}  // namespace lumora::llm
