// ChatCancellationRegistry: the cancellation token of the turn running on each chat thread, so `cancel_chat` can
// stop it. A turn registers its own root token and keeps the returned guard for its whole life; dropping the guard
// removes the entry again — only when the entry still holds that turn's token, so a turn that ends first never
// takes away the entry of a later turn of the same thread, which then stays cancellable.
//
// Thread-safety: one mutex guards the map, held for one insertion or removal (and, in `cancel`, the cancel and its
// log line: lock order registry, then logger). Nothing waits while holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
    // Puts `token` under the thread, replacing (not cancelling) an earlier turn's token.
    ChatCancellationGuard register_turn(std::int64_t thread_id, core::CancellationToken token);
    // Removes the thread's entry and cancels it, logging "Cancelled chat generation for thread {}"; false (nothing
    // logged) when the thread has no running turn.
    bool cancel(std::int64_t thread_id);
    bool contains(std::int64_t thread_id) const;

private:
    friend class ChatCancellationGuard;
    void release(std::int64_t thread_id, const core::CancellationToken& token);

    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, core::CancellationToken> tokens_;
};

}  // namespace lumora::chat
