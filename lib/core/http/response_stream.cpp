/*
 * Forwards an answer's metadata from the transfer it owns and remembers how the body finished, so
 * a finished transfer is not asked for more.
 */
#include "core/http/response_stream.h"

#include "core/http/transfer.h"

namespace core::http {

ResponseStream::ResponseStream(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const { return transfer_->status(); }

const std::string& ResponseStream::reason() const { return transfer_->reason(); }

const Headers& ResponseStream::headers() const { return transfer_->headers(); }

bool ResponseStream::body_truncated() const { return transfer_->body_truncated(); }

core::Result<std::optional<std::string>> ResponseStream::next(const CancellationToken& token) {
    if (error_) return std::unexpected(*error_);
    if (ended_) return std::optional<std::string>();
    auto chunk = transfer_->next_chunk(token);
    if (!chunk) {
        // Kept so that later calls repeat this error.
        error_ = chunk.error().to_error();
        return std::unexpected(*error_);
    }
    // An empty optional marks the end; it must be tested before the move below.
    if (!*chunk) ended_ = true;
    return std::move(*chunk);
}

}  // namespace core::http
