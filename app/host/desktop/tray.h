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
    // indicator library is loaded, and the icon written, once the window is up rather than before it.
    void show_icon();
    // The icon also appears after `delay` when nothing showed it before (a page that never asks to be shown).
    void show_icon_after(std::chrono::seconds delay);

    // Activates a menu item by its id ("show", "new_chat", "quit"); unknown ids do nothing.
    void activate(std::string_view id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::host
