/*
 * Carries out dialog, opener and notification requests with GTK, GIO and libnotify. A dialog is
 * asynchronous: run_dialog shows it and returns, and a heap-allocated DialogRun carries the reply
 * to the response handler, which answers, frees the record and disposes of the dialog. The opener
 * and the notification have their result by the time they return. From run_dialog and run_opener,
 * false means that the operation was not recognised and reply was not called.
 */
#include "host/desktop/desktop_services.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/fs/child_group_guard.h"
#include "core/fs/spawn_process.h"
#include "log/logger.h"

namespace lumora::host {

namespace {

constexpr std::string_view kModule = "host";

// Created when a dialog is set up and passed to its response handler as the signal's data. The
// handler that receives the response owns it and deletes it after replying, so nothing else may
// hold on to it.
struct DialogRun {
    ReplyFn reply;
    bool multiple = false;
};

// Filters are optional: a missing or non-array value adds none, and malformed entries are skipped.
// Extensions are expected without the dot, since "png" becomes the pattern "*.png".
void add_filters(GtkFileChooser* chooser, const core::Json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
            for (const auto& e : *exts)
                if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        // The new filter carries a floating reference that the chooser takes over, so there is
        // nothing to release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The shape of the answer follows the request, not the number of files: with multiple set, one
// chosen file still comes back as a list of one; otherwise it is a bare string.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    core::Json result;  // null: cancelled
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        core::Json paths = core::Json::array();
        for (GSList* f = files; f != nullptr; f = f->next) {
            paths.push_back(static_cast<char*>(f->data));
            // The JSON array has already copied the name. Each string is freed here, and
            // g_slist_free then releases only the list's links.
            g_free(f->data);
        }
        g_slist_free(files);
        if (run->multiple) result = paths;
        else if (!paths.empty()) result = paths.front();
    }
    run->reply(IpcReply::success(result));
    delete run;
    g_object_unref(dialog);
}

// The response code is ignored: the OK button, Escape and closing the box all answer "true".
void on_message_response(GtkDialog* dialog, int, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    run->reply(IpcReply::success_text("true"));
    delete run;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

bool run_dialog(GtkWindow* parent, std::string_view operation, const core::Json& options, ReplyFn reply) {
    if (operation == "message") {
        std::string message = options.value("message", "");
        // The text goes through "%s" because this parameter is a printf format; a message such as
        // "100%" would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                   message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.value("title", "Lumora").c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new DialogRun{std::move(reply)});
        gtk_widget_show(dialog);
        return true;
    }
    if (operation != "open" && operation != "save") return false;
    const bool save = operation == "save";
    const bool directory = !save && options.value("directory", false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.value("title", "");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A save request is forced to a single path, whatever multiple says.
    auto* run = new DialogRun{std::move(reply), !save && options.value("multiple", false)};
    gtk_file_chooser_set_select_multiple(chooser, run->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto def = options.find("defaultPath"); def != options.end() && def->is_string()) {
        std::filesystem::path p = def->get<std::string>();
        std::error_code ec;
        // The error_code overload turns an unreadable or missing path into false instead of an
        // exception. A defaultPath of "/tmp/out/report.pdf" that is not a folder opens /tmp/out,
        // and a save dialog also proposes "report.pdf" as the name.
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    add_filters(chooser, options);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
}

// True means that reply has been called, also when the arguments were bad or the launch failed.
bool run_opener(std::string_view operation, const core::Json& args, ReplyFn reply) {
    std::string uri;
    if (operation == "open_url") {
        uri = args.value("url", "");
    } else if (operation == "reveal_item_in_dir") {
        std::string path = args.value("path", "");
        if (path.empty() || !std::filesystem::path(path).is_absolute()) {
            reply(IpcReply::failure("invalid args `path` for command `reveal_item_in_dir`: expected an absolute path"));
            return true;
        }
        // The folder holding the item, opened in the file manager.
        gchar* folder = g_filename_to_uri(std::filesystem::path(path).parent_path().c_str(), nullptr, nullptr);
        // The conversion can return null, which a std::string cannot be built from.
        uri = folder ? folder : "";
        g_free(folder);
    } else {
        return false;
    }
    // The browser or file manager is launched without the variables the program set for itself and its web view,
    // and marked as opened for the user, so that it stays open when the program ends.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : core::own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    g_app_launch_context_setenv(context, core::kOpenedForUserName, core::kOpenedForUserValue);
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        // The message is copied first because g_clear_error frees it.
        std::string text = error ? error->message : "failed to open";
        g_clear_error(&error);
        log::warn(kModule, "The desktop could not open an address: " + text);
        reply(IpcReply::failure(text));
        return true;
    }
    reply(IpcReply::success_text("null"));
    return true;
}

IpcReply show_notification(const std::string& title, const std::string& body) {
    // libnotify is started on the first notification and stays initialised for later ones.
    if (!notify_is_initted() && !notify_init("Lumora")) return IpcReply::failure("notifications are not available");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        std::string text = error ? error->message : "notification failed";
        g_clear_error(&error);
        log::warn(kModule, "A desktop notification could not be shown: " + text);
        return IpcReply::failure(text);
    }
    return IpcReply::success_text("null");
}

}  // namespace lumora::host
