/*
 * Converts the installed-plugins state between JSON text and records, opening protected
 * environment values on reading and protecting secret ones on writing. The json_record functions
 * bind JSON names to members for both directions. Parsing moves values it cannot open into a side
 * map, and rendering merges that map back, so a load followed by a save keeps them.
 */
#include "plugins/plugin_state_file.h"

#include <utility>

#include "core/json/json_value.h"
#include "plugins/plugin_error.h"

namespace lumora::plugins {

const core::json::Record<InstalledPlugin>& json_record(core::json::Tag<InstalledPlugin>) {
    using core::json::field;
    // Built once, on the first call. unreadable_env has no field here, so its contents reach the
    // file only after render_plugins_state has merged them into env_config.
    static const core::json::Record<InstalledPlugin> record(
        "InstalledPlugin", field("id", &InstalledPlugin::id),
        field("installed_version", &InstalledPlugin::installed_version),
        field("binary_path", &InstalledPlugin::binary_path), field("enabled", &InstalledPlugin::enabled),
        field("env_config", &InstalledPlugin::env_config), field("installed_at", &InstalledPlugin::installed_at));
    return record;
}

const core::json::Record<PluginsStateFile>& json_record(core::json::Tag<PluginsStateFile>) {
    using core::json::field;
    static const core::json::Record<PluginsStateFile> record("PluginsStateFile",
                                                             field("version", &PluginsStateFile::version),
                                                             field("plugins", &PluginsStateFile::plugins));
    return record;
}

core::Result<ParsedPluginsState> parse_plugins_state(std::string_view text, const config::DataProtector* protector) {
    auto parsed = core::json::parse_record<PluginsStateFile>(text);
    if (!parsed) return core::fail(make_error(PluginError::Json, parsed.error().message()).with_cause(parsed.error()));
    ParsedPluginsState out{std::move(*parsed), {}};
    for (auto& [id, plugin] : out.state.plugins) {
        for (auto it = plugin.env_config.begin(); it != plugin.env_config.end();) {
            if (!config::DataProtector::is_protected(it->second)) {
                ++it;
                continue;
            }
            // A missing protector becomes a failed result, so it takes the same path as a value
            // the protector cannot open.
            auto clear = protector != nullptr ? protector->unprotect(it->second)
                                              : core::Result<std::string>(core::fail("no protection key"));
            if (clear) {
                it->second = std::move(*clear);
                ++it;
                continue;
            }
            // The key is copied to both places before erase destroys its map node; erase then
            // gives the iterator to carry on from.
            out.unreadable.push_back(UnreadableValue{id, it->first});
            plugin.unreadable_env.emplace(it->first, std::move(it->second));
            it = plugin.env_config.erase(it);
        }
    }
    return out;
}

core::Result<std::string> render_plugins_state(const PluginsStateFile& state, const std::vector<PluginSpec>& catalogue,
                                               const config::DataProtector* protector) {
    PluginsStateFile stored = state;
    for (auto& [id, plugin] : stored.plugins) {
        // The map key decides: an entry whose own id differs is written with the key.
        plugin.id = id;
        const PluginSpec* spec = find_in_catalog(catalogue, id);
        for (auto& [key, value] : plugin.env_config) {
            // A plugin the catalogue no longer knows: which of its values are secret is unknown, so all are.
            if (spec != nullptr && !is_secret_variable(*spec, key)) continue;
            if (protector == nullptr) {
                return core::fail(make_error(PluginError::Io, "the protection key of secret values is unavailable"));
            }
            value = protector->protect(value);
        }
        // Merged after the loop above, so these still protected values are not protected twice.
        // emplace does not overwrite: if env_config also holds the key, its value is the one
        // written.
        for (auto& [key, value] : plugin.unreadable_env) plugin.env_config.emplace(key, value);
    }
    return core::json::write_record(stored, core::json::Style::Pretty);
}

}  // namespace lumora::plugins
