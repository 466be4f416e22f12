/*
 * Runs the real desktop while a 50 ms timer on the same main loop looks for its failure dialog.
 * run_start_failure installs the timer before run_desktop, which blocks until the program ends;
 * look_for_dialog then runs from inside it, copies the dialog's texts into the report and closes
 * it. Watch carries the state between ticks and points at the report, both on run_start_failure's
 * stack. With a back end that starts, no dialog is needed: the start callback asks for the exit
 * itself.
 */
#include "smoke/start_failure.h"

#include <gtk/gtk.h>

#include "backend/backend.h"
#include "core/concurrency/task_pool.h"
#include "host/desktop/desktop_app.h"
#include "host/dispatcher_slot.h"
#include "host/embedded_assets.h"
#include "log/folders.h"
#include "startup/run_startup.h"
#include "startup/start_failure_text.h"

namespace host_tests {

namespace {

struct Watch {
    StartFailureReport* report;
    int ticks = 0;
    int ticks_shown = 0;  // since the dialog was found
    bool finished = false;  // the source removed itself
};

// Long enough for a window the page asks for as it loads to come up.
constexpr int kTicksWatchedOverTheDialog = 30;

// g_object_get hands out a copy of the string, which is freed here; a null property reads as
// empty.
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
    bool other_shown = false;
    for (GList* w = all; w != nullptr; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
            if (gtk_widget_get_visible(widget)) dialog = widget;
        } else if (gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL) {
            // Shown or not yet: a window still there would come up as soon as its page asks.
            other_shown = true;
        }
    }
    g_list_free(all);
    if (dialog != nullptr) {
        StartFailureReport& report = *watch->report;
        // Sticky: a window seen on one tick stays reported, even if it is gone by the next.
        report.other_window_shown = report.other_window_shown || other_shown;
        if (!report.dialog_shown) {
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
        }
        // At 50 ms a tick, 29 ticks keep watching and the 30th closes the dialog, about 1.5 s in.
        if (++watch->ticks_shown < kTicksWatchedOverTheDialog) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
        watch->finished = true;
        return G_SOURCE_REMOVE;
    }
    // Only ticks without a visible dialog count here: 400 of them make about 20 s, after which the
    // search stops and the report keeps what it has.
    if (++watch->ticks < 400) return G_SOURCE_CONTINUE;
    watch->finished = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

StartFailureReport run_start_failure(const std::filesystem::path& product_dir, bool with_backend) {
    StartFailureReport report;
    Watch watch{&report};
    const guint source = g_timeout_add(50, &look_for_dialog, &watch);
    lumora::host::DesktopAppOptions options;
    options.assets = &lumora::host::embedded_assets();
    options.product_dir = product_dir;
    // As the program starts its back end; the pool outlives the run, as the program's does.
    static auto* pool = new core::TaskPool();
    const lumora::Folders folders = lumora::Folders::from_environment();
    auto events = std::make_shared<lumora::app::WindowEventForwarder>();
    lumora::host::CommandDispatcherSlot commands;
    if (with_backend) {
        options.commands = &commands;
        options.on_started = [&](lumora::host::EventHub& hub, lumora::host::Tray&) -> std::optional<std::string> {
            events->attach(&hub);
            auto started = lumora::app::start_backend(folders, *pool, events, commands, stderr);
            // The hub is let go on success and failure alike, before the outcome is looked at.
            events->attach(nullptr);
            if (started) {
                report.backend_started = true;
                (void)started->release();  // detached start-up work may still hold it
                // Set first, since request_exit is refused while quitting is unset.
                lumora::host::quitting().store(true);
                lumora::host::request_exit(0);
                return std::nullopt;
            }
            return lumora::app::start_failure_text(started.error(), product_dir);
        };
    }
    char arg0[] = "lumora";
    char* argv[] = {arg0, nullptr};
    report.exit_code = lumora::host::run_desktop(1, argv, std::move(options));
    // A source that removed itself has no valid id left; one still installed would keep a pointer
    // to a Watch that is about to go.
    if (!watch.finished) g_source_remove(source);
    return report;
}

}  // namespace host_tests
