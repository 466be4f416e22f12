// The smallest WebKitGTK window, the reference host_bench.py compares the program with: a hidden GTK window holding
// a web view with WebKit's default settings but for the program's CPU rendering, which loads a one-line page whose
// script asks, through a script message, for the window to be shown (as the program's page does). Prints "shown <t>" (seconds since the epoch)
// once visible, then runs until it is terminated.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body><h1>Hola</h1><script>window.webkit.messageHandlers.ready.postMessage('');</script></body></html>";

void on_ready(WebKitUserContentManager*, JSCValue*, gpointer window) {
    gtk_widget_show(GTK_WIDGET(window));
    const double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::fputs(fmt::format("shown {:.3f}\n", t).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bare-webkit-window: cannot open the display\n", stderr);
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 700);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(&on_ready), window);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_main();
    return 0;
}
