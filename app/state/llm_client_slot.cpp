#include "state/llm_client_slot.h"

#include "core/concurrency/cancellation_token.h"
#include "llm/llm_client.h"

namespace lumora::app {

std::shared_ptr<llm::LlmClient> LlmClientSlot::get() {
    auto read = lock_.acquire_read(core::CancellationToken::never());
    return client_;
}

std::shared_ptr<llm::LlmClient> LlmClientSlot::replace(std::shared_ptr<llm::LlmClient> client) {
    auto write = lock_.acquire_write(core::CancellationToken::never());
    std::swap(client_, client);
    return client;
}

void LlmClientSlot::install(std::shared_ptr<llm::LlmClient> client, core::Notify& client_ready) {
    replace(std::move(client)).reset();
    client_ready.notify_waiters();
}

}  // namespace lumora::app
