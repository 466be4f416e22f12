// ResponseStream: an HTTP answer whose status and headers have arrived and whose body is pulled in chunks of bytes
// as they come off the network. The transfer advances only inside `next`, on the caller's thread; destroying the
// stream aborts the transfer and closes its connection.
//
// `next` gives the bytes received since the previous call (chunk boundaries are wherever the network put them),
// std::nullopt at the end of the body, or an error: HttpErrorKind::Body when the body broke off,
// HttpErrorKind::Timeout for the idle or total time-out, ConcurrencyError::Cancelled when the token was cancelled.
// After the end or an error every further call gives the same again.
//
// Thread-safety: one consumer at a time; the token may be cancelled from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/stream.h"
#include "core/http/headers.h"

namespace core::http {

namespace detail {
class Transfer;
}

class ResponseStream final : public core::Stream<std::string> {
public:
    explicit ResponseStream(std::unique_ptr<detail::Transfer> transfer);
    ~ResponseStream() override;
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;

    int status() const;
    const std::string& reason() const;
    const Headers& headers() const;
    bool is_success() const { return status() >= 200 && status() < 300; }
    // True once the body of an answer outside 2xx ended early at ClientOptions::max_error_body_bytes.
    bool body_truncated() const;

    core::Result<std::optional<std::string>> next(const CancellationToken& token) override;

private:
    std::unique_ptr<detail::Transfer> transfer_;
    std::optional<core::Error> error_;
    bool ended_ = false;
};

}  // namespace core::http
