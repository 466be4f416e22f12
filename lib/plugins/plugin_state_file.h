// plugins_state.json: which catalogue plugins are installed, their configured environment values and whether each is
// enabled. This header holds the records and their file form; the PluginManager owns the live state.
//
// File form: {"version": N, "plugins": {id: {"id", "installed_version", "binary_path", "enabled", "env_config",
// "installed_at"}}}, pretty-printed with two spaces, no trailing line break. The top level may also be read as the
// two-element array [version, plugins]. Values of secret variables (and every value of a plugin the catalogue does
// not know) are written in the DataProtector's protected text form; a clear value of an older file is read as is
// and protected at the next save. A protected value that cannot be opened (another user's file, a lost key) is kept
// verbatim in `unreadable_env`: it is never sent to a server or shown, and is written back unchanged.
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_protector.h"
#include "core/error.h"
#include "core/json/record.h"
#include "plugins/plugin_catalog.h"

namespace lumora::plugins {

struct InstalledPlugin {
    std::string id;
    std::string installed_version;
    std::string binary_path;  // the program that starts the server; empty for a remote plugin
    bool enabled = false;
    std::map<std::string, std::string> env_config;  // clear values
    std::string installed_at;                       // RFC 3339 UTC, "+00:00"
    // Stored protected values that could not be opened, by key: written back as they were, used nowhere.
    std::map<std::string, std::string> unreadable_env;
};

struct PluginsStateFile {
    std::uint32_t version = 1;
    std::map<std::string, InstalledPlugin> plugins;
};

const core::json::Record<InstalledPlugin>& json_record(core::json::Tag<InstalledPlugin>);
const core::json::Record<PluginsStateFile>& json_record(core::json::Tag<PluginsStateFile>);

// A value that could not be opened on reading: which plugin and which variable (never the value).
struct UnreadableValue {
    std::string plugin_id;
    std::string key;
};

struct ParsedPluginsState {
    PluginsStateFile state;
    std::vector<UnreadableValue> unreadable;
};

// Reads the file's text and opens its protected values (none can be opened without a protector). Failure:
// PluginError::Json with the reader's text.
core::Result<ParsedPluginsState> parse_plugins_state(std::string_view text, const config::DataProtector* protector);

// The file's text, with the values of secret variables (per `catalogue`) protected. Fails (PluginError::Io) when a
// value must be protected and there is no protector: a secret is never written in clear.
core::Result<std::string> render_plugins_state(const PluginsStateFile& state, const std::vector<PluginSpec>& catalogue,
                                               const config::DataProtector* protector);

}  // namespace lumora::plugins
