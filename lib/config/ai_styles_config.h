// Response styles (`ai_styles` of the configuration): named instructions on how the model phrases its answers,
// four built-in presets and the user's own, and the active one.
// Thread-safety: none of its own; the section lives inside the shared configuration and its lock. Pointers
// returned by the lookups are valid only while that lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "core/json/record.h"

namespace lumora::config {

struct AIStyleEntry {
    std::string id;
    std::string name;
    std::string description;
    std::string instructions;
    bool is_preset = false;
    std::int64_t created_at = 0;

    bool operator==(const AIStyleEntry&) const = default;
};

// The four built-in styles, in their fixed order.
std::vector<AIStyleEntry> default_style_presets();

// The member initialisers are the default section: the four presets and no active style.
struct AIStylesConfig {
    std::vector<AIStyleEntry> styles = default_style_presets();
    std::optional<std::string> active_style_id;

    bool operator==(const AIStylesConfig&) const = default;
};

// The first entry whose `id` equals `id` (exact bytes), or null.
const AIStyleEntry* find_style_entry(const std::vector<AIStyleEntry>& styles, std::string_view id);
AIStyleEntry* find_style_entry(std::vector<AIStyleEntry>& styles, std::string_view id);

// The entry named by `active_style_id`, or null when none is set or it names no entry.
const AIStyleEntry* active_style_entry(const AIStylesConfig& config);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<AIStyleEntry>& json_record(core::json::Tag<AIStyleEntry>);
const core::json::Record<AIStylesConfig>& json_record(core::json::Tag<AIStylesConfig>);

}  // namespace lumora::config
