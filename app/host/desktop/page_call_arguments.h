// Calls of a page function from the host (webkit_web_view_call_async_javascript_function) and their arguments.
//
// WebKit only reads the arguments: the caller keeps ownership (transfer none), and a floating variant, as
// g_variant_builder_end returns it, is never sunk, so it would stay allocated for good — with the delivery of
// events, one batch text per main-loop turn of every streamed answer. Every such call goes through
// call_page_function, which takes the arguments as an owned handle and frees them once the call has read them.
//
// Thread-safety: a handle is used by one thread at a time; calls are made on the GTK main thread.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <vector>

#include "host/event_hub.h"

typedef struct _WebKitWebView WebKitWebView;

namespace lumora::host {

struct VariantRelease {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantRelease>;

// Takes the floating reference of a new variant (or a reference to an already owned one).
OwnedVariant own_variant(GVariant* variant);

// {"batch": <the records as one JSON array text>}, the argument of the page's delivery function.
OwnedVariant event_batch_arguments(const std::vector<EventRecord>& records);

// Calls `body` (the body of an async function whose parameters are the keys of `arguments`, an a{sv} dictionary, or
// none when it is null) in the page of `view`; `done` gets the result as WebKit gives it. The arguments are freed
// when this returns: WebKit has copied what it sends to the page by then.
void call_page_function(WebKitWebView* view, const char* body, OwnedVariant arguments,
                        GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

}  // namespace lumora::host
