/*
 * Works out the voice settings a speech request should use, converts playback speed to a relative
 * rate, and describes three configuration sections for JSON. The effective settings are a separate
 * copy, so a key taken from the endpoint settings does not find its way back into the stored
 * section.
 */
#include "config/voice_config.h"

#include "config/api_endpoints_config.h"
#include "config/config_credentials.h"

namespace lumora::config {

VoiceConfig effective_voice_config(const VoiceConfig& voice, const ApiEndpointsConfig& endpoints) {
    VoiceConfig effective = voice;
    // A key still sealed (it could not be opened at load) is no key: sending its sealed text would only fail.
    effective.speech_key = std::string(usable_credential(voice.speech_key));
    // The key alone decides: an endpoint region without a key is ignored. Region and key move
    // together because a speech key belongs to the region it was issued for.
    if (!endpoints.azure_speech_key.empty()) {
        effective.speech_key = endpoints.azure_speech_key;
        effective.speech_region = endpoints.azure_speech_region;
    }
    return effective;
}

// Speed 1.0 gives 0, 1.25 gives 25 and 0.5 gives -50. No range is enforced here.
float speaking_rate_percent(float tts_speed) { return (tts_speed - 1.0f) * 100.0f; }

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

const core::json::Record<VoiceConfig>& json_record(core::json::Tag<VoiceConfig>) {
    static const core::json::Record<VoiceConfig> record(
        "VoiceConfig",
        field("enabled", &VoiceConfig::enabled).or_default(),
        field("stt_language", &VoiceConfig::stt_language).or_default(),
        field("tts_voice", &VoiceConfig::tts_voice).or_default(),
        field("tts_speed", &VoiceConfig::tts_speed).or_default(),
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
