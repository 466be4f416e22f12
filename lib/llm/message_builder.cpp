#include "llm/message_builder.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::llm {

api::ChatMessage build_chat_message(const LlmMessage& message, bool reasoning) {
    api::ChatMessage out;
    if (message.tool_calls && message.content.empty()) {
        out.content.reset();
    } else if (!message.content_parts) {
        out.content = api::MessageContent{message.content};
    } else {
        std::vector<api::ContentPart> parts;
        parts.reserve(message.content_parts->size() + 1);
        parts.push_back(api::ContentPart::text(message.content));
        parts.insert(parts.end(), message.content_parts->begin(), message.content_parts->end());
        out.content = api::MessageContent{std::move(parts)};
        log::info("azure_llm_client",
                  fmt::format("Building multimodal message: role={}, text_len={}, image_parts={}, total_parts={}",
                              message.role, message.content.size(), message.content_parts->size(),
                              message.content_parts->size() + 1));
    }
    out.role = reasoning && message.role == "system" ? std::string("developer") : message.role;
    out.name = message.name;
    out.tool_calls = message.tool_calls;
    out.tool_call_id = message.tool_call_id;
    return out;
}

}  // namespace lumora::llm
