// AzureLlmClient: the model client of every provider that speaks Chat Completions (Azure OpenAI, OpenAI, Ollama,
// LM Studio, vLLM, custom endpoints and the back-end relay), whatever its name says. It turns an `LlmRequest`
// into the wire request, sends it over its shared connection and reads the answer whole (`chat`) or as events
// (`chat_stream`). It never retries.
//
// `model_name` answers the model the requests name (for an Azure entry, its deployment).
//
// Thread-safety: immutable; calls may run at once.
#pragma once

#include <memory>
#include <string>

#include "llm/chat_completions_api.h"
#include "llm/llm_client.h"

namespace lumora::llm {

class AzureLlmClient final : public LlmClient {
public:
    AzureLlmClient(std::shared_ptr<const ChatCompletionsApi> api, std::string model);

    core::Result<LlmResponse> chat(LlmRequest request, const core::CancellationToken& token) override;
    core::Result<std::unique_ptr<LlmEventStream>> chat_stream(LlmRequest request,
                                                              const core::CancellationToken& token) override;
    bool is_ready() const override { return true; }
    std::string model_name() const override;

    const std::string& model() const { return model_; }
    const std::shared_ptr<const ChatCompletionsApi>& api() const { return api_; }

    // The wire requests the two calls send (exposed for tests and benchmarks).
    api::ChatRequest one_shot_request(const LlmRequest& request) const;
    api::ChatRequest streamed_request(const LlmRequest& request) const;

private:
    std::shared_ptr<const ChatCompletionsApi> api_;
    std::string model_;
};

}  // namespace lumora::llm
