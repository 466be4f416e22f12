/*
 * Builds one chat request from an instruction, a prompt and an image, sends it and reduces the
 * reply to plain text. The image travels inside the request as a URL string, which data_url makes
 * from raw bytes.
 */
#include "documents/vision_client.h"

#include "core/codec/base64.h"

namespace lumora::documents {

// The bytes "abc" with the type image/png give data:image/png;base64,YWJj.
std::string data_url(std::string_view media_type, std::string_view bytes) {
    std::string url = "data:";
    url += media_type;
    url += ";base64,";
    url += core::base64_encode(bytes);
    return url;
}

core::Result<std::string> ask_vision(const VisionClient& client, std::string_view instruction,
                                     std::string_view prompt, std::string image_url,
                                     const core::CancellationToken& token) {
    using namespace llm::api;
    ChatRequest request;
    request.model = client.model;
    request.messages.push_back(ChatMessage{.role = "system", .content = MessageContent{std::string(instruction)}});
    std::vector<ContentPart> parts;
    parts.push_back(ContentPart::text(std::string(prompt)));
    parts.push_back(ContentPart::image(std::move(image_url), "high"));
    request.messages.push_back(ChatMessage{.role = "user", .content = MessageContent{std::move(parts)}});
    request.temperature = 0.1F;
    request.max_completion_tokens = 4000;
    // client.api must be set, as it is dereferenced untested; a failed request returns from here
    // with its error.
    auto response = TRY(llm::chat_completion(*client.api, request, token));
    // No choice or no content yields an empty string and not an error, so the caller decides what
    // that means.
    if (response.choices.empty() || !response.choices.front().message.content) return std::string();
    const auto& content = response.choices.front().message.content->value;
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    std::string joined;
    for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
        if (const auto* text = std::get_if<TextPart>(&part.value)) {
            // The space goes only between texts, so "a" and "b" become "a b"; parts of other kinds
            // are skipped.
            if (!joined.empty()) joined += ' ';
            joined += text->text;
        }
    }
    return joined;
}

}  // namespace lumora::documents
