#include "host/desktop/desktop_app.h"
#include "host/chosen_paths.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/own_file.h"
#include "core/fs/own_tree.h"
#include "core/fs/spawn_process.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/single_instance.h"
#include "host/desktop/tray.h"
#include "host/dispatcher_slot.h"
#include "host/ipc_core.h"
#include "log/logger.h"

namespace lumora::host {

namespace {

constexpr std::string_view kModule = "host";
// The tray icon comes once the first screen has settled after the window was shown (setting it up blocks the main
// thread on the session bus); a page that never asks to be shown gets it this late.
constexpr std::chrono::seconds kTrayAfterShown{2};
constexpr std::chrono::seconds kTrayFallback{10};

// The main loop's exit request, carried out on the main thread.
std::function<void(int)>& exit_handler() {
    static std::function<void(int)> handler;
    return handler;
}

struct ExitRequest {
    int code;
};

gboolean carry_out_exit(gpointer data) {
    auto* request = static_cast<ExitRequest*>(data);
    if (exit_handler()) exit_handler()(request->code);
    delete request;
    return G_SOURCE_REMOVE;
}

// The window renders on the CPU (see DesktopWindow), so WebKit's DMA-BUF renderer is left off too: a page drawn on
// the CPU never hands it a buffer, and creating the web context set up EGL for it (~0.1 s under a software GL stack)
// before the web process could be started. Without it, what EGL set-up remains runs while the web process starts.
// In WebKitGTK 2.52 the same setting is reported to leave the view with no way to hand a frame over (it crashes on
// its first composited layer), so only the releases before it are asked. A value the user set is kept.
void keep_webkit_off_gl() {
    if (webkit_get_major_version() == 2 && webkit_get_minor_version() < 52)
        core::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

// The script engine's last optimising tier (FTL) is left out of the web process: parsing and typesetting long
// answers, it held about 12 MiB more of compiled code and compiler data and ran them no faster than the tiers below
// it do. The web process reads the engine's options from its environment when it starts. A value the user set is
// kept. WebKitGTK gives no way to set a variable for its web process alone, so these are the program's own
// variables (core/fs/spawn_process.h): the programs it opens for the user are launched without them.
void keep_script_engine_light() { core::set_own_variable("JSC_useFTLJIT", "false"); }

}  // namespace

std::atomic<bool>& quitting() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Always from an idle callback: an exit asked for inside a web-view callback must not destroy the view under it.
void request_exit(int code) { g_idle_add(&carry_out_exit, new ExitRequest{code}); }

void run_on_main_later(std::chrono::seconds delay, std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_timeout_add_seconds(static_cast<guint>(delay.count()), [](gpointer data) -> gboolean {
        auto* job = static_cast<std::function<void()>*>(data);
        (*job)();
        delete job;
        return G_SOURCE_REMOVE;
    }, job);
}

void show_start_failure(const std::string& detail) {
    log::info(kModule, "Showing the start failure dialog");
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               "Lumora no se pudo iniciar");
    // Its own label: the toolkit's stock one follows the system's language, not the program's.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cerrar", GTK_RESPONSE_CLOSE);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Lumora");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

int run_desktop(int argc, char** argv, DesktopAppOptions options) {
    // The window renders on the CPU (see DesktopWindow), so GTK's set-up of OpenGL visuals at start is skipped: it
    // costs ~0.2 s under a software GL stack and nothing here uses it. A value the user set is kept.
    core::set_own_variable("GDK_GL", "disable");
    keep_webkit_off_gl();
    keep_script_engine_light();
    std::error_code no_path;
    const std::filesystem::path program_path = std::filesystem::read_symlink("/proc/self/exe", no_path);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "lumora: cannot open the display\n");
        log::error(kModule, "Cannot open the display");
        return 1;
    }

    DesktopWindow* window_ptr = nullptr;
    Tray* tray_ptr = nullptr;
    auto instance = SingleInstance::acquire(SingleInstance::default_runtime_dir(options.product_dir), options.product_dir, [&] {
        if (window_ptr != nullptr) window_ptr->bring_forward();
    });
    if (!instance) {
        std::fprintf(stderr, "lumora: %s\n", instance.error().message().c_str());
        log::error(kModule, instance.error().chain());
        show_start_failure(instance.error().message());
        return 1;
    }
    if ((*instance)->role() == SingleInstance::Role::Secondary) {
        log::info(kModule, "Lumora is already running; its window was brought forward if it could be reached");
        return 0;
    }

    EventHub events;
    CommandDispatcherSlot no_commands;  // nothing installed: program commands answer "not found"
    CommandDispatcher& commands = options.commands != nullptr ? *options.commands : no_commands;
    int exit_code = 0;
    bool loop_running = false;

    const AppContext context = build_app_context(*options.assets);
    const LocalFileScope local_files = LocalFileScope::for_user(options.product_dir, context.identifier);
    DesktopWindowOptions window_options;
    window_options.window = context.window;
    window_options.assets = options.assets;
    window_options.local_files = &local_files;
    window_options.invoke_key = make_invoke_key();
    // The web engine writes its site data into these folders and their sub-folders by name: a link planted at one
    // of them, at any depth, would have it written elsewhere, so such a folder is refused and the engine keeps its
    // data in memory instead.
    for (auto [folder, name] : {std::pair{&window_options.website_data_dir, "webview"},
                                std::pair{&window_options.website_cache_dir, "webview-cache"}}) {
        const std::filesystem::path path = options.product_dir / name;
        core::Result<void> made = {};
        if (auto opened = core::make_own_folder(options.product_dir, path); !opened)
            made = core::fail(opened.error());
        else
            made = core::check_own_tree(options.product_dir, path);
        if (made) {
            *folder = path;
        } else {
            log::warn(kModule, fmt::format("The web view's folder {} was refused ({}); its site data stays in memory",
                                           path.string(), made.error().message()));
        }
    }
    window_options.on_show_requested = [&] {
        log::info(kModule, "The page asked for the window to be shown");
        if (tray_ptr != nullptr) tray_ptr->show_icon_after(kTrayAfterShown);
        if (options.on_shown) options.on_shown();
    };
    window_options.on_close_requested = [&] { window_ptr->hide(); };
    window_options.on_restart_requested = [] { request_exit(kRestartExitCode); };
    window_options.on_destroyed = [&] {
        if (options.on_window_destroyed) options.on_window_destroyed();
        if (loop_running) gtk_main_quit();
    };
    window_options.on_files_dropped = options.on_paths_chosen;
    DesktopWindow window(window_options);
    window_ptr = &window;
    ChosenPathsPlatform platform(window, options.on_paths_chosen);
    IpcCore core({window_options.invoke_key, kAppOrigin, context, &local_files}, events, commands, platform);

    exit_handler() = [&](int code) {
        if (!quitting().load() && code != kRestartExitCode) {
            log::info(kModule, fmt::format("Refused an exit request with code {}", code));
            return;
        }
        exit_code = code;
        window.destroy();
    };

    // The page starts loading now: the web processes start and the page's first requests wait for the event loop,
    // while the tray and the back end are set up here.
    window.start(core, events);

    Tray tray(SingleInstance::default_runtime_dir(options.product_dir),
              TrayActions{
                  .show = [&] { window.bring_forward(); },
                  .new_chat =
                      [&] {
                          window.bring_forward();
                          (void)emit_empty_event(events, "tray-new-chat");  // a failure to emit is ignored
                      },
                  .quit =
                      [] {
                          quitting().store(true);
                          request_exit(0);
                      },
              });
    tray_ptr = &tray;
    if (options.on_started) {
        if (const std::optional<std::string> failure = options.on_started(events, tray)) {
            // The page asks for the window as soon as it has loaded, which the dialog's own loop would let happen:
            // the window goes first, so the dialog is all the user sees.
            window_ptr = nullptr;
            window.destroy();
            tray_ptr = nullptr;
            exit_handler() = {};
            show_start_failure(*failure);
            return 1;
        }
    }
    // Armed once the start went on: a failed start's dialog is never joined by an icon of a program that is not
    // running (nothing iterates the event loop before this point but that dialog).
    tray.show_icon_after(kTrayFallback);
    // A session's logout (SIGTERM) and an interrupt end the program as "Salir" does. Until here the default action
    // ends it at once: nothing has started that could be cut. The handlers take over an interrupt that the
    // launching shell had ignored for a program started in the background.
    for (const int signal_number : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signal_number, [](gpointer data) -> gboolean {
            log::info(kModule, fmt::format("Received signal {}; quitting", GPOINTER_TO_INT(data)));
            quitting().store(true);
            request_exit(0);
            return G_SOURCE_REMOVE;  // the quit runs once; the exit deadline covers what follows
        }, GINT_TO_POINTER(signal_number));
    }
    loop_running = true;
    gtk_main();
    loop_running = false;
    tray_ptr = nullptr;
    exit_handler() = {};

    if (exit_code == kRestartExitCode) {
        log::info(kModule, "Restarting");
        instance->reset();  // the next process takes the lock
        // The new process starts from the environment this one was given: the variables set here for the web view
        // are left out, so that it sets them as its own again rather than taking them for the user's.
        std::vector<std::string> environment = core::environment_without_own_variables();
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // The program's path as it was at start: after an update /proc/self/exe names the replaced (deleted) file.
        if (!program_path.empty()) ::execve(program_path.c_str(), argv, envp.data());
        ::execve("/proc/self/exe", argv, envp.data());
        log::error(kModule, "The restart failed");
        return 1;
    }
    return exit_code;
}

}  // namespace lumora::host
