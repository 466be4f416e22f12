#include "config/voice_config.h"

#include <cmath>
#include <limits>

#include "config/api_endpoints_config.h"

namespace lumora::config {

VoiceConfig effective_voice_config(const VoiceConfig& voice, const ApiEndpointsConfig& endpoints) {
    VoiceConfig effective = voice;
    if (!endpoints.azure_speech_key.empty()) {
        effective.speech_key = endpoints.azure_speech_key;
        effective.speech_region = endpoints.azure_speech_region;
    }
    return effective;
}

float speaking_rate_percent(float tts_speed) { return (tts_speed - 1.0f) * 100.0f; }

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

namespace {

// JSON has no infinity: a speed beyond the float range is held as the largest finite one, so that every file
// written can be read back.
float finite_speed(float speed) {
    if (std::isnan(speed)) return 1.0f;
    if (std::isinf(speed)) return std::copysign(std::numeric_limits<float>::max(), speed);
    return speed;
}

}  // namespace

const core::json::Record<VoiceConfig>& json_record(core::json::Tag<VoiceConfig>) {
    static const core::json::Record<VoiceConfig> record(
        "VoiceConfig",
        field("enabled", &VoiceConfig::enabled).or_default(),
        field("stt_language", &VoiceConfig::stt_language).or_default(),
        field("tts_voice", &VoiceConfig::tts_voice).or_default(),
        field("tts_speed", &VoiceConfig::tts_speed)
            .or_default()
            .read_with([](core::json::Reader& reader, float& speed) {
                if (!reader.read_f32(speed)) return false;
                speed = finite_speed(speed);
                return true;
            })
            .write_with([](core::json::Writer& writer, const float& speed) { writer.f32(finite_speed(speed)); }),
        field("speech_region", &VoiceConfig::speech_region).or_default(),
        field("speech_key", &VoiceConfig::speech_key).or_default());
    return record;
}

const core::json::Record<PrivacyConfig>& json_record(core::json::Tag<PrivacyConfig>) {
    static const core::json::Record<PrivacyConfig> record(
        "PrivacyConfig", field("telemetry_enabled", &PrivacyConfig::telemetry_enabled));
    return record;
}

const core::json::Record<AppearanceConfig>& json_record(core::json::Tag<AppearanceConfig>) {
    static const core::json::Record<AppearanceConfig> record("AppearanceConfig",
                                                             field("theme", &AppearanceConfig::theme),
                                                             field("font_size", &AppearanceConfig::font_size));
    return record;
}

}  // namespace lumora::config
