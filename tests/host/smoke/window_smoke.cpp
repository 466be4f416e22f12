#include "smoke/window_smoke.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "backend/backend.h"
#include "core/concurrency/task_pool.h"
#include "gdk_click.h"
#include "host/desktop/desktop_app.h"
#include "host/dispatcher_slot.h"
#include "host/desktop/single_instance.h"
#include "host/desktop/tray.h"
#include "host/embedded_assets.h"
#include "log/folders.h"
#include "startup/run_startup.h"
#include "support/temp_dir.h"

namespace host_tests {

namespace {

struct Run {
    WindowSmokeReport report;
    std::filesystem::path product_dir;
    std::filesystem::path screenshot;
    std::function<bool()> page_done;
    std::function<bool()> new_chat_seen;
    lumora::host::Tray* tray = nullptr;
    lumora::host::EventHub* events = nullptr;
    std::vector<std::pair<std::string, std::filesystem::path>> images;
    int step = 0;
    gulong menu_hook = 0;
    int ticks = 0;
};

GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = all; w != nullptr; w = w->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Lumora") == 0) found = GTK_WINDOW(w->data);
    g_list_free(all);
    return found;
}

// `name`'s value in the environment of the web process started for this process's window ("" when unset or not
// found). The web process may run below a sandbox helper, so any process descending from this one counts.
std::string web_process_variable(const std::string& name) {
    std::map<long, long> parent_of;
    std::vector<long> web_processes;
    std::error_code error;
    // Processes come and go while /proc is listed: the listing's errors end it rather than throw.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (!std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // "<pid> (<name>) <state> <parent pid> ..."; the name may hold spaces and brackets.
        const std::string stat = testing_support::read_file(it->path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const long pid = std::atol(entry.c_str());
        parent_of[pid] = std::atol(stat.c_str() + close + 4);
        if (stat.compare(open + 1, 15, "WebKitWebProces") == 0) web_processes.push_back(pid);
    }
    const long self = static_cast<long>(getpid());
    const std::string wanted = name + "=";
    for (long pid : web_processes) {
        long up = pid;
        while (up > 1 && up != self && parent_of.contains(up)) up = parent_of[up];
        if (up != self) continue;
        const auto environ_file = std::filesystem::path("/proc") / std::to_string(pid) / "environ";
        std::istringstream environment(testing_support::read_file(environ_file));
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable.starts_with(wanted)) return variable.substr(wanted.size());
    }
    return "";
}

void take_screenshot(Run& run) {
    GdkWindow* root = gdk_get_default_root_window();
    const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (shot == nullptr) {
        run.report.failure = "no screenshot";
        return;
    }
    gdk_pixbuf_save(shot, run.screenshot.c_str(), "png", nullptr, nullptr);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::set<guint32> colours;
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert((guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2]);
            if (p[0] == 0x12 && p[1] == 0x23 && p[2] == 0x3f) run.report.page_background_seen = true;
        }
    }
    run.report.distinct_colours = colours.size();
    g_object_unref(shot);
}

// Records the entries of every menu of the window shown while the hook is installed. A menu attached to no widget
// is not the window's: the tray's menu, which the program builds a moment after the window shows and which on a slow
// machine is built while the probe's clicks are under way.
gboolean on_widget_shown(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* menus = static_cast<std::vector<std::vector<std::string>>*>(data);
    GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_MENU(widget) || gtk_menu_get_attach_widget(GTK_MENU(widget)) == nullptr) return TRUE;
    std::vector<std::string> labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) {
        if (!GTK_IS_MENU_ITEM(c->data) || GTK_IS_SEPARATOR_MENU_ITEM(c->data)) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
        labels.emplace_back(label != nullptr ? label : "");
    }
    g_list_free(children);
    menus->push_back(std::move(labels));
    return TRUE;  // stay installed
}

// A press and release of the secondary button, delivered as GTK delivers the pointer's own events.
void right_click(GtkWindow* window, int x, int y) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    GdkWindow* target = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    host_tests::send_click(target, pointer, x, y, 3);
}

void close_menus() {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) gtk_menu_popdown(GTK_MENU(child));
    }
    g_list_free(all);
}

// One step of the scenario per tick, so the main loop runs between them.
gboolean tick(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    GtkWindow* window = main_window();
    ++run.ticks;
    switch (run.step) {
    case 0:  // wait for the page's own checks
        if (!run.page_done()) return G_SOURCE_CONTINUE;
        run.report.page_done = true;
        if (window != nullptr) {
            gtk_window_get_size(window, &run.report.width, &run.report.height);
            run.report.decorated = gtk_window_get_decorated(window);
            GList* icons = gtk_window_get_icon_list(window);
            for (GList* i = icons; i != nullptr; i = i->next) run.report.icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
            g_list_free(icons);
        }
        run.step = 5;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    case 5:  // the page has answered; give the web view time to paint it
        take_screenshot(run);
        if (!run.report.page_background_seen && run.ticks < 50) return G_SOURCE_CONTINUE;
        // A right-click on the page's text, then, as a separate click, on its text field (see the fixture page's
        // layout).
        run.menu_hook = g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, &on_widget_shown,
                                                   &run.report.context_menus, nullptr);
        if (window != nullptr) right_click(window, 600, 150);
        run.step = 8;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    case 8:
        if (run.ticks < 5) return G_SOURCE_CONTINUE;
        if (window != nullptr) right_click(window, 100, 416);
        run.step = 7;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    case 7:  // the field's menu comes after whatever the first click brought
        if (run.report.context_menus.empty() && run.ticks < 50) return G_SOURCE_CONTINUE;
        close_menus();
        if (run.menu_hook != 0) g_signal_remove_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), run.menu_hook);
        run.menu_hook = 0;
        for (const auto& [name, path] : run.images)
            run.events->emit("host-test-image", core::Json{{"name", name}, {"path", path.string()}});
        if (window != nullptr) gtk_window_close(window);  // the close button's request
        run.step = 1;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    case 1: {
        // The close request is delivered by the main loop: wait for its effect.
        run.report.hidden_after_close = window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window));
        if (!run.report.hidden_after_close && run.ticks < 50) return G_SOURCE_CONTINUE;
        // A second launch finds the lock taken and asks this one to bring its window forward.
        auto second = lumora::host::SingleInstance::acquire(
            lumora::host::SingleInstance::default_runtime_dir(run.product_dir), run.product_dir, {});
        if (!second || (*second)->role() != lumora::host::SingleInstance::Role::Secondary)
            run.report.failure = "the second launch did not find the first";
        run.step = 2;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    }
    case 2:
        if (window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
            run.report.forward_after_second_launch = true;
        } else if (run.ticks < 50) {
            return G_SOURCE_CONTINUE;
        }
        if (window != nullptr) gtk_widget_hide(GTK_WIDGET(window));
        run.tray->activate("new_chat");
        run.step = 3;
        run.ticks = 0;
        return G_SOURCE_CONTINUE;
    case 3:
        if (!run.new_chat_seen() && run.ticks < 50) return G_SOURCE_CONTINUE;
        run.report.forward_after_tray_new_chat = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
        lumora::host::request_exit(0);  // refused: QUITTING is not set
        run.step = 4;
        return G_SOURCE_CONTINUE;
    case 4:
        run.report.exit_refused_without_quitting = main_window() != nullptr;
        run.tray->activate("quit");
        run.step = 6;
        return G_SOURCE_REMOVE;
    default:
        return G_SOURCE_REMOVE;
    }
}

gboolean give_up(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.report.failure.empty()) run.report.failure = "timed out at step " + std::to_string(run.step);
    lumora::host::quitting().store(true);
    lumora::host::request_exit(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

WindowSmokeReport run_window_smoke(const std::filesystem::path& product_dir, const std::filesystem::path& screenshot,
                                   std::function<bool()> page_done, std::function<bool()> new_chat_seen,
                                   std::vector<std::pair<std::string, std::filesystem::path>> images,
                                   std::chrono::seconds timeout) {
    Run run;
    run.product_dir = product_dir;
    run.screenshot = screenshot;
    run.page_done = std::move(page_done);
    run.new_chat_seen = std::move(new_chat_seen);
    run.images = std::move(images);

    // The program's back end on the test's APPDATA folder, installed as the program installs it. The pool and the
    // back end outlive the run: detached start-up work may still hold them.
    static const lumora::Folders folders = lumora::Folders::from_environment();
    static auto* pool = new core::TaskPool();
    auto events = std::make_shared<lumora::app::WindowEventForwarder>();
    lumora::host::CommandDispatcherSlot commands;
    lumora::app::Backend* backend = nullptr;

    lumora::host::DesktopAppOptions options;
    options.assets = &lumora::host::embedded_assets();
    options.product_dir = product_dir;
    options.commands = &commands;
    options.on_shown = [&run] {
        if (run.report.shown) return;
        run.report.shown = true;
        try {  // nothing may be thrown back into GTK's signal emission
            run.report.web_process_ftl = web_process_variable("JSC_useFTLJIT");
        } catch (const std::exception& error) {
            run.report.failure = std::string("the web process's environment could not be read: ") + error.what();
        }
        g_timeout_add(100, &tick, &run);
    };
    options.on_started = [&, timeout](lumora::host::EventHub& hub,
                                      lumora::host::Tray& tray) -> std::optional<std::string> {
        run.tray = &tray;
        run.events = &hub;
        events->attach(&hub);
        auto started = lumora::app::start_backend(folders, *pool, events, commands, stderr);
        if (started) {
            backend = started->release();
        } else {
            run.report.failure = "the back end did not start: " + started.error().message();
        }
        g_timeout_add_seconds(static_cast<guint>(timeout.count()), &give_up, &run);
        return std::nullopt;
    };
    char arg0[] = "lumora";
    char* argv[] = {arg0, nullptr};
    options.on_window_destroyed = [&] {
        if (backend != nullptr) backend->shell().on_window_destroyed();
    };
    run.report.exit_code = lumora::host::run_desktop(1, argv, std::move(options));
    if (backend != nullptr) backend->shell().on_exit();
    events->attach(nullptr);
    return run.report;
}

}  // namespace host_tests
