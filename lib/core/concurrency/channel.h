// Multi-producer, single-consumer channels. `unbounded_channel<T>()` never blocks a sender; `bounded_channel<T>(n)`
// holds at most n items and makes `send` wait (cancellably) for room, while `try_send` fails with Full at once.
//
// Closing: the channel closes when the last Sender is destroyed or when either end calls `close()`. The receiver
// still gets every item sent before the close, then ConcurrencyError::Closed. Destroying the Receiver discards
// queued items and makes every later send fail with Closed, so producers notice nobody listens.
//
// Results: `recv` gives the item, or an error whose code is Closed (no item will ever come), Cancelled or
// TimedOut. A failed send drops the value.
//
// Thread-safety: Senders are copyable and may be used from any number of threads. The Receiver is move-only and
// is meant for one consuming thread; calling it from several threads is safe but gives no ordering between them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/deadline.h"
#include "core/concurrency/wait_support.h"

namespace core {

template <class T>
struct Channel;

namespace detail {

template <class T>
Channel<T> make_channel(std::size_t capacity);

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

    bool has_room() const { return capacity == 0 || items.size() < capacity; }

    // Caller holds `mutex`.
    void close_locked() {
        closed = true;
        readable.notify_all();
        writable.notify_all();
    }

    const std::size_t capacity;  // 0: unbounded
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> items;
    std::size_t senders = 1;
    bool closed = false;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { add_sender(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            add_sender();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value`. On a bounded channel, waits for room until `token` is cancelled or `deadline` passes.
    Result<void> send(T value, const CancellationToken& token = CancellationToken::never(),
                      SteadyTime deadline = no_deadline()) const {
        if (!state_) return fail(make_error(ConcurrencyError::Closed));
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
            if (state_->has_room()) return push_locked(std::move(value));
        }
        auto wake = detail::wake_on_cancel(token, state_->mutex, state_->writable);
        std::unique_lock lock(state_->mutex);
        auto outcome = detail::wait_with(lock, state_->writable, token, deadline,
                                         [&] { return state_->closed || state_->has_room(); });
        if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
        if (outcome != detail::WaitOutcome::Ready) return fail(detail::wait_error(outcome));
        return push_locked(std::move(value));
    }

    // Queues `value` only if there is room now (Full otherwise).
    Result<void> try_send(T value) const {
        if (!state_) return fail(make_error(ConcurrencyError::Closed));
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
        if (!state_->has_room()) return fail(make_error(ConcurrencyError::Full));
        return push_locked(std::move(value));
    }

    // Closes the channel for every sender; the receiver still drains what is queued.
    void close() const {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->close_locked();
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

private:
    template <class U>
    friend Channel<U> detail::make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Caller holds the mutex and checked there is room.
    Result<void> push_locked(T&& value) const {
        state_->items.push_back(std::move(value));
        state_->readable.notify_one();
        return {};
    }

    void add_sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->close_locked();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next item; Closed once the channel is closed and drained; Cancelled / TimedOut when the wait ends first.
    Result<T> recv(const CancellationToken& token = CancellationToken::never(), SteadyTime deadline = no_deadline()) {
        if (!state_) return fail(make_error(ConcurrencyError::Closed));
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->items.empty()) return pop_locked();
            if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
        }
        auto wake = detail::wake_on_cancel(token, state_->mutex, state_->readable);
        std::unique_lock lock(state_->mutex);
        auto outcome = detail::wait_with(lock, state_->readable, token, deadline,
                                         [&] { return !state_->items.empty() || state_->closed; });
        if (!state_->items.empty()) return pop_locked();
        if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
        return fail(detail::wait_error(outcome));
    }

    // An item if one is queued, nullopt if none is (and the channel is open), Closed once closed and drained.
    Result<std::optional<T>> try_recv() {
        if (!state_) return fail(make_error(ConcurrencyError::Closed));
        std::lock_guard lock(state_->mutex);
        if (!state_->items.empty()) return std::optional<T>(pop_locked().value());
        if (state_->closed) return fail(make_error(ConcurrencyError::Closed));
        return std::optional<T>();
    }

    // Stops accepting items; those already queued can still be received.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->close_locked();
    }

private:
    template <class U>
    friend Channel<U> detail::make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    Result<T> pop_locked() {
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        state_->writable.notify_one();
        return value;
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed after the lock is released
        {
            std::lock_guard lock(state_->mutex);
            state_->close_locked();
            dropped.swap(state_->items);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

namespace detail {
template <class T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>(capacity);
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}
}  // namespace detail

template <class T>
Channel<T> unbounded_channel() {
    return detail::make_channel<T>(0);
}

// A capacity of 0 is taken as 1.
template <class T>
Channel<T> bounded_channel(std::size_t capacity) {
    return detail::make_channel<T>(std::max<std::size_t>(1, capacity));
}

}  // namespace core
