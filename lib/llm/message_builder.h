// Turns one model-client message into the Chat Completions wire message: the form of its content (absent, plain
// text, or a list of parts with the text first), the "developer" role that reasoning models take in place of
// "system", and the copied name, tool calls and tool-call id.
//
// Thread-safety: a pure function (it writes one log line for multimodal messages).
#pragma once

#include "llm/chat_wire.h"
#include "llm/llm_records.h"

namespace lumora::llm {

// `reasoning` is true exactly when the request carries a reasoning effort.
api::ChatMessage build_chat_message(const LlmMessage& message, bool reasoning);

}  // namespace lumora::llm
