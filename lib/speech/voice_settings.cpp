/*
 * Reads the settings through a callback and, when they hold no key, runs the fetch once and reads
 * again.
 */
#include "speech/voice_settings.h"

#include "speech/speech_service.h"

namespace lumora::speech {

core::Result<config::VoiceConfig> require_voice_config(const std::function<config::VoiceConfig()>& read,
                                                       const std::function<core::Result<void>()>& fetch_credentials) {
    config::VoiceConfig voice = read();
    if (!voice.speech_key.empty()) return voice;
    TRY(fetch_credentials());
    // `voice` is a copy made before the fetch, so it must be read anew.
    voice = read();
    if (!voice.speech_key.empty()) return voice;
    return core::fail(SpeechError::KeyNotConfigured, "Voice speech key not configured");
}

}  // namespace lumora::speech
