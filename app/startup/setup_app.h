// The set-up hook: in one fixed order it creates every shared service of the back end, registers the managed
// records that command handlers reach by type, and starts the long-running background tasks. It runs once, when
// the event loop starts (or, without a window, before the program exits).
//
// The services start-up takes from outside are given in `LaunchServices`; a step whose service is absent is
// skipped, which is how tests leave out what they do not exercise. The program gives the Python runtime set-up
// and the external tool servers (run_startup.cpp); it gives no PDF library download, as PDFs are read by a
// library built into the program. The folder watchers and the plugin launcher are the program's own unless
// `LaunchServices` gives others. The updater, the remote-configuration poller and the cron runner are built with
// the command table (backend/backend.cpp), after this hook.
//
// Thread-safety: `setup_app` runs on the calling thread; the background tasks run on `executor`. `Shell` members
// may be called from any thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "startup/core_services.h"
#include "startup/launch_services.h"
#include "startup/running_work.h"
#include "state/app_state.h"
#include "state/state_registry.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

// The managed cancellation token that long-running background work watches; cancelled on exit and when the
// window is destroyed.
struct ShutdownToken {
    core::CancellationToken token;
};

struct StartupOptions {
    const Folders* folders = nullptr;
    // The user's home folder (the embedding-model cache goes below it).
    std::optional<std::filesystem::path> home;
    // Where window events go.
    std::shared_ptr<core::EventSink> events;
    // Runs the background tasks; must outlive every task it was given (tasks end when `Shell::stop` returns,
    // except those the shell does not wait for).
    core::Executor* executor = nullptr;
    LaunchServices services;
    CoreServicesOptions core;
    std::string app_version;
    const core::Clock* clock = nullptr;  // null: the system clock
    std::chrono::milliseconds telemetry_interval{std::chrono::seconds(60)};
    // The longest wait at exit for the "app_close" report and the external servers' disconnection together.
    std::chrono::milliseconds exit_wait{std::chrono::milliseconds(1500)};
    // The longest wait at exit for the cancelled runs to store what they have.
    std::chrono::milliseconds run_wait{std::chrono::milliseconds(2500)};
    // How long after the first change in a quiet watched folder its indexing starts (watch/debounced_run.h).
    std::chrono::milliseconds watch_index_delay{std::chrono::seconds(5)};
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// What start-up leaves running, and the shutdown work of the window and the event loop.
class Shell {
public:
    Shell(std::shared_ptr<StateRegistry> registry, std::chrono::milliseconds exit_wait, core::Executor& executor,
          std::chrono::milliseconds run_wait = std::chrono::milliseconds(2500));
    ~Shell();

    StateRegistry& registry() { return *registry_; }

    // The program's one ordered end, whatever asked for it (the window destroyed, "Salir", a signal, the test
    // host's input closing); later calls wait for the first one's end. In order:
    //  1. every run is cancelled: the shutdown token (cron runner and its scheduled run, auto-sync loop, sign-in
    //     listeners, remote-configuration poller), every chat turn (and the sub-agents and tools under it), every
    //     pipeline run (indexing, syncs) and every cancellable background task;
    //  2. within `run_wait`, each is waited for while it stores what it has (a cut turn or scheduled run is stored
    //     as stopped); what is still running then is logged by name;
    //  3. the services stop in the reverse order of their start: the external tool servers are disconnected and
    //     the "app_close" report sent (together, within what is left of `exit_wait`), then the process token
    //     ends the folder watchers and the telemetry flush loop.
    void shutdown(std::string_view reason);
    // The window was destroyed: the shutdown.
    void on_window_destroyed();
    // The event loop is about to end: the shutdown (a no-op once it ran).
    void on_exit();

    // The background jobs the shutdown waits for.
    RunningWork& work() { return *work_; }

    // The token that ends the flush loop and other process-long tasks.
    const core::CancellationToken& process_token() const { return process_token_; }

    // Starts the Python environment's set-up in the background, once (later calls do nothing). The program calls
    // it when the window has been shown, so the set-up does not compete with the window's start; until it ends the
    // runtime slot says it is being prepared.
    void start_python_setup();

private:
    struct Pending;
    friend core::Result<std::unique_ptr<Shell>> setup_app(StartupOptions options);

    std::shared_ptr<StateRegistry> registry_;
    std::chrono::milliseconds exit_wait_;
    std::chrono::milliseconds run_wait_;
    std::shared_ptr<RunningWork> work_ = std::make_shared<RunningWork>();
    std::mutex shutdown_mutex_;  // held for the whole shutdown: a second caller waits for the first
    bool shut_down_ = false;
    core::Executor& executor_;
    core::CancellationToken process_token_;
    std::shared_ptr<Pending> pending_;
    std::function<void()> python_setup_;
    std::atomic<bool> python_setup_started_{false};
};

// Runs the set-up hook. Fails (after printing "Failed to initialize application: {}" to `err`) when the core
// start-up step fails: the program must then end with status 1.
core::Result<std::unique_ptr<Shell>> setup_app(StartupOptions options);

}  // namespace lumora::app
