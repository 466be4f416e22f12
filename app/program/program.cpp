#include "program/program.h"

#include <malloc.h>


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "core/concurrency/task_pool.h"
#include "core/fs/child_group_guard.h"
#include "host/dispatcher_slot.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/single_instance.h"
#include "host/embedded_assets.h"
#include "log/folders.h"
#include "log/logger.h"
#include "maintenance/product_removal.h"
#include "paths/path_policy.h"
#include "state/app_state.h"
#include "startup/process_exit.h"
#include "startup/run_startup.h"
#include "startup/start_failure_text.h"

namespace lumora::app {

namespace {
constexpr std::chrono::seconds kPythonSetupFallbackSeconds{10};
constexpr std::chrono::seconds kPythonSetupAfterShownSeconds{2};
constexpr std::chrono::seconds kTrimAfterShownSeconds{3};
}  // namespace

int run_program(int argc, char** argv, std::function<void()> on_started) {
    // Before any thread starts. A chat turn's working memory (the thread's history rebuilt and encoded) lands in
    // whichever allocator arena its worker thread got, and each of the default eight per processor keeps its own
    // peak: over a long session the process grew by some 18 KiB a chat that was free but never returned. Two
    // arenas, trimmed at the end of each turn, hold that to a few KiB a chat; a value the user set is kept.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
    // Forked while the program is still one thread: a shell command or tool server it starts ends with it, even
    // when the program is killed.
    core::start_child_group_guard();
    const std::vector<std::string_view> args(argv, argv + argc);
    const lumora::Folders folders = lumora::Folders::from_environment();
    lumora::log::init_logger(folders);
    // The reset runs before the single-instance check, so it asks on its own whether an instance runs.
    const auto another_instance_running = [&folders] {
        auto product_dir = folders.app_data_dir();
        return product_dir &&
               lumora::host::SingleInstance::held_elsewhere(
                   lumora::host::SingleInstance::default_runtime_dir(*product_dir), *product_dir);
    };
    if (!lumora::app::run_init_step(args, folders, another_instance_running)) return 1;
    auto data_dir = folders.app_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "Failed to initialize application: Failed to get data dir: %s\n",
                     data_dir.error().message().c_str());
        return 1;
    }

    // Background work runs here; the pool is never destroyed, so work the exit does not wait for cannot hold it.
    auto* pool = new core::TaskPool();
    auto events = std::make_shared<lumora::app::WindowEventForwarder>();
    // Never destroyed either: detached tasks may still reach the back end's services while the process ends.
    lumora::app::Backend* backend = nullptr;
    lumora::host::CommandDispatcherSlot commands;
    // Set by the uninstall: the product folder is removed once more at the very end, since the log, the web view
    // and the shutdown work may write into it after the command removed it.
    std::atomic<bool> uninstalled{false};

    lumora::host::DesktopAppOptions desktop;
    desktop.assets = &lumora::host::embedded_assets();
    desktop.product_dir = *data_dir;
    desktop.commands = &commands;
    desktop.on_started = [&](lumora::host::EventHub& hub,
                             lumora::host::Tray&) -> std::optional<std::string> {
        events->attach(&hub);
        auto started = lumora::app::start_backend(folders, *pool, events, commands);
        if (!started) {
            // The message is printed and logged already; nothing runs without a database.
            events->attach(nullptr);
            return lumora::app::start_failure_text(started.error(), *data_dir);
        }
        backend = started->release();
        backend->set_process_control(
            [] { lumora::host::request_exit(lumora::host::kRestartExitCode); },
            [&uninstalled] {
                uninstalled.store(true);
                lumora::host::quitting().store(true);
                lumora::host::request_exit(0);
            });
        lumora::host::run_on_main_later(kPythonSetupFallbackSeconds,
                                        [started = backend] { started->shell().start_python_setup(); });
        if (on_started) on_started();
        return std::nullopt;
    };
    // The Python environment is built once the first screen is up, so a new user's first start neither waits for
    // it nor shares the processor with it while the page renders; a page that never asks to be shown still gets it
    // a little later.
    desktop.on_shown = [&] {
        if (backend != nullptr) {
            lumora::host::run_on_main_later(kPythonSetupAfterShownSeconds,
                                            [started = backend] { started->shell().start_python_setup(); });
        }
        // Start-up frees most of what it allocated (schema set-up, configuration, the page's first assets), on
        // several threads' arenas; once the first screen has settled, the free pages go back to the system.
        lumora::host::run_on_main_later(kTrimAfterShownSeconds, [] { ::malloc_trim(0); });
    };
    desktop.on_paths_chosen = [&](const std::vector<std::string>& paths) {
        if (backend != nullptr) backend->allow_chosen_paths(paths);
    };
    // Every way out (the window destroyed, "Salir", SIGTERM, SIGINT, a restart) destroys the window first: the
    // back end's shutdown runs here, before the window's event hub and the rest of the desktop are destroyed, and
    // from here on the process ends within a bound whatever hangs.
    desktop.on_window_destroyed = [&] {
        // A start that failed takes its window down before its dialog: nothing runs yet, and the dialog waits for
        // the user, with no deadline.
        if (backend != nullptr) {
            lumora::app::arm_exit_deadline(0);
            backend->shell().on_window_destroyed();
        }
        events->attach(nullptr);
    };
    const int status = lumora::host::run_desktop(argc, argv, std::move(desktop));
    if (backend != nullptr) backend->shell().on_exit();
    events->attach(nullptr);
    if (uninstalled.load()) {
        const char* home = std::getenv("HOME");
        (void)lumora::maintenance::remove_product_folder(
            *data_dir, home != nullptr ? std::optional<std::filesystem::path>(home) : std::nullopt);
    }
    return status;
}

}  // namespace lumora::app
