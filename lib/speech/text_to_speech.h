// Text-to-speech: a text cut into pieces of at most 4000 bytes, each spoken through the speech service from a
// five-line synthesis document with the voice, language and speed of the settings, and the MP3 replies joined.
//
// Thread-safety: pure functions over their arguments; `synthesize` may run on any thread, several at once (the
// chunks of one call are requested one after another).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/voice_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace core::http {
class Client;
}

namespace lumora::speech {

// Longest piece of text (in UTF-8 bytes, before escaping) one request carries.
inline constexpr std::size_t tts_chunk_bytes = 4000;
inline constexpr std::string_view tts_output_format = "audio-16khz-128kbitrate-mono-mp3";
inline constexpr std::string_view ssml_namespace = "http://www.w3.org/2001/10/synthesis";

// The pieces of `text`: a text of at most 4000 bytes is one piece, unchanged (even empty). A longer one is cut
// repeatedly after the last ". " of its next 4000 bytes, else the last "? ", else "! ", else line feed, else at
// 4000 (moved back to a character boundary so no character is split); each piece is trimmed of white space, the
// rest trimmed at its start.
std::vector<std::string> split_text(std::string_view text);

// & < > " ' replaced by their entities (the ampersand first, so entities made here are not escaped again).
std::string escape_xml(std::string_view text);

// The prosody rate of a speed: (speed - 1) x 100 in 32-bit arithmetic, signed, no decimals (ties to even), "%".
// 1.0 gives "+0%", 0.8 "-20%", 1.125 "+12%", 0.999 "-0%".
std::string prosody_rate(float tts_speed);

// The synthesis document of one piece: five lines joined by line feeds, no declaration, no final line feed. The
// piece, the language and the voice name are escaped.
std::string ssml_document(const config::VoiceConfig& voice, std::string_view chunk);

// One request: POST {base}/cognitiveservices/v1 with the document; answers the reply's bytes whatever they hold.
// A status outside 2xx fails with "Azure TTS error {status}: {body}".
core::Result<std::string> synthesize_chunk(const core::http::Client& client, const config::VoiceConfig& voice,
                                           const std::string& base_url, std::string_view chunk,
                                           const core::CancellationToken& token);

// Every piece of `text` spoken in order and joined; the first failure ends the call and drops the audio so far.
core::Result<std::string> synthesize(const core::http::Client& client, const config::VoiceConfig& voice,
                                     std::string_view tts_url_template, std::string_view text,
                                     const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::speech
