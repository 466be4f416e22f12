/*
 * Drives a real web view through a run of page calls and measures the host's heap around them.
 * run_page_calls loads a page, hands it one batch at a time and runs the main loop until on_answer
 * has counted the reply, so no two calls overlap. The callbacks and the loop share one Calls
 * object on run_page_calls' stack. A warm-up call goes first and is kept out of the figures.
 */
#include "smoke/page_calls.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "host/desktop/page_call_arguments.h"
#include "smoke/main_loop.h"

namespace host_tests {

namespace {

struct Calls {
    int answered = 0;
    int wrong = 0;
    std::size_t expected_length = 0;
    bool loaded = false;
};

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto& calls = *static_cast<Calls*>(data);
    // The error is not asked for: a failed call yields null, which counts as wrong below.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // The page counts UTF-16 units and size() counts bytes; the two agree for ASCII text such as
    // this batch.
    const bool right = value != nullptr && jsc_value_is_number(value) &&
                       static_cast<std::size_t>(jsc_value_to_double(value)) == calls.expected_length;
    if (right) ++calls.answered;
    else ++calls.wrong;
    if (value != nullptr) g_object_unref(value);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Calls*>(data)->loaded = true;
}

}  // namespace

PageCallsReport run_page_calls(int calls, std::size_t payload_bytes, std::chrono::seconds timeout) {
    PageCallsReport report;
    if (!gtk_init_check(nullptr, nullptr)) {
        report.failure = "no display";
        return report;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    Calls state;
    // Connected before the load starts, so its end cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), &state);
    webkit_web_view_load_html(view, "<p>page</p>", "about:blank");
    gtk_widget_show_all(window);

    // A batch as a streamed answer makes them, its text a little over `payload_bytes`.
    const std::vector<lumora::host::EventRecord> batch = {
        {"chat-stream-chunk", 1, "{\"content\":\"" + std::string(payload_bytes, 'y') + "\",\"threadId\":7}"}};
    state.expected_length = lumora::host::event_batch_text(batch).size();
    const auto deliver = [&] {
        lumora::host::call_page_function(view, "return batch.length;", lumora::host::event_batch_arguments(batch),
                                         &on_answer, &state);
        report.delivered += state.expected_length;
    };
    // `count` is cumulative and takes wrong replies too, so a wrong one ends the wait at once
    // instead of using up the timeout.
    const auto answered = [&](int count) {
        return run_main_context_until([&] { return state.answered + state.wrong >= count; }, timeout);
    };

    if (!run_main_context_until([&] { return state.loaded; }, timeout)) {
        report.failure = "the page did not load";
    } else {
        // The engine's own first-call set-up is not the deliveries' to answer for.
        deliver();
        if (!answered(1)) report.failure = "the first call was not answered";
        report.heap_before = mallinfo2().uordblks;
        report.delivered = 0;
        for (int i = 0; i < calls && report.failure.empty(); ++i) {
            deliver();
            // The warm-up was reply 1, so call i = 0 waits for a total of 2.
            if (!answered(i + 2)) report.failure = "call " + std::to_string(i + 1) + " was not answered";
        }
        report.heap_after = mallinfo2().uordblks;
        report.answered = state.answered - 1;
    }
    gtk_widget_destroy(window);
    return report;
}

}  // namespace host_tests
