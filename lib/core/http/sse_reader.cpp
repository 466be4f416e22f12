#include "core/http/sse_reader.h"

namespace core::http {

SseReader::SseReader(std::unique_ptr<core::Stream<std::string>> source) : source_(std::move(source)) {}

core::Result<std::optional<SseEvent>> SseReader::next(const CancellationToken& token) {
    while (next_ready_ == ready_.size()) {
        ready_.clear();
        next_ready_ = 0;
        auto chunk = source_->next(token);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) return std::optional<SseEvent>();
        parser_.feed(**chunk, ready_);
    }
    return std::optional<SseEvent>(std::move(ready_[next_ready_++]));
}

}  // namespace core::http
