// LlmClient: the interface of a chat model client, held as a shared handle (the active client of the application
// is replaced whole, never changed). Implementations: the Chat Completions client (`AzureLlmClient`), the
// Anthropic Messages client and the placeholder installed before sign-in.
//
// Both calls take a CancellationToken: cancelling it ends the call, or a stream's `next`, at once with a
// Cancelled error, also while the peer is silent. Dropping a stream aborts its transfer.
//
// Thread-safety: clients are immutable after construction; any number of calls may run at once. A stream has one
// consumer at a time and may move between threads.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/stream.h"
#include "core/error.h"
#include "llm/llm_records.h"

namespace lumora::llm {

using LlmEventStream = core::Stream<LlmStreamEvent>;

class LlmClient {
public:
    virtual ~LlmClient() = default;

    // One answer, read whole.
    virtual core::Result<LlmResponse> chat(LlmRequest request, const core::CancellationToken& token) = 0;
    // Returns once the answer's head arrived with a success status; the events are pulled from the stream.
    virtual core::Result<std::unique_ptr<LlmEventStream>> chat_stream(LlmRequest request,
                                                                      const core::CancellationToken& token) = 0;
    virtual bool is_ready() const = 0;
    // The model that answers.
    virtual std::string model_name() const = 0;
};

}  // namespace lumora::llm
