// The two speech commands of the front end as plain operations: `transcribe_audio` (base64 recording in, text out)
// and `synthesize_speech` (text in, base64 MP3 out), each checking the voice settings first and logging under the
// module "speech". The key never reaches a log line: only sizes, the content type and the service's error texts do.
//
// Thread-safety: any number of calls may run at once; the services record is read-only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/voice_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/http/client.h"

namespace lumora::speech {

struct SpeechCommandServices {
    // The effective voice settings, read afresh (under the configuration lock) on every call.
    std::function<config::VoiceConfig()> read_voice;
    // One attempt to bring the organisation's speech key (the remote-configuration fetch).
    std::function<core::Result<void>()> fetch_credentials;
    // The regional address templates (config::Endpoints).
    std::string stt_url_template;
    std::string tts_url_template;
    core::http::Client client;
};

// The recognised text of a standard, padded base64 recording. Settings are checked before anything else; a
// recording that does not decode fails with "Failed to decode audio base64: {}" and nothing is sent.
core::Result<std::string> transcribe_audio(const SpeechCommandServices& services, std::string_view audio_data,
                                           std::string content_type,
                                           const core::CancellationToken& token = core::CancellationToken::never());

// The spoken text as standard, padded base64 of the joined MP3 audio.
core::Result<std::string> synthesize_speech(const SpeechCommandServices& services, std::string_view text,
                                            const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::speech
