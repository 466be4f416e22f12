#include "speech/speech_commands.h"

#include <fmt/format.h>

#include "core/codec/base64.h"
#include "log/logger.h"
#include "speech/speech_service.h"
#include "speech/speech_to_text.h"
#include "speech/text_to_speech.h"
#include "speech/voice_settings.h"

namespace lumora::speech {

namespace {

constexpr std::string_view kSpeechLog = "speech";

}  // namespace

core::Result<std::string> transcribe_audio(const SpeechCommandServices& services, std::string_view audio_data,
                                           std::string content_type, const core::CancellationToken& token) {
    const config::VoiceConfig voice = TRY(require_voice_config(services.read_voice, services.fetch_credentials));
    auto decoded = core::base64_decode(audio_data, core::Base64Variant::Standard);
    if (!decoded) {
        return core::fail(SpeechError::InvalidAudio,
                          fmt::format("Failed to decode audio base64: {}", decoded.error().message()));
    }
    std::string audio(decoded->begin(), decoded->end());
    decoded->clear();
    log::info(kSpeechLog, fmt::format("Transcribing {} bytes of {}", audio.size(), content_type));
    auto text = transcribe(services.client, voice, services.stt_url_template, std::move(audio), std::move(content_type),
                           token);
    if (!text) {
        log::error(kSpeechLog, fmt::format("STT error: {}", text.error().message()));
        return text;
    }
    log::info(kSpeechLog, fmt::format("Transcribed: {} chars", text->size()));
    return text;
}

core::Result<std::string> synthesize_speech(const SpeechCommandServices& services, std::string_view text,
                                            const core::CancellationToken& token) {
    const config::VoiceConfig voice = TRY(require_voice_config(services.read_voice, services.fetch_credentials));
    log::info(kSpeechLog, fmt::format("Synthesizing {} chars", text.size()));
    auto audio = synthesize(services.client, voice, services.tts_url_template, text, token);
    if (!audio) {
        log::error(kSpeechLog, fmt::format("TTS error: {}", audio.error().message()));
        return std::unexpected(audio.error());
    }
    std::string encoded = core::base64_encode(*audio, core::Base64Variant::Standard);
    log::info(kSpeechLog, fmt::format("Synthesized {} bytes of audio", audio->size()));
    return encoded;
}

}  // namespace lumora::speech
