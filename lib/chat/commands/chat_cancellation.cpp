#include "chat/commands/chat_cancellation.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::chat {

ChatCancellationGuard::ChatCancellationGuard(std::shared_ptr<ChatCancellationRegistry> registry,
                                             std::int64_t thread_id, core::CancellationToken token)
    : registry_(std::move(registry)), thread_id_(thread_id), token_(std::move(token)) {}

ChatCancellationGuard::~ChatCancellationGuard() {
    if (registry_) registry_->release(thread_id_, token_);
}

std::optional<ChatCancellationGuard> ChatCancellationRegistry::try_register_turn(std::int64_t thread_id,
                                                                                  core::CancellationToken token) {
    {
        std::lock_guard lock(mutex_);
        if (!turns_.try_emplace(thread_id, Entry{token, closed_}).second) return std::nullopt;
        // The program is closing: the turn runs only to store itself as stopped.
        if (closed_) token.cancel();
    }
    return ChatCancellationGuard(shared_from_this(), thread_id, std::move(token));
}

bool ChatCancellationRegistry::cancel(std::int64_t thread_id) {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(thread_id);
    if (it == turns_.end() || it->second.cancelled) return false;
    it->second.cancelled = true;
    it->second.token.cancel();
    log::info("chat", fmt::format("Cancelled chat generation for thread {}", thread_id));
    return true;
}

bool ChatCancellationRegistry::contains(std::int64_t thread_id) const {
    std::lock_guard lock(mutex_);
    return turns_.contains(thread_id);
}

std::size_t ChatCancellationRegistry::cancel_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::size_t running = 0;
    for (auto& [thread_id, entry] : turns_) {
        ++running;
        if (entry.cancelled) continue;
        entry.cancelled = true;
        entry.token.cancel();
        log::info("chat", fmt::format("Cancelled chat generation for thread {} (closing)", thread_id));
    }
    return running;
}

bool ChatCancellationRegistry::wait_idle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return released_.wait_until(lock, deadline, [&] { return turns_.empty(); });
}

void ChatCancellationRegistry::release(std::int64_t thread_id, const core::CancellationToken& token) {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(thread_id);
    if (it != turns_.end() && it->second.token.same_as(token)) turns_.erase(it);
    released_.notify_all();
}

}  // namespace lumora::chat
