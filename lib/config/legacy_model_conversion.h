// The one-time conversion of the older custom-model settings (`advanced.custom_models`) into the model catalogue,
// run by the configuration loader while the catalogue's `v2_migrated` flag is false.
//
// A catalogue that already holds the user's own entries is never replaced: a false flag there only means the key
// was missing (an older front end left it out), so the flag is set and the user's models stay as they are. System
// models do not count as such: beside older models they are replaced like an empty catalogue; with no older model
// to convert they stay, with the selection.
// Thread-safety: pure function over its arguments.
#pragma once

#include "config/ai_models_config.h"
#include "config/custom_models_config.h"

namespace lumora::config {

// The catalogue entry an older custom model becomes.
AIModelEntry convert_legacy_model(const CustomAIModel& legacy);

// Runs the conversion on `catalogue` when its flag is false; returns whether the catalogue changed.
bool convert_legacy_custom_models(AIModelsConfig& catalogue, const CustomModelsConfig& legacy);

}  // namespace lumora::config
