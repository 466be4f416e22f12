// LlmAdapter: the agent loop's model over a model client. For every model attempt the engine hands it a
// ModelRequest; the adapter turns it into a Chat-Completions-shaped LlmRequest (system prompt, messages, tools,
// sampling, reasoning effort), opens the client's stream and turns the streamed LlmStreamEvent items into the
// engine's AgentChunk items: text and reasoning deltas as they arrive, tool calls announced, grown and finished,
// and one closing TurnFinished with the stop reason and the usage. A client failure becomes a ModelError that
// says whether a new attempt is worth it (`classify_model_error`).
//
// Thread-safety: an adapter is immutable; any number of runs may use one at once. A stream it returns belongs to
// one consumer.
#pragma once

#include <memory>
#include <string>

#include "llm/llm_client.h"
#include "orvane/run_types.h"

namespace lumora::llm {

class LlmAdapter final : public orvane::LanguageModel {
public:
    LlmAdapter(std::shared_ptr<LlmClient> client, std::string model_id)
        : client_(std::move(client)), model_id_(std::move(model_id)) {}

    // Converts the request (never fails), opens the client's stream and wraps it; a failed opening is classified.
    std::expected<std::unique_ptr<orvane::ModelStream>, orvane::ModelError> stream(
        orvane::ModelRequest request, const core::CancellationToken& token) override;

    const std::string& model_id() const { return model_id_; }

private:
    const std::shared_ptr<LlmClient> client_;
    const std::string model_id_;
};

// The LlmRequest for `request`: streamed, with `max_tokens` always set. Blocks the Chat Completions shape cannot
// carry (documents, file-id images) are skipped with a WARN line.
LlmRequest to_llm_request(const orvane::ModelRequest& request);

// The engine's view of a client's event stream: AgentChunk items ending in one TurnFinished, or one classified
// ModelError after which the stream ends.
std::unique_ptr<orvane::ModelStream> convert_llm_stream(std::unique_ptr<LlmEventStream> events);

// Transient (retry, perhaps after a wait) or Permanent, from the client's error: transport failures at time-out,
// connect or send, "RATE_LIMITED:{n}:…", "API error (500|502|503|504…", "Failed to read response text:" and an
// interrupted stream are transient; everything else is permanent. The error is kept as the source.
orvane::ModelError classify_model_error(core::Error error);

}  // namespace lumora::llm
