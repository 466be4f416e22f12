#include "smoke/start_failure.h"

#include <gtk/gtk.h>

#include "host/desktop/desktop_app.h"
#include "host/embedded_assets.h"

namespace host_tests {

namespace {

struct Watch {
    StartFailureReport* report;
    int ticks = 0;
    bool finished = false;  // the source removed itself
};

std::string text_property(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

gboolean look_for_dialog(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    GList* all = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = all; w != nullptr; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(all);
    if (dialog != nullptr) {
        StartFailureReport& report = *watch->report;
        report.dialog_shown = true;
        const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
        report.title = title != nullptr ? title : "";
        report.text = text_property(G_OBJECT(dialog), "text");
        report.secondary_text = text_property(G_OBJECT(dialog), "secondary-text");
        if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
            close != nullptr && GTK_IS_BUTTON(close)) {
            const char* label = gtk_button_get_label(GTK_BUTTON(close));
            report.close_label = label != nullptr ? label : "";
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
        watch->finished = true;
        return G_SOURCE_REMOVE;
    }
    if (++watch->ticks < 400) return G_SOURCE_CONTINUE;
    watch->finished = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

StartFailureReport run_start_failure(const std::filesystem::path& product_dir) {
    StartFailureReport report;
    Watch watch{&report};
    const guint source = g_timeout_add(50, &look_for_dialog, &watch);
    lumora::host::DesktopAppOptions options;
    options.assets = &lumora::host::embedded_assets();
    options.product_dir = product_dir;
    char arg0[] = "lumora";
    char* argv[] = {arg0, nullptr};
    report.exit_code = lumora::host::run_desktop(1, argv, std::move(options));
    if (!watch.finished) g_source_remove(source);
    return report;
}

}  // namespace host_tests
