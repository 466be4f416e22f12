// CancellationToken: the one way work is told to stop. A token is a cheap, copyable handle on shared state; copies
// see the same cancellation. Tokens form a tree: `child()` is cancelled whenever its parent is, never the other
// way round. Blocking calls across the code base take a token and wake when it is cancelled.
//
// Thread-safety: every member may be called from any thread at any time. Callbacks registered with `on_cancel` run
// exactly once, on the thread that cancels (or at once on the registering thread when the token is already
// cancelled), outside any internal lock, so they may touch the token again. Destroying a CancelRegistration while
// its callback runs on another thread waits for that callback to finish, so whatever the callback captured stays
// valid; destroying it from inside its own callback does not wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/concurrency/deadline.h"

namespace core {

namespace detail {
class CancelState;
}

// Keeps an `on_cancel` callback registered; unregisters it when destroyed or reset. Move-only.
class [[nodiscard]] CancelRegistration {
public:
    CancelRegistration() = default;
    ~CancelRegistration();
    CancelRegistration(CancelRegistration&& other) noexcept;
    CancelRegistration& operator=(CancelRegistration&& other) noexcept;
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;

    // Unregisters now (waiting for a callback running on another thread, as the destructor does).
    void reset();

private:
    friend class CancellationToken;
    CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id);

    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
};

class CancellationToken {
public:
    // A new root token, not cancelled.
    CancellationToken();
    // Copies share the state. There is deliberately no move: a moved-from token would be an empty handle.
    CancellationToken(const CancellationToken&) = default;
    CancellationToken& operator=(const CancellationToken&) = default;

    // A token that can never be cancelled (`cancel()` on it does nothing); for callers with nothing to cancel.
    static CancellationToken never();

    // A new token cancelled when this one is (at once if this one already is).
    CancellationToken child() const;

    // Cancels this token and all its descendants; runs their callbacks. Idempotent.
    void cancel() const;
    bool is_cancelled() const;

    // Registers `callback` (which must not throw) to run once when the token is cancelled; runs it at once, on this thread, when the
    // token is already cancelled (the returned registration is then empty).
    CancelRegistration on_cancel(std::function<void()> callback) const;

    // Block until the token is cancelled or the time is up; true when cancelled.
    bool wait_until(SteadyTime deadline) const;
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> duration) const {
        return wait_until(deadline_in(duration));
    }

    // True when both handles share the same state.
    bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

private:
    explicit CancellationToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::CancelState> state_;
};

}  // namespace core
