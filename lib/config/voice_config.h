// Three small sections of the configuration: `voice` (speech recognition and synthesis, and the cloud speech
// service's region and key), `privacy` (the telemetry choice) and `appearance` (theme and font size).
// `speech_key` is a secret: config.json holds it protected, memory holds it in clear; never log it.
// Thread-safety: none of their own; they live inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include <string>
#include "core/json/record.h"

namespace lumora::config {

struct ApiEndpointsConfig;

struct VoiceConfig {
    bool enabled = false;
    std::string stt_language = "es-MX";
    std::string tts_voice = "es-MX-DaliaNeural";
    float tts_speed = 1.0f;
    std::string speech_region;
    std::string speech_key;

    bool operator==(const VoiceConfig&) const = default;
};

// No defaults when read: both keys are required. The member initialisers are the default configuration's values.
struct PrivacyConfig {
    bool telemetry_enabled = false;

    bool operator==(const PrivacyConfig&) const = default;
};

struct AppearanceConfig {
    std::string theme = "auto";
    std::int32_t font_size = 14;

    bool operator==(const AppearanceConfig&) const = default;
};

// The settings a speech request uses: the section, with the key and region of the service endpoint settings in
// place of its own when that key is set (both together, even when the region is empty). A section key that is still
// in the protected form (it could not be opened) counts as no key.
VoiceConfig effective_voice_config(const VoiceConfig& voice, const ApiEndpointsConfig& endpoints);

// The relative speaking rate of the synthesis markup, in per cent: (speed - 1) x 100 in 32-bit arithmetic.
float speaking_rate_percent(float tts_speed);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<VoiceConfig>& json_record(core::json::Tag<VoiceConfig>);
const core::json::Record<PrivacyConfig>& json_record(core::json::Tag<PrivacyConfig>);
const core::json::Record<AppearanceConfig>& json_record(core::json::Tag<AppearanceConfig>);

}  // namespace lumora::config
