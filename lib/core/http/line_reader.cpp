#include "core/http/line_reader.h"

namespace core::http {

LineReader::LineReader(std::unique_ptr<core::Stream<std::string>> source) : source_(std::move(source)) {}

core::Result<std::optional<std::string>> LineReader::next(const CancellationToken& token) {
    while (next_ready_ == ready_.size()) {
        if (source_ended_) return std::optional<std::string>();
        ready_.clear();
        next_ready_ = 0;
        auto chunk = source_->next(token);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (*chunk) {
            parser_.feed(**chunk, ready_);
        } else {
            source_ended_ = true;
            parser_.finish(ready_);
        }
    }
    return std::optional<std::string>(std::move(ready_[next_ready_++]));
}

}  // namespace core::http
