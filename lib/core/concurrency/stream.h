// Stream<T>: a pulled sequence of items (an HTTP body, model output, rows). The consumer calls `next` on its own
// thread; the producer does its work inside `next`. Destroying a stream aborts whatever feeds it (the transfer,
// the child process), so dropping a stream is how a consumer stops early.
//
// Thread-safety: a stream is used by one consumer at a time; `next` may block and wakes when `token` is cancelled.
#pragma once

#include <optional>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace core {

template <class T>
class Stream {
public:
    virtual ~Stream() = default;

    // The next item, std::nullopt at the end, or an error (a Cancelled error when `token` was cancelled).
    virtual Result<std::optional<T>> next(const CancellationToken& token) = 0;
};

}  // namespace core
