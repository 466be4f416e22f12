// Small records used across the JSON tests: nested records, optionals, defaults, an enumeration, a map, a
// tagged variant and a raw value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_fwd.h"
#include "core/json/record.h"

namespace json_examples {

enum class Priority { Low, Normal, High };
const core::json::Enum<Priority>& json_enum(core::json::Tag<Priority>);

struct Capabilities {
    bool supports_reasoning = false;
    std::optional<std::uint32_t> max_context_window;
    bool operator==(const Capabilities&) const = default;
};
const core::json::Record<Capabilities>& json_record(core::json::Tag<Capabilities>);

struct Selection {
    std::string id;
    std::string name;
    bool is_enabled = false;
    std::optional<std::string> owner_email;
    bool operator==(const Selection&) const = default;
};
const core::json::Record<Selection>& json_record(core::json::Tag<Selection>);

struct Settings {
    std::vector<Selection> selections;
    Priority priority = Priority::Normal;
    std::uint32_t max_file_size_mb = 50;
    std::int32_t history_days = 15;
    std::optional<std::int64_t> last_sync;
    Capabilities capabilities;
    std::map<std::string, std::int64_t> counters;
    std::vector<std::string> ignored{".tmp", ".log"};
    bool migrated = true;  // a fresh record is migrated; a stored one without the key is not
    bool operator==(const Settings&) const = default;
};
const core::json::Record<Settings>& json_record(core::json::Tag<Settings>);

struct Azure {
    std::string base_url;
    std::string api_key;
    std::string api_version = "2025-01-01-preview";
    bool operator==(const Azure&) const = default;
};
const core::json::Record<Azure>& json_record(core::json::Tag<Azure>);

struct Local {
    std::string base_url = "http://localhost:1234/v1";
    std::optional<std::string> api_key;
    bool operator==(const Local&) const = default;
};
const core::json::Record<Local>& json_record(core::json::Tag<Local>);

struct Provider {
    std::variant<Azure, Local> value;
    bool operator==(const Provider&) const = default;
};
const core::json::Union<Provider>& json_union(core::json::Tag<Provider>);

struct ModelEntry {
    std::string id;
    Provider provider_config;
    std::optional<Capabilities> capabilities;
    bool operator==(const ModelEntry&) const = default;
};
const core::json::Record<ModelEntry>& json_record(core::json::Tag<ModelEntry>);

// A tool request: counts, an optional list, a raw value with its own schema.
struct ReadRequest {
    std::string path;
    std::optional<std::string> pages;
    std::optional<std::vector<core::json::Count>> page_list;
    std::optional<std::uint8_t> quality;
    std::optional<double> scale;
    core::Json* unused_marker = nullptr;  // not described: records may hold members the JSON form does not have
    bool operator==(const ReadRequest& other) const {
        return path == other.path && pages == other.pages && page_list == other.page_list &&
               quality == other.quality && scale == other.scale;
    }
};
const core::json::Record<ReadRequest>& json_record(core::json::Tag<ReadRequest>);

}  // namespace json_examples
