/*
 * Pulls chunks from the source only when all parsed lines are handed out, then serves the new
 * batch one by one.
 */
#include "core/http/line_reader.h"

namespace core::http {

LineReader::LineReader(std::unique_ptr<core::Stream<std::string>> source, std::size_t max_line_bytes)
    : source_(std::move(source)), parser_(max_line_bytes) {}

core::Result<std::optional<std::string>> LineReader::next(const CancellationToken& token) {
    // Loops because a chunk may complete no line.
    while (next_ready_ == ready_.size()) {
        if (error_) return std::unexpected(*error_);
        if (source_ended_) return std::optional<std::string>();
        ready_.clear();
        next_ready_ = 0;
        auto chunk = source_->next(token);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (*chunk) {
            // Held back, since ready_ may contain lines completed before the overlong one; they
            // are returned first.
            if (auto fed = parser_.feed(**chunk, ready_); !fed) error_ = std::move(fed.error());
        } else {
            source_ended_ = true;
            parser_.finish(ready_);
        }
    }
    return std::optional<std::string>(std::move(ready_[next_ready_++]));
}

}  // namespace core::http
