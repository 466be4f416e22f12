// Model clients pointed at a ModelPeer: the Chat Completions client and the Anthropic Messages client as the
// application builds them, with a key, over the peer's loopback address. Header-only so that only test
// executables that link the model-client library pull it in.
//
// Thread-safety: the clients are immutable, like the real ones.
#pragma once

#include <memory>
#include <string>

#include "llm/anthropic_client.h"
#include "llm/azure_llm_client.h"
#include "llm/chat_completions_api.h"
#include "support/model_peer.h"

namespace testing_support {

inline std::shared_ptr<lumora::llm::LlmClient> chat_completions_client(const ModelPeer& peer,
                                                                      std::string model = "gpt-test") {
    using namespace lumora::llm;
    auto api = std::make_shared<const ChatCompletionsApi>(peer.url("/v1"), ChatAuth{ChatAuth::Bearer{"test-key"}},
                                                          std::nullopt);
    return std::make_shared<AzureLlmClient>(std::move(api), std::move(model));
}

inline std::shared_ptr<lumora::llm::LlmClient> anthropic_client(const ModelPeer& peer,
                                                               std::string model = "claude-test") {
    lumora::llm::AnthropicClientOptions options;
    options.base_url = peer.url("/v1");
    options.api_key = "test-key";
    options.model = std::move(model);
    return std::make_shared<lumora::llm::AnthropicClient>(std::move(options));
}

}  // namespace testing_support
