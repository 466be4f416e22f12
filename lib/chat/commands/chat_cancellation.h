// ChatCancellationRegistry: the turn running on each chat thread, with its cancellation token, so `cancel_chat` can
// stop it and a second turn of the same thread is refused while the first still runs (two turns would interleave
// their rows). A turn registers its own root token and keeps the returned guard for its whole life; the entry
// stays, cancelled or not, until the guard is dropped, so a cancelled turn that is still storing its partial
// answer keeps the thread busy.
//
// At the program's end `cancel_all` stops every turn and every turn registered later; `wait_idle` then waits, within
// a bound, for the cancelled turns to store what they have and drop their guards.
//
// Thread-safety: one mutex guards the map, held for one insertion or removal (and, in `cancel`, the cancel and its
// log line: lock order registry, then logger). Nothing waits while holding it, except `wait_idle` on its own
// condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/concurrency/cancellation_token.h"

namespace lumora::chat {

class ChatCancellationRegistry;

// Removes its thread's entry (when it is still its own token) when destroyed; never cancels.
class ChatCancellationGuard {
public:
    ChatCancellationGuard(std::shared_ptr<ChatCancellationRegistry> registry, std::int64_t thread_id,
                          core::CancellationToken token);
    ~ChatCancellationGuard();
    ChatCancellationGuard(ChatCancellationGuard&& other) noexcept = default;  // the moved-from guard removes nothing
    ChatCancellationGuard(const ChatCancellationGuard&) = delete;
    ChatCancellationGuard& operator=(const ChatCancellationGuard&) = delete;

private:
    std::shared_ptr<ChatCancellationRegistry> registry_;
    std::int64_t thread_id_;
    core::CancellationToken token_;
};

class ChatCancellationRegistry : public std::enable_shared_from_this<ChatCancellationRegistry> {
public:
    // Puts `token` under the thread; nullopt (nothing changes) when a turn of the thread is registered already.
    std::optional<ChatCancellationGuard> try_register_turn(std::int64_t thread_id, core::CancellationToken token);
    // Cancels the thread's turn, logging "Cancelled chat generation for thread {}"; false (nothing logged) when the
    // thread has no running turn or its turn was cancelled already.
    bool cancel(std::int64_t thread_id);
    // True while a turn of the thread holds its guard.
    bool contains(std::int64_t thread_id) const;
    // Cancels every running turn, and every turn registered from now on as it registers; returns how many were
    // running.
    std::size_t cancel_all();
    // Waits until no turn holds its guard, or until `deadline`; true when none does.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) const;

private:
    friend class ChatCancellationGuard;
    void release(std::int64_t thread_id, const core::CancellationToken& token);

    struct Entry {
        core::CancellationToken token;
        bool cancelled = false;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    std::unordered_map<std::int64_t, Entry> turns_;
    bool closed_ = false;
};

}  // namespace lumora::chat
