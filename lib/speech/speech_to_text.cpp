/*
 * Sends one recording to the recognition endpoint in a single POST and turns the JSON answer into
 * text. `transcribe` builds the address and the request, then passes the body of a 2xx reply
 * through `parse_stt_response` and on to `recognised_text`. The parser judges only the shape of
 * the reply; what a status means is decided in the second step. Each step runs only on a good
 * result of the one before, and nothing is kept between calls.
 */
#include "speech/speech_to_text.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/http/client.h"
#include "core/json/reader.h"
#include "speech/speech_service.h"

namespace lumora::speech {

namespace {

// A reply holds a handful of members; anything far larger is not the service's simple format.
constexpr std::size_t kSttMaxValues = 10'000;

// The outer message is the same whatever is wrong with the body; the particular reason is kept one
// level down, as the cause.
core::Error stt_unreadable(std::string why) {
    return core::Error(SpeechError::UnreadableReply, "error decoding response body").with_cause(core::Error(std::move(why)));
}

// The member read under either of its two keys; fails when both keys are present or the value is not text/null.
core::Result<std::optional<std::string>> stt_member(const core::Json& object, std::array<std::string_view, 2> keys) {
    // Points into `object`, and a null member counts as present too: {"DisplayText": null,
    // "display_text": "b"} sets it at the first key and fails as a duplicate at the second.
    const core::Json* found = nullptr;
    for (std::string_view key : keys) {
        auto it = object.find(std::string(key));
        if (it == object.end()) continue;
        if (found != nullptr) return core::fail(stt_unreadable(fmt::format("duplicate field `{}`", key)));
        found = &*it;
    }
    // An absent member and a null one give the same empty optional, so `recognised_text` treats
    // both as missing.
    if (found == nullptr || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return core::fail(stt_unreadable(fmt::format("invalid type for `{}`, expected a string", keys[0])));
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

core::Result<SttResponse> parse_stt_response(std::string_view body) {
    auto tree = core::json::parse_value_strict(body, kSttMaxValues);
    if (!tree) return core::fail(stt_unreadable(tree.error().message()));
    if (!tree->is_object()) return core::fail(stt_unreadable("expected a JSON object"));
    SttResponse reply;
    reply.display_text = TRY(stt_member(*tree, {"DisplayText", "display_text"}));
    reply.recognition_status = TRY(stt_member(*tree, {"RecognitionStatus", "recognition_status"}));
    return reply;
}

core::Result<std::string> recognised_text(const SttResponse& reply) {
    // The status is looked at before the text, so a reply with a display text but no status still
    // fails.
    if (!reply.recognition_status) {
        return core::fail(SpeechError::MissingStatus, "Missing RecognitionStatus in STT response");
    }
    const std::string& status = *reply.recognition_status;
    // The comparison is exact: "success" in lower case would end as RecognitionFailed.
    if (status == "Success") {
        // Only an absent or null text fails here; an empty string is present and is returned as
        // the empty text.
        if (!reply.display_text) return core::fail(SpeechError::NoText, "No text in STT response");
        return *reply.display_text;
    }
    if (status == "NoMatch") return std::string();
    return core::fail(SpeechError::RecognitionFailed, fmt::format("STT recognition failed: {}", status));
}

core::Result<std::string> transcribe(const core::http::Client& client, const config::VoiceConfig& voice,
                                     std::string_view stt_url_template, std::string audio, std::string content_type,
                                     const core::CancellationToken& token) {
    // Comes first because a bad region has to end the call before the key is put into a request.
    const std::string base = TRY(regional_base_url(stt_url_template, voice.speech_region));
    core::http::Request request;
    request.method = "POST";
    // "en-US" passes unchanged, while "a&b" becomes "a%26b" and so cannot begin a second query
    // parameter.
    request.url = fmt::format("{}/speech/recognition/conversation/cognitiveservices/v1?language={}", base,
                              percent_encode_query_value(voice.stt_language));
    request.headers.add("Ocp-Apim-Subscription-Key", voice.speech_key);
    request.headers.add("Content-Type", std::move(content_type));
    request.headers.add("User-Agent", std::string(speech_user_agent));
    request.body = std::move(audio);

    auto response = client.send(request, token);
    if (!response) return core::fail(core::Error(SpeechError::Transport, response.error().message));
    // Decided before parsing, since the body of an error reply need not have the simple format; it
    // goes into the message as received.
    if (!response->is_success()) {
        return core::fail(SpeechError::ServiceStatus,
                          fmt::format("Azure STT error {}: {}", status_text(response->status), response->body));
    }
    const SttResponse reply = TRY(parse_stt_response(response->body));
    return recognised_text(reply);
}

}  // namespace lumora::speech
