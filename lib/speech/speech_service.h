// The cloud speech service as both speech requests reach it: the errors of this area, the regional address built
// from the voice settings, and the HTTP client settings every request uses.
//
// The region becomes part of a host name, so it is checked first: a region such as "evil.example/x#" would
// otherwise send the subscription key to another host. Every request has a time-out, so a service that stops
// answering cannot hold a command (and the voice view waiting on it) for ever.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/client_options.h"

namespace lumora::speech {

enum class SpeechError {
    InvalidRegion,      // "Invalid speech region: {}"
    InvalidAudio,       // "Failed to decode audio base64: {}"
    ServiceStatus,      // "Azure STT error {}: {}" / "Azure TTS error {}: {}"
    UnreadableReply,    // "error decoding response body"
    MissingStatus,      // "Missing RecognitionStatus in STT response"
    NoText,             // "No text in STT response"
    RecognitionFailed,  // "STT recognition failed: {}"
    KeyNotConfigured,   // "Voice speech key not configured"
    Transport,          // the HTTP client's message
};

// How long one speech request may take, body included.
inline constexpr std::chrono::milliseconds speech_request_timeout{60'000};

// Sent as User-Agent with every speech request.
inline constexpr std::string_view speech_user_agent = "Lumora";

// The settings of the client the speech requests go through.
core::http::ClientOptions speech_client_options(std::chrono::milliseconds request_timeout = speech_request_timeout);

// `url_template` with "{region}" replaced by `region`, which must be one or more of a-z and 0-9; any other region
// fails with "Invalid speech region: {}" before an address exists. A template without "{region}" is used as it is
// (after the same check). A trailing "/" of the template is dropped.
core::Result<std::string> regional_base_url(std::string_view url_template, std::string_view region);

// RFC 3986 percent-encoding: everything but unreserved characters (A-Z a-z 0-9 - . _ ~) becomes %XX.
std::string percent_encode_query_value(std::string_view text);

// "401 Unauthorized": the status with its standard reason phrase, or the number alone when it has none.
std::string status_text(int status);

}  // namespace lumora::speech
