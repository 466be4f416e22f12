// Speech-to-text: one recording sent whole to the speech service's short-audio recognition endpoint, and the
// recognised text read from its simple-format reply.
//
// Thread-safety: pure functions over their arguments; `transcribe` may run on any thread, several at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/voice_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace core::http {
class Client;
}

namespace lumora::speech {

// The two members of the service's reply that are read; each accepted under its service spelling or in snake case.
struct SttResponse {
    std::optional<std::string> display_text;        // "DisplayText" or "display_text"
    std::optional<std::string> recognition_status;  // "RecognitionStatus" or "recognition_status"
};

// Reads a reply. Fails (UnreadableReply, "error decoding response body", the reader's explanation as its cause)
// when the body is not one JSON object, when a member occurs twice under either spelling, or when one of them is
// neither a string nor null. Other members are skipped.
core::Result<SttResponse> parse_stt_response(std::string_view body);

// The recognised text of a reply: "Success" gives the display text unchanged, "NoMatch" the empty text; anything
// else fails: "Missing RecognitionStatus in STT response" without a status, "No text in STT response" for a
// success without text, "STT recognition failed: {status}" for any other status.
core::Result<std::string> recognised_text(const SttResponse& reply);

// POST {base}/speech/recognition/conversation/cognitiveservices/v1?language={stt_language, percent-encoded} with
// the subscription key, `content_type` and the user agent, body `audio`; base = `stt_url_template` with the
// settings' region (see regional_base_url). Answers the recognised text; a status outside 2xx fails with
// "Azure STT error {status}: {body}", a transport failure with the HTTP client's message.
core::Result<std::string> transcribe(const core::http::Client& client, const config::VoiceConfig& voice,
                                     std::string_view stt_url_template, std::string audio, std::string content_type,
                                     const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::speech
