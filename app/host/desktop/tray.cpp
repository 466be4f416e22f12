#include "host/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/fs/own_file.h"
#include "host/desktop/window_icons.h"
#include "log/logger.h"

namespace lumora::host {

struct Tray::Impl {
    TrayActions actions;
    std::filesystem::path icon_dir;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    guint fallback = 0;

    static void on_item(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
        self->activate(id ? id : "");
    }

    void activate(std::string_view id) {
        if (id == "show" && actions.show) actions.show();
        else if (id == "new_chat" && actions.new_chat) actions.new_chat();
        else if (id == "quit" && actions.quit) actions.quit();
    }

    void add_item(const char* id, const char* text) {
        GtkWidget* item = gtk_menu_item_new_with_label(text);
        g_object_set_data(G_OBJECT(item), "lumora-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
};

Tray::Tray(const std::filesystem::path& icon_dir, TrayActions actions) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.actions = std::move(actions);
    d.icon_dir = icon_dir;
    d.menu = gtk_menu_new();
    d.add_item("show", "Mostrar Lumora");
    d.add_item("new_chat", "Nuevo Chat");
    gtk_menu_shell_append(GTK_MENU_SHELL(d.menu), gtk_separator_menu_item_new());
    d.add_item("quit", "Salir");
    gtk_widget_show_all(d.menu);
}

Tray::~Tray() {
    if (impl_->fallback != 0) g_source_remove(impl_->fallback);
    if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
}

void Tray::show_icon() {
    Impl& d = *impl_;
    if (d.indicator != nullptr) return;
    // The 128-pixel picture of the built-in icon set, the window's own icon. The runtime folder is taken as it is
    // (as the data folder is); the file replaces whatever has its name, a link planted there included.
    const auto icon = d.icon_dir / "lumora-tray.png";
    const std::string_view png = window_icon_pngs()[4].bytes;
    if (auto written = core::write_own_file_atomic(d.icon_dir, icon, png, 0600); !written)
        log::warn("host", "The tray icon could not be written to " + icon.string() + ": " + written.error().message());

    d.indicator = app_indicator_new("lumora", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_full(d.indicator, icon.c_str(), "Lumora Desktop");
    app_indicator_set_title(d.indicator, "Lumora Desktop");
    app_indicator_set_menu(d.indicator, GTK_MENU(d.menu));
    app_indicator_set_status(d.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void Tray::show_icon_after(std::chrono::seconds delay) {
    if (impl_->indicator != nullptr) return;
    // The latest request holds: the start's fallback gives way to the sooner one made once the window is shown.
    if (impl_->fallback != 0) g_source_remove(impl_->fallback);
    impl_->fallback = g_timeout_add_seconds(static_cast<guint>(delay.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<Tray*>(data);
        self->impl_->fallback = 0;
        self->show_icon();
        return G_SOURCE_REMOVE;
    }, this);
}

void Tray::activate(std::string_view id) { impl_->activate(id); }

}  // namespace lumora::host
