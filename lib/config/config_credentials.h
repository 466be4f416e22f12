// The credentials of a configuration: every place where a user's secret stands, so the file writer can protect
// them, the loader can turn them back, and the front-end copy can mask them, all from one list.
// Thread-safety: pure functions over the record passed in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace lumora::config {

// Calls `visit(value, location)` for each credential that is present: the `api_key` of every provider in both
// catalogue lists, the `api_key` of every older custom model, and the voice `speech_key`. `location` names the
// place for log lines (for example "ai_models.custom_models[2].provider_config.api_key"); it never holds a value.
void for_each_credential(AppConfig& config,
                         const std::function<void(std::string& value, std::string_view location)>& visit);

// The key a credential gives its user: the value itself, or empty for a value still in the protected form (one that
// could not be opened when the configuration was loaded, kept only so it is not lost).
std::string_view usable_credential(std::string_view value);

}  // namespace lumora::config
