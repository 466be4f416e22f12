// What start-up needs of the subsystems that are built after the shell: the Python runtime, the external tool
// servers and plugins, the folder watchers, the PDF library download and the cron runner. Each is a narrow
// interface named after the operations start-up calls; the program is given an implementation when its subsystem
// exists (an adapter in app/ over that subsystem's own types). Until then the member stays empty and start-up
// leaves the step out: nothing stands in for a missing subsystem.
//
// Thread-safety: implementations are called from the start-up thread and from background tasks, one call at a time
// per task; they must allow calls from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "python/python_runtime.h"

namespace lumora::app {

// The managed Python environment and its shared slot (empty until set-up succeeds).
using python::PythonRuntime;
using python::PythonRuntimeSlot;

// Installs or checks the managed Python environment; the error is a Spanish text.
using SetupPythonRuntime = std::function<core::Result<std::shared_ptr<const PythonRuntime>>()>;

// One external tool server's settings, as far as start-up looks at them.
struct ExternalServerSettings {
    std::string name;
    bool enabled = false;
    bool auto_connect = false;
};

// The external tool-server manager's start-up and shutdown operations.
class ExternalServerLifecycle {
public:
    virtual ~ExternalServerLifecycle() = default;
    // Registers the enabled servers of external_servers.json (a missing file registers nothing).
    virtual core::Result<void> load_config() = 0;
    // The names of registered servers whose `auto_connect` is set and that are not connected, in map order.
    virtual std::vector<std::string> auto_connect_candidates() = 0;
    virtual core::Result<void> connect_server(const std::string& name) = 0;
    // Connects each name and gives the outcomes in the same order; the default connects one after another.
    virtual std::vector<core::Result<void>> connect_servers(const std::vector<std::string>& names) {
        std::vector<core::Result<void>> outcomes;
        for (const auto& name : names) outcomes.push_back(connect_server(name));
        return outcomes;
    }
    // Disconnects every connected server, one after another, each waited for at most `per_server`. The caller
    // logs the end of it.
    virtual void disconnect_all_external_servers(std::chrono::milliseconds per_server) = 0;
};

// The plugin manager's start-up operations.
class PluginLauncher {
public:
    virtual ~PluginLauncher() = default;
    // Loads plugins_state.json when it exists.
    virtual core::Result<void> load_state() = 0;
    // The ids of the installed plugins whose `enabled` is set.
    virtual std::vector<std::string> enabled_plugins() = 0;
    // Builds the plugin's server settings and registers them with the external-server manager (auto_connect on).
    // The two failures are told apart: `build` failed (not in the catalogue, not installed, a value missing) or
    // the registration was refused (for instance ten servers already).
    struct Registration {
        enum class Failure { None, Build, Register };
        Failure failure = Failure::None;
        std::string error;
    };
    virtual Registration register_plugin_server(const std::string& id, ExternalServerLifecycle& servers) = 0;
};

// Starts the watcher of one folder (success also when one already runs for it); the error says why not. When
// empty, start-up uses the program's own folder watchers.
using StartFileWatcher = std::function<core::Result<void>(const std::string& folder)>;

// The PDF rendering library: whether the installed copy is usable, and its download (a background task).
struct PdfLibraryInstaller {
    std::function<bool()> pdfium_is_usable;
    std::function<void()> download_pdfium_in_background;
};

// The cron runner of scheduled prompts: runs until the token is cancelled.
using CronRunnerLoop = std::function<void(const core::CancellationToken& stop)>;

// The start-up services given from outside `setup_app`; the step of an empty member is skipped.
struct LaunchServices {
    SetupPythonRuntime setup_python_runtime;
    std::shared_ptr<ExternalServerLifecycle> external_servers;
    std::shared_ptr<PluginLauncher> plugins;
    StartFileWatcher start_file_watcher;
    std::optional<PdfLibraryInstaller> pdf_library;
    CronRunnerLoop cron_runner_loop;
};

}  // namespace lumora::app
