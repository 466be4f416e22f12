// A WebKitGTK window for the browser tests, where the engine's own behaviour matters (its keyboard scrolling, its
// lack of CSS scroll anchoring): a 1200 × 700 window holding a web view set up as the program's window sets up its
// own, on the page given as the first argument. Commands, one a line on standard input, answered one a line on
// standard output:
//
//   key <name>        presses and releases the key named as GDK names it ("Home", "Page_Up") on the web view
//   click <x> <y>     presses and releases the first button at the view's point (x, y)
//   eval <script>     runs <script> as the body of an async function in the page; answers "eval <JSON>" or
//                     "eval failed <message>"
//   shot <path>       writes a PNG picture of the window to <path>; answers "ready"
//   quit              ends the process
//
// It prints "loaded" once the page has loaded, and "ready" after each key or click has been delivered.
// Test-only: never installed.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../gdk_click.h"

namespace {

GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The window as the window manager would leave it after a click: focused, so the page takes keys.
void focus_window() {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(g_window)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_send_focus_change(g_window, event);
    gdk_event_free(event);
    gtk_widget_grab_focus(GTK_WIDGET(g_view));
}

void press_key(const std::string& name) {
    const guint keyval = gdk_keyval_from_name(name.c_str());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    GdkDisplay* display = gdk_display_get_default();
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    focus_window();
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(g_window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        event->key.group = count > 0 ? static_cast<guint8>(keys[0].group) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

void click(int x, int y) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(g_view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    focus_window();
    host_tests::send_click(target, pointer, x, y, 1);
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        std::string message = error != nullptr ? error->message : "no value";
        for (char& c : message)
            if (c == '\n') c = ' ';
        say("eval failed " + message);
        if (error != nullptr) g_error_free(error);
        return;
    }
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    say(std::string("eval ") + (json != nullptr ? json : "null"));
    g_free(json);
    g_object_unref(value);
}

void run_command(const std::string& line) {
    if (line == "quit") {
        gtk_main_quit();
    } else if (line.starts_with("key ")) {
        press_key(line.substr(4));
        say("ready");
    } else if (line.starts_with("click ")) {
        int x = 0, y = 0;
        if (std::sscanf(line.c_str() + 6, "%d %d", &x, &y) == 2) click(x, y);
        say("ready");
    } else if (line.starts_with("shot ")) {
        GdkWindow* window = gtk_widget_get_window(g_window);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
        if (shot != nullptr) {
            gdk_pixbuf_save(shot, line.c_str() + 5, "png", nullptr, nullptr);
            g_object_unref(shot);
        }
        say("ready");
    } else if (line.starts_with("eval ")) {
        webkit_web_view_call_async_javascript_function(g_view, line.c_str() + 5, -1, nullptr, nullptr, nullptr,
                                                       nullptr, &on_evaluated, nullptr);
    } else {
        say("unknown " + line);
    }
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
    static std::string pending;  // a script may be longer than one read
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        run_command(line);
    }
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) say("loaded");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: lumora-webkit-driver <url>\n", stderr);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("lumora-webkit-driver: cannot open the display\n", stderr);
        return 1;
    }
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(g_window), 1200, 700);
    gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
    g_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // The program's window settings that bear on what the page does (smooth scrolling is WebKit's default).
    WebKitSettings* settings = webkit_web_view_get_settings(g_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(g_view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    g_signal_connect(g_window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
    gtk_widget_show_all(g_window);
    g_unix_fd_add(STDIN_FILENO, G_IO_IN, &on_input, nullptr);
    webkit_web_view_load_uri(g_view, argv[1]);
    gtk_main();
    return 0;
}
