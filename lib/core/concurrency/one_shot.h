// OneShot<T>: hands exactly one value from one thread to another (a reply, a user's answer, a result).
//   auto [sender, receiver] = core::OneShot<Answer>::create();
// The receiver sees ConcurrencyError::SenderDropped when the sender is destroyed without sending, so a waiter is
// never left hanging by a producer that gave up. Sending after the receiver is gone fails with Closed.
//
// Thread-safety: each end is move-only and used by one thread at a time; the two ends may be on different threads.
#pragma once

#include <condition_variable>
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
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
        bool taken = false;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { release(); }

        // Delivers `value`; the sender is spent afterwards. Closed when the receiver is gone or it was spent.
        Result<void> send(T value) {
            if (!state_) return fail(make_error(ConcurrencyError::Closed, "one-shot sender already used"));
            auto state = std::move(state_);
            std::lock_guard lock(state->mutex);
            state->sender_gone = true;
            if (state->receiver_gone) return fail(make_error(ConcurrencyError::Closed, "receiver dropped"));
            state->value.emplace(std::move(value));
            state->ready.notify_all();
            return {};
        }

        // True when the receiver is gone (the work can stop early).
        bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_gone;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void release() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
            state_->ready.notify_all();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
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

        // The value; SenderDropped when the sender went away without sending; Cancelled / TimedOut when the wait
        // ends first (the value can still be received later); Closed once the value was taken.
        Result<T> recv(const CancellationToken& token = CancellationToken::never(),
                       SteadyTime deadline = no_deadline()) {
            if (!state_) return fail(make_error(ConcurrencyError::Closed));
            auto wake = detail::wake_on_cancel(token, state_->mutex, state_->ready);
            std::unique_lock lock(state_->mutex);
            auto outcome = detail::wait_with(lock, state_->ready, token, deadline,
                                             [&] { return state_->value.has_value() || state_->sender_gone; });
            if (outcome != detail::WaitOutcome::Ready) return fail(detail::wait_error(outcome));
            return take_locked();
        }

        // The value if it has arrived, nullopt while the sender may still send.
        Result<std::optional<T>> try_recv() {
            if (!state_) return fail(make_error(ConcurrencyError::Closed));
            std::lock_guard lock(state_->mutex);
            if (!state_->value && !state_->sender_gone) return std::optional<T>();
            auto value = take_locked();
            if (!value) return fail(std::move(value.error()));
            return std::optional<T>(std::move(*value));
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        Result<T> take_locked() {
            if (state_->taken) return fail(make_error(ConcurrencyError::Closed, "one-shot value already received"));
            if (!state_->value) return fail(make_error(ConcurrencyError::SenderDropped));
            state_->taken = true;
            T value = std::move(*state_->value);
            state_->value.reset();
            return value;
        }

        void release() {
            if (!state_) return;
            std::optional<T> dropped;  // destroyed after the lock is released
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_gone = true;
                dropped.swap(state_->value);
            }
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    struct Pair {
        Sender sender;
        Receiver receiver;
    };

    static Pair create() {
        auto state = std::make_shared<State>();
        return Pair{Sender(state), Receiver(state)};
    }
};

}  // namespace core
