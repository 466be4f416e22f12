/*
 * Holds the in-memory map of installed plugins, mirrors it to a JSON file, and combines an entry
 * with its catalogue record into server settings. load_state fills the map from disk; after that,
 * readers copy what they need under a shared lock, while set_enabled changes an entry under a
 * unique lock and then calls save_state. Loading and saving both pass the key from protector(),
 * which is opened on first use, to the parser or renderer. build_server_config checks an entry and
 * assembles its settings, and register_plugin_server hands these to the registry without touching
 * the enabled flag.
 */
#include "plugins/plugin_manager.h"

#include <cstdlib>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/json/json_value.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "plugins/plugin_error.h"

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace lumora::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "plugin_manager";

}  // namespace

// Members are initialised in declaration order, so options_ is filled before both paths read its
// data_dir; the parameter has been moved from by then.
PluginManager::PluginManager(PluginManagerOptions options)
    : options_(std::move(options)),
      plugins_dir_(options_.data_dir / "plugins"),
      state_file_(options_.data_dir / "plugins_state.json") {}

std::optional<std::string> PluginManager::environment_variable(std::string_view name) const {
    if (options_.environment) return options_.environment(name);
    // The view need not end in a null character, which getenv requires, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // A variable set to nothing gives an empty string, distinct from the nullopt of an unset one.
    return std::string(value);
}

std::vector<std::string> PluginManager::uv_environment() const {
    if (options_.child_environment) return options_.child_environment();
    // The "=" makes each match exact: "PATH=" keeps "PATH=/usr/bin" but not "PATH_EXTRA=x". The
    // two prefixes below lack it because they stand for whole families, such as "LC_ALL=C".
    static constexpr std::string_view exact[] = {"PATH=", "HOME=", "USER=", "LOGNAME=", "LANG=", "TMPDIR="};
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool keep = text.starts_with("LC_") || text.starts_with("XDG_");
        for (const auto prefix : exact) keep = keep || text.starts_with(prefix);
        if (keep) out.emplace_back(text);
    }
    return out;
}

// The lock spans the opening, so concurrent first callers open one protector between them. A
// failure is not remembered, and the next call tries again. The returned pointer outlives the lock
// because protector_ is never reset or replaced once set.
const config::DataProtector* PluginManager::protector() {
    std::lock_guard lock(protector_lock_);
    if (protector_) return &*protector_;
    if (!options_.open_protector) return nullptr;
    auto opened = options_.open_protector();
    if (!opened) {
        log::warn(kModule, fmt::format("Protection key of plugin secrets unavailable: {}", opened.error().message()));
        return nullptr;
    }
    protector_ = std::move(*opened);
    return &*protector_;
}

// ---- State.

void PluginManager::move_unreadable_file_aside(std::string_view reason) const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = state_file_;
    // Appends to the file name itself, where "/" would add a path component: at second 1700000000
    // the name becomes "plugins_state.json.unreadable-1700000000".
    aside += fmt::format(".unreadable-{}", seconds);
    // Only a regular file is set aside; a link or anything else under the name is left for the next save to
    // replace.
    if (auto moved = core::rename_own_file(state_file_, aside); !moved) {
        log::warn(kModule, fmt::format("Could not set the unreadable plugin state file aside ({}): {}", reason,
                                       moved.error().message()));
        return;
    }
    log::warn(kModule, fmt::format("Plugin state file could not be read ({}); kept as {}", reason, aside.string()));
}

core::Result<void> PluginManager::load_state() {
    auto read = core::read_own_file_if_present(state_file_);
    if (!read) return core::fail(make_error(PluginError::Io, read.error().message()));
    // The outer result reports a read failure, the inner optional a missing file, which counts as
    // success.
    if (!*read) return {};
    const std::string text = std::move(**read);
    if (!core::is_valid_utf8(text)) {
        move_unreadable_file_aside("not UTF-8");
        return core::fail(make_error(PluginError::Io, "stream did not contain valid UTF-8"));
    }
    auto parsed = parse_plugins_state(text, protector());
    if (!parsed) {
        move_unreadable_file_aside(parsed.error().message());
        return core::fail(parsed.error());
    }
    // An unopenable value costs only a warning and the load goes on; the log names its key and
    // plugin, not its content.
    for (const auto& value : parsed->unreadable) {
        log::warn(kModule, fmt::format("Protected value of '{}' for plugin '{}' could not be opened; it is kept but "
                                       "not used",
                                       value.key, value.plugin_id));
    }
    std::size_t count = 0;
    {
        // Reached only after a complete parse, so no earlier failure can leave a half-replaced
        // state.
        std::unique_lock lock(state_lock_);
        state_ = std::move(parsed->state);
        count = state_.plugins.size();
    }
    log::info(kModule, fmt::format("Loaded {} installed plugins", count));
    return {};
}

core::Result<void> PluginManager::save_state() {
    // Lock order is save_lock_, then state_lock_. Callers must have released state_lock_ already:
    // it is not recursive, and the snapshot below would deadlock.
    std::lock_guard save(save_lock_);
    PluginsStateFile snapshot;
    {
        std::shared_lock lock(state_lock_);
        snapshot = state_;
    }
    // Rendering works on the snapshot, and an error here returns before the file on disk is
    // touched.
    const std::string text = TRY(render_plugins_state(snapshot, options_.catalogue, protector()));
    auto written = core::write_own_file_atomic(options_.data_dir, state_file_, text, 0600);
    if (!written) return core::fail(make_error(PluginError::Io, written.error().message()));
    return {};
}

// Returns a copy, which stays valid but may be outdated once the lock is released.
std::optional<InstalledPlugin> PluginManager::get_installed(std::string_view id) const {
    std::shared_lock lock(state_lock_);
    const auto it = state_.plugins.find(std::string(id));
    if (it == state_.plugins.end()) return std::nullopt;
    return it->second;
}

core::Result<void> PluginManager::set_enabled(std::string_view id, bool enabled) {
    {
        // This block must close before save_state, which locks the same mutex again.
        std::unique_lock lock(state_lock_);
        const auto it = state_.plugins.find(std::string(id));
        if (it == state_.plugins.end()) return core::fail(make_error(PluginError::NotInstalled, id));
        it->second.enabled = enabled;
    }
    TRY(save_state());
    log::debug(kModule, fmt::format("Plugin '{}' enabled={}", id, enabled ? "true" : "false"));
    return {};
}

std::vector<InstalledPlugin> PluginManager::enabled_plugins() const {
    std::shared_lock lock(state_lock_);
    std::vector<InstalledPlugin> out;
    for (const auto& [id, plugin] : state_.plugins) {
        if (plugin.enabled) out.push_back(plugin);
    }
    return out;
}

// ---- Catalogue.

core::Result<const PluginSpec*> PluginManager::find_plugin_spec(std::string_view id) const {
    const PluginSpec* spec = find_in_catalog(options_.catalogue, id);
    if (spec == nullptr) return core::fail(make_error(PluginError::NotFound, id));
    return spec;
}

core::Json PluginManager::list_plugin_catalog() const {
    std::map<std::string, InstalledPlugin> installed;
    {
        std::shared_lock lock(state_lock_);
        // Copied so that the listing is built without holding the lock.
        installed = state_.plugins;
    }
    return catalog_listing(options_.catalogue, installed);
}

core::Result<PluginServerConfig> PluginManager::build_server_config(std::string_view id) const {
    const PluginSpec* spec = TRY(find_plugin_spec(id));
    std::string home = environment_variable("HOME").value_or("");
    // A HOME that is not UTF-8 is treated like an unset one: arguments are expanded with an empty
    // home.
    if (!core::is_valid_utf8(home)) home.clear();
    // Held until return, because plugin refers into the map and another thread could erase the
    // entry.
    std::shared_lock lock(state_lock_);
    const auto it = state_.plugins.find(std::string(id));
    if (it == state_.plugins.end()) return core::fail(make_error(PluginError::NotInstalled, id));
    const InstalledPlugin& plugin = it->second;
    for (const auto& variable : spec->required_env) {
        // Only env_config counts: a required value that could not be opened and sits in
        // unreadable_env is reported as missing.
        if (variable.required && !plugin.env_config.contains(variable.key)) {
            return core::fail(make_error(PluginError::MissingEnvVar, variable.key, id));
        }
    }
    PluginServerConfig config;
    config.name = spec->server_name;
    config.command = plugin.binary_path;
    for (const auto& argument : spec->args_template) config.args.push_back(expand_home(argument, home));
    config.env = plugin.env_config;
    config.enabled = true;
    config.auto_connect = true;
    config.remote_url = spec->remote_url;
    if (spec->remote_url) config.bearer_env = bearer_variable(*spec);
    return config;
}

core::Result<void> PluginManager::register_plugin_server(std::string_view id, bool& build_failed) {
    // Cleared first, so a reused flag is correct; it stays false when the registry is absent or
    // refuses the server.
    build_failed = false;
    auto config = build_server_config(id);
    if (!config) {
        build_failed = true;
        return core::fail(config.error());
    }
    if (!options_.servers) return core::fail(make_error(PluginError::ServersUnavailable));
    return options_.servers->add_server(*config, core::CancellationToken::never(), core::no_deadline());
}

}  // namespace lumora::plugins
