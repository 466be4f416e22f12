// The program, run as `lumora` runs, with a probe for host_bench.py: it watches the page from the main loop and
// prints, on standard output, the wall-clock time (seconds since the epoch) at which
//
//   shown <t>      the window became visible,
//   signin <t>     the sign-in screen accepts input (its e-mail field is enabled),
//   chat <t>       the chat screen accepts input (its message field is enabled),
//
// then, once the screen named by LUMORA_PROBE_SCREEN ("signin", the default, or "chat") is reached,
//
//   bridge_p50_us <n>   the median round trip of an invoke the host answers itself, measured by the page,
//
// and quits. It gives up after 60 s ("timeout"). With LUMORA_PROBE_CHATS=n it stays instead, prints "ready", and
// on a line "go" of its standard input sends n messages in the open chat, one after the other, each waiting for its
// answer (the loopback model answers "clave<i> …" to "Pregunta <i>"), then prints "chats <sent so far>"
// ("chats failed <i>" when answer i did not come within 30 s) and runs until it is terminated. A line "go <k>"
// sends the next k messages instead, so the chats can be sent in rounds with a measurement between them; a line
// "quit" ends the process at once.
// A line "eval <script>" runs <script> as the body of an async function in the page (to click, read or wait as a
// user would) and prints "eval <its result as JSON>" ("eval failed <message>" when it throws), so a driver can
// take screenshots of the real window at known moments.
// Everything else is the program's own code.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/desktop/desktop_app.h"
#include "host/desktop/page_call_arguments.h"
#include "program/program.h"
#include "support/loopback_endpoints.h"

namespace {

// The page's state as one word; both fields must be enabled, not merely present (the sign-in screen shows its
// field disabled while the stored sign-in is checked).
constexpr const char* kScreenScript =
    "document.querySelector('textarea:not([disabled])') ? 'chat' :"
    " document.querySelector('input[type=email]:not([disabled])') ? 'signin' : ''";

// The same measure as the host's test page: runs of 100 calls, the clock of the page being coarse.
constexpr const char* kBridgeScript =
    "const samples = [];"
    "for (let i = 0; i < 20; i++) {"
    "  const t0 = performance.now();"
    "  for (let j = 0; j < 100; j++) await window.__LUMORA__.invoke('plugin:app|version');"
    "  samples.push((performance.now() - t0) / 100);"
    "}"
    "samples.sort((a, b) => a - b);"
    "return Math.round(samples[10] * 1000);";

// Types each message into the chat's field as a user would (the field is a React-controlled text area) and sends
// it with Enter.
constexpr const char* kChatsScript =
    "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));"
    "const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
    // Only the newest stored answer is read: reading the text of every answer at each poll made garbage in the
    // page that the memory figure after the chats would count as the program's.
    "const answered = (i) => [...document.querySelectorAll('[data-message-role=assistant]:not([data-streaming])')]"
    "  .at(-1)?.textContent.includes('clave' + i + ' ');"
    "for (let i = first; i < first + count; i++) {"
    "  let box;"
    "  while (!(box = document.querySelector('textarea:not([disabled])'))) await sleep(20);"
    "  setValue.call(box, 'Pregunta ' + i);"
    "  box.dispatchEvent(new Event('input', { bubbles: true }));"
    "  await sleep(0);"
    "  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));"
    "  const t0 = Date.now();"
    "  while (!answered(i)) { if (Date.now() - t0 > 30000) return -1 - i; await sleep(20); }"
    "}"
    "return first + count;";

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void report(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void finish(const std::string& line) {
    report(line);
    lumora::host::quitting().store(true);
    lumora::host::request_exit(0);
}

struct Probe {
    std::string wanted = "signin";
    int chats = 0;
    int sent = 0;  // messages sent by earlier rounds
    bool shown = false;
    bool asking = false;
    bool signin_seen = false, chat_seen = false;
    bool done = false;
    std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
};

WebKitWebView* page_view() {
    GList* all = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = all; w != nullptr; w = w->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(all);
    return view;
}

Probe& probe_state() {
    static Probe probe;
    return probe;
}

void on_chats_sent(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    const int outcome = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
    report(outcome >= 0 ? fmt::format("chats {}", outcome) : fmt::format("chats failed {}", -1 - outcome));
    if (value != nullptr) g_object_unref(value);
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        std::string message = error != nullptr ? error->message : "no value";
        for (char& c : message)
            if (c == '\n') c = ' ';
        report("eval failed " + message);
        if (error != nullptr) g_error_free(error);
        return;
    }
    // JSON on one line: undefined has no JSON form.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    report(fmt::format("eval {}", json != nullptr ? json : "null"));
    g_free(json);
    g_object_unref(value);
}

void send_chats(int count) {
    auto& probe = probe_state();
    WebKitWebView* view = page_view();
    if (view == nullptr) {
        report(fmt::format("chats failed {}", probe.sent));
        return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "first", g_variant_new_int32(probe.sent));
    g_variant_builder_add(&args, "{sv}", "count", g_variant_new_int32(count));
    probe.sent += count;
    lumora::host::call_page_function(view, kChatsScript, lumora::host::own_variant(g_variant_builder_end(&args)),
                                     &on_chats_sent);
}

void run_command(const std::string& line) {
    // "quit" ends the process at once, freeing nothing: a heap profiler around it then reports what was still
    // allocated at this moment (its "leaked" memory) as what the program keeps at idle.
    if (line.starts_with("quit")) {
        report("quit");
        std::_Exit(0);
    }
    if (line.starts_with("eval ")) {
        WebKitWebView* view = page_view();
        if (view == nullptr) {
            report("eval failed no window");
            return;
        }
        lumora::host::call_page_function(view, line.c_str() + 5, nullptr, &on_evaluated);
        return;
    }
    if (line.starts_with("go")) {
        int count = probe_state().chats;
        if (const auto space = line.find(' '); space != std::string::npos) count = std::atoi(line.c_str() + space + 1);
        send_chats(count);
    }
}

gboolean on_go(gint fd, GIOCondition, gpointer) {
    // Commands are whole lines; a script may be longer than one read.
    static std::string pending;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return G_SOURCE_REMOVE;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        run_command(line);
    }
    return G_SOURCE_CONTINUE;
}

void on_bridge_measured(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    const std::string line = value != nullptr && jsc_value_is_number(value)
                                 ? fmt::format("bridge_p50_us {}", jsc_value_to_int32(value))
                                 : std::string("bridge_p50_us failed");
    if (value != nullptr) g_object_unref(value);
    if (probe_state().chats <= 0) {
        finish(line);
        return;
    }
    report(line);
    report("ready");
    g_unix_fd_add(0, G_IO_IN, &on_go, nullptr);
}

void on_screen(GObject* view, GAsyncResult* result, gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    probe.asking = false;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value == nullptr) return;
    char* text = jsc_value_to_string(value);
    const std::string screen = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
    const double t = now_seconds();
    if (screen == "signin" && !probe.signin_seen) {
        probe.signin_seen = true;
        report(fmt::format("signin {:.3f}", t));
    }
    if (screen == "chat" && !probe.chat_seen) {
        probe.chat_seen = true;
        report(fmt::format("chat {:.3f}", t));
    }
    if (screen == probe.wanted && !probe.done) {
        probe.done = true;
        lumora::host::call_page_function(WEBKIT_WEB_VIEW(view), kBridgeScript, nullptr, &on_bridge_measured);
    }
}

gboolean poll(gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    if (probe.done) return G_SOURCE_REMOVE;
    if (std::chrono::steady_clock::now() > probe.give_up) {
        finish("timeout");
        return G_SOURCE_REMOVE;
    }
    WebKitWebView* view = page_view();
    if (view == nullptr) return G_SOURCE_CONTINUE;
    if (!probe.shown) {
        probe.shown = true;
        report(fmt::format("shown {:.3f}", now_seconds()));
    }
    if (!probe.asking) {
        probe.asking = true;
        webkit_web_view_evaluate_javascript(view, kScreenScript, -1, nullptr, nullptr, nullptr, &on_screen, &probe);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Probe& probe = probe_state();
    if (const char* screen = std::getenv("LUMORA_PROBE_SCREEN"); screen != nullptr && *screen != '\0')
        probe.wanted = screen;
    if (const char* chats = std::getenv("LUMORA_PROBE_CHATS"); chats != nullptr)
        std::from_chars(chats, chats + std::strlen(chats), probe.chats);
    // The bench's loopback identity, Graph and model peers stand in for the services.
    if (!testing_support::use_loopback_endpoints_from_environment()) return 1;
    return lumora::app::run_program(argc, argv, [&probe] { g_timeout_add(5, &poll, &probe); });
}
