// The desktop shell's life: one instance per user, the window "main", the tray, the event loop and the rules of
// leaving it. Closing the window only hides it; an exit goes through only when QUITTING is set (the tray's
// "Salir") or when it is a restart (exit code 2147483647, which starts the program again).
//
// Thread-safety: `run_desktop` runs on the main thread and returns when the event loop ends. `quitting()` and
// `request_exit()` may be called from any thread (the request is carried out on the main thread).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/asset_set.h"
#include "host/event_hub.h"
#include "host/ipc_types.h"

namespace lumora::host {

class Tray;

inline constexpr int kRestartExitCode = 2147483647;

// The process-wide flag that lets an exit request through; set by the tray's quit item (and later by uninstall).
std::atomic<bool>& quitting();

// Asks the shell to exit with `code`: refused (and logged) unless QUITTING is set or `code` is the restart code.
void request_exit(int code);
// Runs `work` once on the main thread, `delay` from now. Call it from the main thread while the event loop runs.
void run_on_main_later(std::chrono::seconds delay, std::function<void()> work);

struct DesktopAppOptions {
    const AssetSet* assets = nullptr;
    // The product folder: web-site data, runtime files when there is no runtime folder.
    std::filesystem::path product_dir;
    // The program's commands (a CommandDispatcherSlot that start-up fills); null: every program command answers
    // "Command {} not found".
    CommandDispatcher* commands = nullptr;
    // Called once the event loop is about to run, with the hub services emit window events into and the tray.
    // Returns what stops the start, worded for the user, when the program cannot go on (its data cannot be
    // opened): the window is then taken down unshown, the dialog of show_start_failure says why, and run_desktop
    // returns 1.
    std::function<std::optional<std::string>(EventHub&, Tray&)> on_started = {};
    // The page asked for the window to be shown.
    std::function<void()> on_shown = {};
    // The window was destroyed (the shell's shutdown work starts here).
    std::function<void()> on_window_destroyed = {};
    // Paths the user chose: picked in a file dialog or dropped on the window.
    std::function<void(const std::vector<std::string>&)> on_paths_chosen = {};
};

// Says in a dialog, in Spanish, that the program cannot start and why (`detail`, with the path at fault), and
// waits for the user to close it. The user started a desktop program: a line on standard error alone is never
// seen. Call on the main thread once GTK is up.
void show_start_failure(const std::string& detail);

// Runs the desktop until exit. Returns the process exit status: 0 when another instance was asked to show its
// window or after "Salir"; 1 when there is no display, the single-instance set-up fails or on_started refuses. A restart replaces
// the process and does not return.
int run_desktop(int argc, char** argv, DesktopAppOptions options);

}  // namespace lumora::host
