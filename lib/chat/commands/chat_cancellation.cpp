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

ChatCancellationGuard ChatCancellationRegistry::register_turn(std::int64_t thread_id, core::CancellationToken token) {
    {
        std::lock_guard lock(mutex_);
        tokens_.insert_or_assign(thread_id, token);
    }
    return ChatCancellationGuard(shared_from_this(), thread_id, std::move(token));
}

bool ChatCancellationRegistry::cancel(std::int64_t thread_id) {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(thread_id);
    if (it == tokens_.end()) return false;
    core::CancellationToken token = std::move(it->second);
    tokens_.erase(it);
    token.cancel();
    log::info("chat", fmt::format("Cancelled chat generation for thread {}", thread_id));
    return true;
}

bool ChatCancellationRegistry::contains(std::int64_t thread_id) const {
    std::lock_guard lock(mutex_);
    return tokens_.contains(thread_id);
}

void ChatCancellationRegistry::release(std::int64_t thread_id, const core::CancellationToken& token) {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(thread_id);
    if (it != tokens_.end() && it->second.same_as(token)) tokens_.erase(it);
}

}  // namespace lumora::chat
