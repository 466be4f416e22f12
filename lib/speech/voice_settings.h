// The voice settings a speech request uses, and the one attempt to bring the organisation's key when there is none.
//
// The caller reads the effective settings (config::effective_voice_config under the configuration lock) through
// `read`, and offers the remote-configuration fetch through `fetch_credentials`; nothing here holds a lock or
// caches anything, so a change of the settings applies to the next request.
//
// Thread-safety: as safe as the two callbacks given.
#pragma once

#include <functional>

#include "config/voice_config.h"
#include "core/error.h"

namespace lumora::speech {

// The effective settings when they carry a key (no fetch then). Otherwise `fetch_credentials` runs once: its
// failure is returned unchanged; after it the settings are read again and answered when they now carry a key,
// else the call fails with "Voice speech key not configured". Only the key decides; region, language, voice and
// speed are answered as they are.
core::Result<config::VoiceConfig> require_voice_config(const std::function<config::VoiceConfig()>& read,
                                                       const std::function<core::Result<void>()>& fetch_credentials);

}  // namespace lumora::speech
