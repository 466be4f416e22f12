/*
 * Builds the GTK window with its WebKit page and connects both to the host. Page messages arrive
 * in on_script_message, go to IpcCore as requests and are answered on the main thread, whichever
 * thread produced the answer. Events go the other way: EventHub's wake function queues an idle
 * callback that drains the hub and hands the batch to the page. The constructor prepares
 * everything hidden, start() supplies the core and the hub and loads the page, and call() performs
 * the window, dialog, opener, notification and clipboard operations. GTK and WebKit work stays on
 * the main thread; DeliveryGate is the state shared with other threads.
 */
#include "host/desktop/desktop_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "host/asset_request.h"
#include "host/bridge_script.h"
#include "host/drag_drop.h"
#include "host/desktop/desktop_services.h"
#include "host/desktop/file_part_stream.h"
#include "host/desktop/page_call_arguments.h"
#include "host/desktop/window_icons.h"
#include "host/desktop/window_move_press.h"
#include "host/event_hub.h"
#include "host/ipc_core.h"
#include "log/logger.h"

namespace lumora::host {

namespace {

// The built-in icon set as pictures, smallest first; a PNG that does not decode is left out and logged.
GList* icon_pictures() {
    // The caller owns both the list and one reference to each picture, and must free them with
    // g_list_free_full. The result is null when nothing decodes.
    GList* list = nullptr;
    for (const IconPng& icon : window_icon_pngs()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        GError* error = nullptr;
        // Closing the loader is part of decoding: only then is the image complete and a truncated
        // PNG reported as an error.
        const bool ok = loader != nullptr &&
                        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.bytes.data()),
                                                icon.bytes.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
        GdkPixbuf* picture = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (picture != nullptr) {
            // The loader owns the picture it returns, so the list takes its own reference before
            // the loader is released below.
            list = g_list_append(list, g_object_ref(picture));
        } else {
            log::warn("host", fmt::format("The {}px window icon could not be decoded: {}", icon.size,
                                            error != nullptr ? error->message : "no picture"));
        }
        if (error != nullptr) g_error_free(error);
        if (loader != nullptr) g_object_unref(loader);
    }
    return list;
}

constexpr std::string_view kModule = "host";
// The count covers the whole life of the window, as nothing resets it: the first three endings
// reload the page, and the fourth leaves it as it is.
constexpr int kMaxWebProcessRestarts = 3;

std::string app_url(std::string_view path) { return std::string(kAppOrigin) + std::string(path); }

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view u(uri);
    const std::string prefix = std::string(kAppOrigin) + "/";
    return u == kAppOrigin || u.starts_with(prefix);
}

// Falling back to an empty object lets the callers use value() with defaults without checking that
// options was sent.
core::Json options_of(const core::Json& args) {
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : core::Json::object();
}

}  // namespace

// Signal handlers receive a raw pointer to this object as their data, so its address must stay
// fixed while the widgets live. DesktopWindow holds it through a unique_ptr for that reason.
struct DesktopWindow::Impl {
    DesktopWindowOptions options;
    IpcCore* core = nullptr;
    EventHub* events = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Shared with queued main-loop callbacks, which may run after the window is gone: they find no target then.
    struct DeliveryGate {
        // Guards target and scheduled, which the thread that emits an event reads while the main
        // thread may be changing them.
        std::mutex mutex;
        Impl* target = nullptr;  // set and cleared on the main thread
        // True from the moment a callback is queued until it starts, so a burst of a hundred
        // events queues one callback rather than a hundred.
        bool scheduled = false;
    };
    std::shared_ptr<DeliveryGate> gate = std::make_shared<DeliveryGate>();
    // Both flags are copies of what the window manager last reported through on_window_state, not
    // of what was last requested.
    bool maximized = false;
    bool minimized = false;
    bool destroyed = false;
    // The primary-button press on the page a window move starts from, while the button is held.
    WindowMovePress move_press;
    int web_process_restarts = 0;

    // ---- page requests for lumora://app/…
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        AssetResponse answer = resolve_asset_request(*self->options.assets, path ? path : "", kAppOrigin);
        finish(request, answer);
    }

    // ---- local files for asset://localhost/<percent-encoded path>
    static void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string_view raw = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
        if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
        std::string range;
        // Media elements ask for parts of a file through Range when they seek; without the header,
        // range stays empty.
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
            if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
        // With no local-file settings the scheme still answers, with 403 and an empty body, so the
        // page's request ends instead of hanging.
        AssetResponse answer = self->options.local_files == nullptr
                                   ? AssetResponse{403, "text/plain", {}, {}}
                                   : serve_local_file(*self->options.local_files, percent_decode(raw), range, kAppOrigin);
        finish(request, answer);
    }

    // Both schemes end here. The response takes its own references to the stream and, through it,
    // to the data, so the local ones are dropped at the end while WebKit may still be reading.
    static void finish(WebKitURISchemeRequest* request, const AssetResponse& answer) {
        // A local file is read as WebKit pulls it; everything else is already in memory.
        GInputStream* stream;
        gint64 length;
        if (answer.file) {
            stream = file_part_stream_new(*answer.file);
            length = static_cast<gint64>(answer.file->length);
        } else {
            // g_bytes_new copies the body, because the answer belongs to the caller and is gone
            // before WebKit has finished reading the stream.
            GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
            stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            length = static_cast<gint64>(answer.body.size());
        }
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The headers replace the response's own, so the content type goes among them too.
        soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
        for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // ---- invocations from the page
    struct PendingReply {
        // The record owns one reference to the reply and one to the context, both taken in
        // on_script_message; finish_reply gives them back.
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string envelope;
    };

    // Must run on the main thread, since it touches JavaScript values. It consumes the record, and
    // G_SOURCE_REMOVE keeps a queued call from running a second time with freed data.
    static gboolean finish_reply(gpointer data) {
        auto* pending = static_cast<PendingReply*>(data);
        JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
        return G_SOURCE_REMOVE;
    }

    // Returning TRUE tells WebKit that the message is handled here, with an answer now or later;
    // FALSE leaves it unhandled. Messages that are not strings, that are not JSON objects, or that
    // arrive before start() has set the core take the FALSE path.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->core == nullptr || !jsc_value_is_string(value)) return FALSE;
        // Only the app's own page may talk to the host, whatever it sends.
        const char* uri = webkit_web_view_get_uri(self->view);
        char* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        g_free(text);
        auto parsed = parse_request(message);
        if (!parsed) {
            // Too large, or a repeated key: the page learns why, and nothing runs.
            log::warn(kModule, "Refused a call from the page: " + parsed.error().message());
            JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                                    IpcReply::failure("invalid args: " + parsed.error().message())
                                                        .envelope()
                                                        .c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            return TRUE;
        }
        if (!parsed->is_object()) return FALSE;
        IpcRequest request;
        request.window_label = self->options.window.label;
        // A page from elsewhere is not turned away at this point: its address travels as the
        // request's origin, and is empty when the view has none.
        request.origin = is_app_uri(uri) ? kAppOrigin : (uri ? uri : "");
        // A field that is missing or of the wrong type keeps the request's default instead of
        // raising an error here.
        if (auto it = parsed->find("cmd"); it != parsed->end() && it->is_string()) request.name = it->get<std::string>();
        if (auto it = parsed->find("key"); it != parsed->end() && it->is_string()) request.invoke_key = it->get<std::string>();
        // The arguments are written back to text, so the request holds no reference to the parsed
        // message.
        if (auto it = parsed->find("args"); it != parsed->end()) request.args = core::json::write_record(*it);

        // WebKit lends the reply and the value only for the duration of this handler, while the
        // answer may come much later from another thread. These two references keep both usable
        // until then.
        webkit_script_message_reply_ref(reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        // To be called once at most: each call creates a PendingReply over the same two
        // references, and finish_reply releases them.
        ReplyFn reply_fn = [reply, context](IpcReply answer) {
            auto* pending = new PendingReply{reply, context, answer.envelope()};
            // Runs at once when already on the main thread, else queued there.
            g_main_context_invoke(nullptr, &Impl::finish_reply, pending);
        };
        // A false result has to mean that reply_fn was not called and will not be, because the
        // references it captured are released here.
        if (!self->core->invoke(request, std::move(reply_fn))) {
            // Dropped: nothing is answered; the page's promise is released without a value.
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
        return TRUE;
    }

    // ---- events to the page
    // From any thread: one main-loop callback at a time drains everything queued so far.
    static void schedule_delivery(const std::shared_ptr<DeliveryGate>& gate) {
        {
            std::lock_guard lock(gate->mutex);
            // No target means that start() has not run or the window is being torn down. The
            // events then stay in the hub; nothing is queued.
            if (gate->target == nullptr || gate->scheduled) return;
            gate->scheduled = true;
        }
        // The callback gets a heap-allocated shared_ptr of its own, which keeps the gate alive
        // even after the window is gone. The destroy function deletes that copy when the source is
        // removed.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Impl::deliver_events, new std::shared_ptr<DeliveryGate>(gate),
                        [](gpointer p) { delete static_cast<std::shared_ptr<DeliveryGate>*>(p); });
    }

    static gboolean deliver_events(gpointer data) {
        const auto& gate = *static_cast<std::shared_ptr<DeliveryGate>*>(data);
        Impl* self;
        {
            std::lock_guard lock(gate->mutex);
            // Cleared before the drain, not after. An event emitted while the batch is being taken
            // then queues another callback; with the reverse order it could sit in the hub until
            // some later event woke it.
            gate->scheduled = false;
            self = gate->target;
        }
        // The pointer can be used after the lock is released because target is set and cleared on
        // the main thread, where this callback runs too.
        if (self == nullptr || self->destroyed || self->events == nullptr) return G_SOURCE_REMOVE;
        std::vector<EventRecord> batch = self->events->drain();
        if (batch.empty()) return G_SOURCE_REMOVE;
        // The batch travels as an argument: its text is never part of the script's source.
        call_page_function(self->view, "if (window.__LUMORA__) window.__LUMORA__.deliver(batch);",
                           event_batch_arguments(batch));
        return G_SOURCE_REMOVE;
    }

    // ---- navigation
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        // Other decisions, such as whether to show a response, are left to WebKit's default
        // handling by returning FALSE.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only a navigation within the current view is allowed. A request for a new window is
        // refused even when it points at the app's own address.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        log::warn(kModule, "Refused a navigation away from the application's page");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The app's page may use the microphone (voice input) and the clipboard; nothing else is granted, and no
    // page from elsewhere is granted anything.
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
        // The address checked is that of the page the view is showing when the request arrives.
        const bool app_page = is_app_uri(webkit_web_view_get_uri(view));
        const bool wanted = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                            WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
                            WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
        if (app_page && wanted) webkit_permission_request_allow(request);
        else webkit_permission_request_deny(request);
        return TRUE;
    }

    // The start event comes for the first load and for the reload after a crash alike, so both
    // begin with a hub cleared of the previous page's state.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A new page starts with no subscriptions; the old page's are gone with it.
        if (event == WEBKIT_LOAD_STARTED && self->events != nullptr) self->events->reset_page();
    }

    static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A page that keeps crashing is not reloaded for ever.
        if (++self->web_process_restarts > kMaxWebProcessRestarts) {
            log::error(kModule, "The web process ended again; the page is not reloaded");
            return TRUE;
        }
        log::error(kModule, "The web process ended; reloading the page");
        // The start address is loaded afresh, so the page returns to its entry point and not to
        // wherever it was when the process ended.
        webkit_web_view_load_uri(view, app_url("/" + self->options.window.url).c_str());
        return TRUE;
    }

    // ---- right-click menu
    // The engine's own menu (Back, Forward, Reload…) is not the application's and is in English. Pages that want a
    // menu of their own stop the event themselves; a text field keeps its editing entries, in Spanish.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) {
        // For this signal TRUE suppresses the menu, so a right-click outside editable content
        // shows nothing.
        if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
        // The replacements must be built before remove_all, because they are derived from the
        // entries still in the menu and from their enabled state.
        const std::vector<WebKitContextMenuItem*> editing = spanish_editing_items(menu);
        webkit_context_menu_remove_all(menu);
        for (WebKitContextMenuItem* item : editing) webkit_context_menu_append(menu, item);
        // If no editing entry is enabled, the menu is suppressed rather than shown empty.
        return editing.empty() ? TRUE : FALSE;  // FALSE: the engine shows the menu as changed
    }

    // The engine's enabled editing entries, relabelled; the rest (input methods, Unicode, spelling) are left out.
    static std::vector<WebKitContextMenuItem*> spanish_editing_items(WebKitContextMenu* menu) {
        // Also the list of what is kept: an engine entry whose stock action is not here does not
        // reach the menu.
        static constexpr std::pair<WebKitContextMenuAction, const char*> kLabels[] = {
            {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cortar"},
            {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copiar"},
            {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Pegar"},
            {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Eliminar"},
            {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Seleccionar todo"},
        };
        std::vector<WebKitContextMenuItem*> out;
        for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
            GAction* action = webkit_context_menu_item_get_gaction(item);
            // Entries that cannot act now, such as Cut without a selection, are dropped instead of
            // shown greyed out.
            if (action != nullptr && !g_action_get_enabled(action)) continue;
            const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
            // The outer loop follows the engine's menu, so the entries keep its order and not that
            // of kLabels.
            for (const auto& [wanted, label] : kLabels)
                if (stock == wanted) out.push_back(webkit_context_menu_item_new_from_stock_action_with_label(stock, label));
        }
        return out;
    }

    // ---- window state
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // GTK would destroy the window after an unhandled delete-event; returning TRUE prevents
        // that even when no handler is set.
        if (self->options.on_close_requested) self->options.on_close_requested();
        return TRUE;  // the close is refused; the handler decides (hide, or destroy on quit)
    }

    // Runs for each way the widget can be destroyed. The pointer is cleared before on_destroyed is
    // called, so call(), hide(), destroy() and bring_forward() already see that there is no window
    // if the handler uses them.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->destroyed = true;
        self->window = nullptr;
        if (self->options.on_destroyed) self->options.on_destroyed();
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    // The page asks for a window move later, through a message, when the GDK event is gone. Root
    // coordinates and the event time are therefore kept now, as gtk_window_begin_move_drag needs
    // them. FALSE lets the press reach the page as usual.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        static_cast<Impl*>(data)->move_press.pressed(event->button, static_cast<int>(event->x_root),
                                                      static_cast<int>(event->y_root), event->time);
        return FALSE;
    }

    // Ends the press kept for a move, so a start_dragging request that arrives after the release
    // finds none to use.
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
        static_cast<Impl*>(data)->move_press.released(event->button);
        return FALSE;
    }

    // ---- files dragged onto the window (see drag_drop.h)
    bool drag_inside = false;
    // Set between the drop signal and the arrival of its data, so that report_leave can tell a
    // drop from a pointer that simply left.
    bool dropping = false;

    void emit_drag(const char* name, int x, int y, const std::vector<std::string>& paths = {}) {
        if (events != nullptr) events->emit(name, drag_event_payload(paths, x, y));
    }

    // Files are recognised by the text/uri-list target alone. The drag handlers all ask this first
    // and leave other drags, such as selected text, to WebKit.
    static bool carries_files(GdkDragContext* context) {
        for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
            char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
            bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
            g_free(name);
            if (uri_list) return true;
        }
        return false;
    }

    // The first motion is reported as an enter and the following ones as over, until a leave or a
    // drop resets drag_inside. GDK must be given a status for the motion, or the source would not
    // learn that a copy is accepted. Stopping the emission keeps WebKit's own handler from
    // treating the same drag.
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!carries_files(context)) return FALSE;
        self->emit_drag(self->drag_inside ? kDragOverEvent : kDragEnterEvent, x, y);
        self->drag_inside = true;
        self->dropping = false;
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        g_signal_stop_emission_by_name(widget, "drag-motion");
        return TRUE;
    }

    // GTK signals a leave just before every drop: the leave is reported only when no drop follows it.
    static gboolean report_leave(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->dropping && !self->drag_inside) self->emit_drag(kDragLeaveEvent, 0, 0);
        return G_SOURCE_REMOVE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!carries_files(context)) return;
        // The state changes at once but the report waits for an idle callback. If the pointer
        // comes back or a drop begins before it runs, drag_inside or dropping is true again and
        // the page hears of no leave.
        self->drag_inside = false;
        g_idle_add(&Impl::report_leave, self);
        g_signal_stop_emission_by_name(widget, "drag-leave");
    }

    // The drop signal brings no content. gtk_drag_get_data asks the source for the list, which
    // arrives later in on_drag_data; returning TRUE accepts the drop.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!carries_files(context)) return FALSE;
        self->dropping = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        g_signal_stop_emission_by_name(widget, "drag-drop");
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* selection,
                             guint, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!carries_files(context)) return;
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(selection)) {
            // The list ends with a null pointer. Its strings are copied, since g_strfreev frees
            // them together with the array.
            for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
            g_strfreev(list);
        }
        const auto dropped = paths_from_uris(uris);
        // The host learns of the paths before the event is emitted, so by the time the page reacts
        // to the drop they have already been passed on.
        if (self->options.on_files_dropped && !dropped.empty()) self->options.on_files_dropped(dropped);
        // Sent even when no usable path came out, so the page can end whatever it displays during
        // a drag.
        self->emit_drag(kDragDropEvent, x, y, dropped);
        self->dropping = false;
        self->drag_inside = false;
        // Success is TRUE but delete is FALSE: the source is told that its files were copied and
        // must stay where they are.
        gtk_drag_finish(context, TRUE, FALSE, time);
        // WebKit would otherwise open the dropped file in place of the application.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }

    // Prefers the monitor the window is on, then the primary one, which a display need not have,
    // then the first. The work area leaves out panels and has its own origin: with an area at (0,
    // 30) of 1920×1050 and a window of 1200×800, x is 360 and y is 30 + 125 = 155.
    void center() {
        if (window == nullptr) return;
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gdk = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor == nullptr) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        gtk_window_move(GTK_WINDOW(window), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    }

    // Each recognised operation calls reply before returning true; on false, reply is untouched.
    // The window must exist, which call() checks beforehand.
    bool window_call(std::string_view op, ReplyFn& reply) {
        GtkWindow* w = GTK_WINDOW(window);
        auto ok = [&] { reply(IpcReply::success_text("null")); };
        auto boolean = [&](bool v) { reply(IpcReply::success_text(v ? "true" : "false")); };
        if (op == "show") {
            // Here the page makes itself visible: the constructor leaves the window hidden, which
            // avoids showing an empty frame while it loads.
            gtk_widget_show(window);
            if (options.on_show_requested) options.on_show_requested();
            ok();
        } else if (op == "set_focus") {
            gtk_window_present(w);
            ok();
        } else if (op == "center") {
            center();
            ok();
        } else if (op == "minimize") {
            gtk_window_iconify(w);
            ok();
        } else if (op == "maximize") {
            gtk_window_maximize(w);
            ok();
        } else if (op == "unmaximize") {
            gtk_window_unmaximize(w);
            ok();
        } else if (op == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
            else gtk_window_maximize(w);
            ok();
        } else if (op == "is_maximized") {
            // Either source is enough: GTK's own property or the last state event.
            boolean(gtk_window_is_maximized(w) || maximized);
        } else if (op == "is_minimized") {
            boolean(minimized);
        } else if (op == "is_focused") {
            boolean(gtk_window_is_active(w));
        } else if (op == "is_visible") {
            boolean(gtk_widget_get_visible(window));
        } else if (op == "is_decorated") {
            boolean(gtk_window_get_decorated(w));
        } else if (op == "is_resizable") {
            boolean(gtk_window_get_resizable(w));
        } else if (op == "close") {
            // An ordinary close request: the shell hides the window.
            if (options.on_close_requested) options.on_close_requested();
            ok();
        } else if (op == "start_dragging") {
            // The move starts only from a press that is still recorded. Without one nothing moves,
            // yet the page still gets its null answer, as the request itself was valid.
            if (auto press = move_press.take()) gtk_window_begin_move_drag(w, 1, press->x, press->y, press->time);
            ok();
        } else if (op == "title") {
            reply(IpcReply::success(core::Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "")));
        } else if (op == "scale_factor") {
            reply(IpcReply::success(core::Json(gtk_widget_get_scale_factor(window))));
        } else if (op == "inner_size" || op == "outer_size") {
            // GTK measures in logical pixels and the page is given physical ones: 1200×800 at a
            // scale of 2 is reported as 2400×1600. Both operations return this same size.
            int width = 0, height = 0;
            gtk_window_get_size(w, &width, &height);
            const int scale = gtk_widget_get_scale_factor(window);
            reply(IpcReply::success(core::Json{{"width", width * scale}, {"height", height * scale}}));
        } else if (op == "theme") {
            gboolean dark = FALSE;
            // g_object_get writes a gboolean, which is an int, so the variable must not be a C++
            // bool.
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            reply(IpcReply::success(core::Json(dark ? "dark" : "light")));
        } else {
            return false;
        }
        return true;
    }
};

// The order follows WebKit's needs: the context with its schemes and the content manager with its
// scripts come first, because the view receives both when it is created. Nothing is loaded here;
// that waits for start().
DesktopWindow::DesktopWindow(DesktopWindowOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.options = std::move(options);

    // Without its folders (refused at start-up) the engine keeps its site data in memory for this run only.
    WebKitWebsiteDataManager* data =
        d.options.website_data_dir.empty() || d.options.website_cache_dir.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", d.options.website_data_dir.c_str(),
                                              "base-cache-directory", d.options.website_cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    // One local application, no browsing: the page cache and back-forward cache only cost memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The handlers get the address of Impl, which stays the same for the life of the
    // DesktopWindow.
    webkit_web_context_register_uri_scheme(context, kAppScheme, &Impl::on_scheme_request, &d, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Engines offer features such as microphone capture only to secure origins, and a custom
    // scheme does not count as one until it is registered. The CORS registration lets cross-origin
    // requests to the scheme be made under the usual header checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_web_context_register_uri_scheme(context, kLocalFileScheme, &Impl::on_local_file_request, &d, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalFileScheme);

    d.content = webkit_user_content_manager_new();
    // Limits both scripts to the app's own pages, so a document from another address does not get
    // the bridge or the invoke key. The array must end with a null pointer.
    const char* allow[] = {"lumora://app/*", nullptr};
    std::string config = bridge_config_script(d.options.invoke_key, "linux");
    // Scripts run in the order they are added: the configuration is in place when the bridge
    // script starts, and both run before the page's own code.
    for (const std::string& source : {config, std::string(bridge_script())}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(d.content, script);
        webkit_user_script_unref(script);
    }
    // The signal's detail must equal the name registered on the next line. Connecting first leaves
    // no moment in which a message could arrive without a handler.
    g_signal_connect(d.content, "script-message-with-reply-received::lumora", G_CALLBACK(&Impl::on_script_message), &d);
    webkit_user_content_manager_register_script_message_handler_with_reply(d.content, "lumora", nullptr);

    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          d.content, nullptr));
    // The view keeps the context alive from here on. The reference to the content manager, by
    // contrast, is kept and released in the destructor.
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(d.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);  // "Copiar" buttons of the page
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The page renders on the CPU: GPU compositing costs ~70 MiB more in the web process (measured under a
    // software GL stack) and the page (text, lists, small transitions) does not need it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &d);
    g_signal_connect(d.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &d);
    g_signal_connect(d.view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &d);
    g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &d);
    g_signal_connect(d.view, "button-press-event", G_CALLBACK(&Impl::on_button_press), &d);
    g_signal_connect(d.view, "button-release-event", G_CALLBACK(&Impl::on_button_release), &d);
    g_signal_connect(d.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &d);
    if (d.options.window.drag_drop_enabled) {
        g_signal_connect(d.view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &d);
        g_signal_connect(d.view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &d);
        g_signal_connect(d.view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &d);
        g_signal_connect(d.view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &d);
    }

    const WindowSettings& ws = d.options.window;
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(d.window);
    gtk_window_set_title(w, ws.title.c_str());
    // Every size of the icon set, so the desktop picks the one it draws; dialogs inherit it as the default.
    if (GList* icons = icon_pictures(); icons != nullptr) {
        gtk_window_set_icon_list(w, icons);
        gtk_window_set_default_icon_list(icons);
        // GTK has taken its own references for the window and for the default icon, so the list
        // and its pictures can go.
        g_list_free_full(icons, g_object_unref);
    }
    gtk_window_set_decorated(w, ws.decorations);
    gtk_window_set_default_size(w, static_cast<int>(ws.width), static_cast<int>(ws.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(ws.min_width);
    hints.min_height = static_cast<int>(ws.min_height);
    // Only the minimum size is marked as valid, so the zeroed maximum and the other fields of the
    // structure have no effect.
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (ws.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, ws.resizable);
    gtk_window_set_accept_focus(w, ws.focus);
    // The container takes over the view's floating reference, so destroying the window also
    // releases the view.
    gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
    gtk_widget_show(GTK_WIDGET(d.view));  // the window itself stays hidden until the page asks
    g_signal_connect(d.window, "delete-event", G_CALLBACK(&Impl::on_delete), &d);
    g_signal_connect(d.window, "destroy", G_CALLBACK(&Impl::on_destroy), &d);
    g_signal_connect(d.window, "window-state-event", G_CALLBACK(&Impl::on_window_state), &d);
}

// Tears down in the reverse direction of start(): the hub is told to stop waking first, then the
// gate loses its target, so a delivery that is already queued finds nothing to work on. The
// widgets go only after that, while Impl still exists for their signals.
DesktopWindow::~DesktopWindow() {
    Impl& d = *impl_;
    if (d.events != nullptr) d.events->set_wake({});
    {
        std::lock_guard lock(d.gate->mutex);
        d.gate->target = nullptr;
    }
    if (d.window != nullptr) {
        // Destroying the widget runs on_destroy, which would call back into the owner while it is
        // itself destroying this object. Clearing the handler keeps that notification for windows
        // destroyed earlier, in normal use.
        d.options.on_destroyed = {};
        gtk_widget_destroy(d.window);
    }
    if (d.content != nullptr) g_object_unref(d.content);
}

// Call once on the main thread. Only pointers to the core and the hub are kept, and the destructor
// still uses the hub, so both must outlive this object.
void DesktopWindow::start(IpcCore& core, EventHub& events) {
    Impl& d = *impl_;
    d.core = &core;
    d.events = &events;
    {
        std::lock_guard lock(d.gate->mutex);
        // The gate is opened before the wake function is installed; a wake that found no target
        // would be dropped and its events would wait for the next one.
        d.gate->target = &d;
    }
    // The function captures the shared gate and not Impl, so a copy of it running on another
    // thread does not touch a destroyed window.
    events.set_wake([gate = d.gate] { Impl::schedule_delivery(gate); });
    // Realizing creates the underlying window without showing it, so the page can load and run
    // while hidden and then ask to be shown.
    gtk_widget_realize(d.window);
    webkit_web_view_load_uri(d.view, app_url("/" + d.options.window.url).c_str());
}

// Returns true when the operation was taken on, though a dialog answers later, after the user
// responds. False means that no answer was given: the window is gone, the operation is unknown, or
// the clipboard text is missing or not a string.
bool DesktopWindow::call(std::string_view plugin, std::string_view operation, const core::Json& args, ReplyFn reply) {
    Impl& d = *impl_;
    if (d.window == nullptr) return false;
    if (plugin == "window") return d.window_call(operation, reply);
    if (plugin == "process" && operation == "restart") {
        // Answered before the handler runs, because a restart may leave no page to answer
        // afterwards.
        reply(IpcReply::success_text("null"));
        if (d.options.on_restart_requested) d.options.on_restart_requested();
        return true;
    }
    if (plugin == "dialog") {
        return run_dialog(GTK_WINDOW(d.window), operation, options_of(args), std::move(reply));
    }
    if (plugin == "opener") return run_opener(operation, args, std::move(reply));
    if (plugin == "notification" && operation == "notify") {
        core::Json opts = options_of(args);
        reply(show_notification(opts.value("title", ""), opts.value("body", "")));
        return true;
    }
    if (plugin == "clipboard-manager" && operation == "write_text") {
        auto text = args.find("text");
        if (text == args.end() || !text->is_string()) return false;
        // A length of -1 makes GTK measure the text up to its terminating zero; GTK copies it, so
        // the temporary string may go.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->get<std::string>().c_str(), -1);
        reply(IpcReply::success_text("null"));
        return true;
    }
    return false;
}

// Covers the three ways the window can be out of sight: minimised, hidden to the tray, or behind
// other windows. Does nothing after the window is destroyed.
void DesktopWindow::bring_forward() {
    Impl& d = *impl_;
    if (d.window == nullptr) return;
    GtkWindow* w = GTK_WINDOW(d.window);
    gtk_window_deiconify(w);
    gtk_widget_show(d.window);
    gtk_window_present(w);
}

void DesktopWindow::hide() {
    if (impl_->window != nullptr) gtk_widget_hide(impl_->window);
}

// Bypasses on_delete, so the close handler is not asked. on_destroy clears the pointer during the
// call, which makes a second call do nothing.
void DesktopWindow::destroy() {
    if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

// Null once the window has been destroyed, so callers must check it before casting it back to a
// widget.
void* DesktopWindow::native_window() const { return impl_->window; }
void* DesktopWindow::web_view() const { return impl_->view; }

}  // namespace lumora::host
