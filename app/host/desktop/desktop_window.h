// DesktopWindow: the window "main" — a GTK window holding a WebKitGTK web view that shows the embedded front
// end from the app's own secure scheme (lumora://app/), with the page-side bridge injected into the app's top
// frame only. Invocations arrive through a script message handler with reply; events leave in batches, once per
// main-loop turn, as the argument of a page function. Navigation away from the app's origin is refused.
//
// Window settings come from the application context (created hidden until the page shows it, no decorations,
// 1200 × 700, at least 900 × 600, centred); files dragged onto it become "lumora://drag-…" events with their
// paths. Closing it hides it (see DesktopApp).
//
// A right-click shows no menu of the engine's own (the page may show its own); in a text field it offers the
// enabled editing entries, in Spanish.
//
// It also answers the platform operations of the window, dialog, opener, notification, clipboard and process
// plugins (PlatformOperations), on the GTK main thread.
//
// Thread-safety: create, use and destroy on the GTK main thread. Replies and events may be produced on any
// thread; they are marshalled to the main thread here.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app_context.h"
#include "host/asset_set.h"
#include "host/ipc_types.h"
#include "host/local_file_request.h"

namespace lumora::host {

class IpcCore;
class EventHub;

inline constexpr const char* kAppScheme = "lumora";
inline constexpr const char* kAppOrigin = "lumora://app";
inline constexpr const char* kLocalFileScheme = "asset";

struct DesktopWindowOptions {
    WindowSettings window = {};
    const AssetSet* assets = nullptr;
    // The local files the page may display through asset://localhost/<path>.
    const LocalFileScope* local_files = nullptr;
    std::string invoke_key;
    // Persistent web-site data (local storage, IndexedDB) and the web cache.
    std::filesystem::path website_data_dir;
    std::filesystem::path website_cache_dir;
    // Called on the main thread each time the page asks for the window to be shown.
    std::function<void()> on_show_requested = {};
    // A close request of the window (its close button or plugin:window|close).
    std::function<void()> on_close_requested = {};
    // plugin:process|restart.
    std::function<void()> on_restart_requested = {};
    // The window was destroyed.
    std::function<void()> on_destroyed = {};
    // Files the user dropped on the window (their local paths), before the page hears of them.
    std::function<void(const std::vector<std::string>&)> on_files_dropped = {};
};

class DesktopWindow final : public PlatformOperations {
public:
    explicit DesktopWindow(DesktopWindowOptions options);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Connects the IPC core and its event hub, then loads the page. Call once.
    void start(IpcCore& core, EventHub& events);

    bool call(std::string_view plugin, std::string_view operation, const core::Json& args, ReplyFn reply) override;

    // Unminimize, show and focus (second launch, tray).
    void bring_forward();
    void hide();
    // Destroys the window (exit); `on_destroyed` runs.
    void destroy();

    // The GtkWindow, as an opaque pointer for the callers that need it (dialog parents, tests).
    void* native_window() const;
    void* web_view() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::host
