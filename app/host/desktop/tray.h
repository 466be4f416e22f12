// Tray: the notification-area icon ("Lumora Desktop") and its menu "Mostrar Lumora", "Nuevo Chat", separator,
// "Salir". The menu opens on a click on the icon; the icon has no click action of its own.
//
// Thread-safety: GTK main thread only; the callbacks run there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumora::host {

struct TrayActions {
    std::function<void()> show;      // "show"
    std::function<void()> new_chat;  // "new_chat"
    std::function<void()> quit;      // "quit"
};

class Tray {
public:
    // `icon_dir` receives the icon picture (the indicator service reads it from a file).
    Tray(const std::filesystem::path& icon_dir, TrayActions actions);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Puts the icon in the notification area (once; later calls do nothing). Kept out of the constructor: the
    // indicator loads its library and talks to the session bus on the main thread, which is left to the window and
    // its first screen.
    void show_icon();
    // Shows the icon `delay` from now unless it is up by then; a later call replaces the earlier delay.
    void show_icon_after(std::chrono::seconds delay);

    // Activates a menu item by its id ("show", "new_chat", "quit"); unknown ids do nothing.
    void activate(std::string_view id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::host
