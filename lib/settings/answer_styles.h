// The changes the answer-style commands make to `ai_styles` of the configuration: the active choice, the user's
// own styles added, edited and deleted; the four presets may be chosen but neither edited nor deleted. Lookups go
// through `find_style_entry` (first exact match), so a hand-edited file with two entries of one id behaves the
// same everywhere: an edit changes the first, a delete removes all.
// Thread-safety: pure functions over the section passed in; the caller holds the configuration lock and saves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/ai_styles_config.h"
#include "core/error.h"

namespace lumora::settings {

// Sets (or with nullopt clears) the active style. Errors: StyleNotFound ("Estilo no encontrado: {}").
core::Result<void> set_active_style(config::AIStylesConfig& styles, const std::optional<std::string>& style_id);

struct StyleForm {
    std::string name;
    std::string description;
    std::string instructions;
};

// Appends a user style with identifier `id` created at `created_at` (Unix seconds) and returns it.
config::AIStyleEntry add_custom_style(config::AIStylesConfig& styles, const StyleForm& form, std::string id,
                                      std::int64_t created_at);

// Replaces name, description and instructions of the first style with `id` and returns it.
// Errors: StyleNotFound, PresetNotEditable.
core::Result<config::AIStyleEntry> update_custom_style(config::AIStylesConfig& styles, std::string_view id,
                                                       const StyleForm& form);

// Removes every style with `id` and clears the choice when it named it. Errors: StyleNotFound, PresetNotDeletable.
core::Result<void> delete_custom_style(config::AIStylesConfig& styles, std::string_view id);

}  // namespace lumora::settings
