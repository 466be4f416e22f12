// Enabling, disabling, configuring and uninstalling an installed plugin. An enabled plugin is one registered,
// connected server in the external-server registry under its catalogue entry's server name; a disabled one has
// none. Each step takes the state lock only for itself, never across the registry, a child or a save.
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "core/fs/os_error.h"
#include "core/fs/own_tree.h"
#include "log/logger.h"
#include "plugins/plugin_error.h"
#include "plugins/plugin_manager.h"
#include "python/child_process.h"
#include "plugins/executable_lookup.h"

namespace lumora::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommandsModule = "plugins";

// A plugin folder name that stays one level below the plugins folder.
bool plugin_lifecycle_is_plain_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

// The package name of a pinned requirement ("name==1.2" -> "name").
std::string plugin_lifecycle_package_name(std::string_view requirement) {
    const auto at = requirement.find("==");
    return std::string(at == std::string_view::npos ? requirement : requirement.substr(0, at));
}

}  // namespace

core::Result<void> PluginManager::disable_plugin_internal(std::string_view id) {
    const PluginSpec* spec = TRY(find_plugin_spec(id));
    // Only the server of an installed plugin is ours to remove: a server of that name that the user added by hand
    // stays when the plugin is not installed.
    if (options_.servers && get_installed(id)) (void)options_.servers->remove_server(spec->server_name);
    return set_enabled(id, false);
}

core::Result<void> PluginManager::enable_plugin(std::string_view id, const ConnectionErrorReport& report) {
    log::info(kCommandsModule, fmt::format("Enabling plugin '{}'", id));
    const PluginServerConfig config = TRY(build_server_config(id));
    if (!options_.servers) return core::fail(make_error(PluginError::ServersUnavailable));
    const std::string name = config.name;
    const core::SteadyTime deadline = std::chrono::steady_clock::now() + options_.enable_limit;
    core::CancellationToken token;
    auto added = options_.servers->add_server(config, token, deadline);
    if (added) {
        TRY(set_enabled(id, true));
        log::info(kCommandsModule, fmt::format("Plugin '{}' enabled successfully", id));
        return {};
    }
    (void)options_.servers->remove_server(name);
    const bool timed_out =
        added.error().is(core::ConcurrencyError::TimedOut) || std::chrono::steady_clock::now() >= deadline;
    if (timed_out) {
        log::error(kCommandsModule, fmt::format("Timeout connecting plugin '{}' (15s)", id));
        if (report) report(name, "enable_plugin", "timeout after 15s");
        return core::fail(make_error(PluginError::EnableTimedOut));
    }
    const std::string text = added.error().message();
    log::error(kCommandsModule, fmt::format("Failed to register plugin '{}': {}", id, text));
    if (report) report(name, "enable_plugin", text);
    return core::fail(make_error(PluginError::RegisterFailed, text));
}

core::Result<void> PluginManager::disable_plugin(std::string_view id) {
    log::info(kCommandsModule, fmt::format("Disabling plugin '{}'", id));
    return disable_plugin_internal(id);
}

core::Result<void> PluginManager::configure_plugin(std::string_view id,
                                                   const std::map<std::string, std::string>& env_config) {
    log::info(kCommandsModule, fmt::format("Configuring plugin '{}'", id));
    const auto before = get_installed(id);
    const bool was_enabled = before && before->enabled;
    if (was_enabled) TRY(disable_plugin_internal(id));
    const PluginSpec* spec = find_in_catalog(options_.catalogue, id);
    {
        std::unique_lock lock(state_lock_);
        const auto it = state_.plugins.find(std::string(id));
        if (it == state_.plugins.end()) return core::fail(make_error(PluginError::NotInstalled, id));
        InstalledPlugin& plugin = it->second;
        std::map<std::string, std::string> values;
        std::map<std::string, std::string> unreadable;
        for (const auto& [key, value] : env_config) {
            const bool masked = spec != nullptr && is_secret_variable(*spec, key) && value == secret_mask;
            if (!masked) {
                values.insert_or_assign(key, value);
                continue;
            }
            // The page sent back the mask it was shown: the stored value stays (an unopenable one stays as it was).
            if (const auto old = plugin.env_config.find(key); old != plugin.env_config.end()) {
                values.insert_or_assign(key, old->second);
            } else if (const auto kept = plugin.unreadable_env.find(key); kept != plugin.unreadable_env.end()) {
                unreadable.insert_or_assign(key, kept->second);
            }
        }
        plugin.env_config = std::move(values);
        plugin.unreadable_env = std::move(unreadable);
    }
    TRY(save_state());
    log::info("plugin_manager", fmt::format("Plugin '{}' configuration updated", id));
    if (!was_enabled) return {};
    const PluginServerConfig config = TRY(build_server_config(id));
    if (!options_.servers) return core::fail(make_error(PluginError::ServersUnavailable));
    auto added = options_.servers->add_server(config, core::CancellationToken::never(), core::no_deadline());
    if (!added) return core::fail(make_error(PluginError::ReregisterFailed, added.error().message()));
    return set_enabled(id, true);
}

core::Result<void> PluginManager::uninstall_plugin(std::string_view id, const core::CancellationToken& token) {
    log::info(kCommandsModule, fmt::format("Uninstalling plugin '{}'", id));
    const auto before = get_installed(id);
    if (before && before->enabled) TRY(disable_plugin_internal(id));
    if (!get_installed(id)) return core::fail(make_error(PluginError::NotInstalled, id));
    const PluginSpec* spec = find_in_catalog(options_.catalogue, id);
    if (spec != nullptr && spec->install_kind == InstallKind::PythonPackage && !spec->args_template.empty()) {
        // Best effort: a missing or failing `uv` never stops the uninstallation.
        if (auto uv = find_executable_on_path("uv", environment_variable("PATH").value_or(""))) {
            python::ChildSpec child{
                .program = *uv,
                .arguments = {"tool", "uninstall", plugin_lifecycle_package_name(spec->args_template.front())},
                .environment = uv_environment(),
                .input = std::nullopt,
                .time_limit = options_.uv_limit};
            (void)python::run_child(child, token);
        }
    }
    // An id read from the file names a folder only when it is a plain name: "..", for one, must never be deleted.
    if (plugin_lifecycle_is_plain_name(id)) {
        // Reached from the data folder without a link: one planted at the plugins folder must not lead the
        // removal to a folder of the same name elsewhere.
        if (auto removed = core::remove_own_entry(options_.data_dir, plugins_dir_ / std::string(id)); !removed)
            return core::fail(make_error(PluginError::Io, removed.error().message()));
    }
    {
        std::unique_lock lock(state_lock_);
        state_.plugins.erase(std::string(id));
    }
    TRY(save_state());
    log::info("plugin_manager", fmt::format("Plugin '{}' uninstalled", id));
    return {};
}

}  // namespace lumora::plugins
