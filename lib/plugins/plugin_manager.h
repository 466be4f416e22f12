// PluginManager: the installed plugins of the compiled-in catalogue, their state file and every operation on them —
// listing, installation (archive, Python package, remote record), enabling (one registered, connected tool server
// per enabled plugin), disabling, configuring and uninstalling.
//
// Files, all in the product folder: plugins_state.json, and plugins/<id>/ for an archive plugin's files. The file is
// read once (`load_state`); afterwards memory is the truth and each change is saved by the operation that made it.
// Saves are serialised by one save lock taken before the snapshot and held until the atomic replace, so the file
// always ends with the newest state. A file that cannot be parsed is moved aside ("<name>.unreadable-<Unix
// seconds>") rather than overwritten by the next save.
//
// Thread-safety: every member may be called from any thread. The state lock is held only to copy or change the
// in-memory state, never across a save, a download, a child process or a registry call; a command is therefore not
// atomic, as other commands may run between its steps. One installation per id runs at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_protector.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/json/json_fwd.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_seams.h"
#include "plugins/plugin_state_file.h"

namespace lumora::plugins {

struct PluginManagerOptions {
    // The product folder ("." when it cannot be determined).
    std::filesystem::path data_dir = ".";
    std::vector<PluginSpec> catalogue;
    // Opens the protector of secret values on disk, on first need (so a program without plugins creates no key).
    // Empty, or failing: protected values cannot be opened and secrets cannot be saved.
    std::function<core::Result<config::DataProtector>()> open_protector;
    // The external-server registry (null: enabling answers that this build has none).
    std::shared_ptr<PluginServerHost> servers;
    // The download service (empty: archive plugins answer that this build has none).
    PluginDownload download;
    // Looks up one environment variable (PATH, HOME); empty: the process environment.
    std::function<std::optional<std::string>(std::string_view)> environment;
    // The whole environment of `uv` children ("NAME=value"); empty: an allow-list of the process's own (PATH,
    // HOME, USER, LOGNAME, LANG, LC_*, TMPDIR, XDG_*).
    std::function<std::vector<std::string>()> child_environment;
    // The time limit of enabling (registration, connection and tool listing together).
    std::chrono::milliseconds enable_limit{std::chrono::seconds(15)};
    // The longest run of `uv tool install`/`uninstall`.
    std::chrono::milliseconds uv_limit{std::chrono::minutes(30)};
};

// Sends the "mcp_connection_error" telemetry report: server name, source, reason.
using ConnectionErrorReport = std::function<void(std::string_view server, std::string_view source,
                                                 std::string_view reason)>;

class PluginManager {
public:
    explicit PluginManager(PluginManagerOptions options);
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
    const std::filesystem::path& state_file() const { return state_file_; }
    const std::vector<PluginSpec>& catalogue() const { return options_.catalogue; }

    // ---- State (plugins_state.json).
    // Reads the file when it exists (a missing file leaves the state as it is). Failures (PluginError::Io or Json)
    // leave the state unchanged; an unparsable file is moved aside first.
    core::Result<void> load_state();
    core::Result<void> save_state();
    std::optional<InstalledPlugin> get_installed(std::string_view id) const;
    // Sets the flag (also to its current value) and saves. NotInstalled when the id has no entry (nothing saved).
    core::Result<void> set_enabled(std::string_view id, bool enabled);
    std::vector<InstalledPlugin> enabled_plugins() const;

    // ---- Catalogue.
    core::Result<const PluginSpec*> find_plugin_spec(std::string_view id) const;
    // The front end's listing (see catalog_listing).
    core::Json list_plugin_catalog() const;
    // The server settings of an installed plugin. NotFound, NotInstalled or MissingEnvVar (a required variable
    // without a value; an empty value counts as given).
    core::Result<PluginServerConfig> build_server_config(std::string_view id) const;

    // ---- Installation. Leaves the plugin installed and disabled; `on_progress` hears the archive download.
    core::Result<InstalledPlugin> install_plugin(std::string_view id, const PluginDownloadProgressFn& on_progress,
                                                 const core::CancellationToken& token);

    // ---- Commands.
    // Registers and connects the plugin's server within the enable limit, then marks it enabled. A failed or
    // timed-out registration is removed again and reported through `report`.
    core::Result<void> enable_plugin(std::string_view id, const ConnectionErrorReport& report = {});
    core::Result<void> disable_plugin(std::string_view id);
    // Replaces the environment values (a secret's mask keeps the stored value) and re-registers an enabled plugin.
    core::Result<void> configure_plugin(std::string_view id, const std::map<std::string, std::string>& env_config);
    core::Result<void> uninstall_plugin(std::string_view id, const core::CancellationToken& token);
    // The shared disable step: removes the server of an installed plugin from the registry and clears its flag.
    core::Result<void> disable_plugin_internal(std::string_view id);

    // Start-up: registers an enabled plugin's server with no time limit. `build_failed` tells a settings failure
    // from a refused registration.
    core::Result<void> register_plugin_server(std::string_view id, bool& build_failed);

private:
    std::optional<std::string> environment_variable(std::string_view name) const;
    std::vector<std::string> uv_environment() const;
    core::Result<std::string> install_python_package(const PluginSpec& spec, const core::CancellationToken& token);
    core::Result<std::string> install_archive(const PluginSpec& spec, const PluginDownloadProgressFn& on_progress,
                                              const core::CancellationToken& token);
    core::Result<InstalledPlugin> install_claimed(std::string_view id, const PluginSpec& spec,
                                                  const PluginDownloadProgressFn& on_progress,
                                                  const core::CancellationToken& token);
    void move_unreadable_file_aside(std::string_view reason) const;
    const config::DataProtector* protector();

    PluginManagerOptions options_;
    std::filesystem::path plugins_dir_;
    std::filesystem::path state_file_;
    mutable std::shared_mutex state_lock_;
    PluginsStateFile state_;  // guarded by state_lock_
    std::mutex save_lock_;    // held from a save's snapshot to the end of its write
    std::mutex protector_lock_;
    std::optional<config::DataProtector> protector_;  // guarded by protector_lock_ until set
    std::mutex installing_lock_;
    std::set<std::string> installing_;  // ids being installed; guarded by installing_lock_
};

}  // namespace lumora::plugins
