#include "state/app_state.h"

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

}  // namespace lumora::app
