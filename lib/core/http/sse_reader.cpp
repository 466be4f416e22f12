/*
 * Pulls chunks from the source only when no parsed event is waiting, then hands events out one by
 * one.
 */
#include "core/http/sse_reader.h"

namespace core::http {

SseReader::SseReader(std::unique_ptr<core::Stream<std::string>> source, std::size_t max_event_bytes)
    : source_(std::move(source)), parser_(max_event_bytes) {}

core::Result<std::optional<SseEvent>> SseReader::next(const CancellationToken& token) {
    // Loops because a chunk may complete no event.
    while (next_ready_ == ready_.size()) {
        if (error_) return std::unexpected(*error_);
        ready_.clear();
        next_ready_ = 0;
        auto chunk = source_->next(token);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) return std::optional<SseEvent>();
        // Not returned at once: events parsed before the failure are handed out first.
        if (auto fed = parser_.feed(**chunk, ready_); !fed) error_ = std::move(fed.error());
    }
    return std::optional<SseEvent>(std::move(ready_[next_ready_++]));
}

}  // namespace core::http
