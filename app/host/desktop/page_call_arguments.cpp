#include "host/desktop/page_call_arguments.h"

#include <webkit2/webkit2.h>

namespace lumora::host {

OwnedVariant own_variant(GVariant* variant) { return OwnedVariant(g_variant_ref_sink(variant)); }

OwnedVariant event_batch_arguments(const std::vector<EventRecord>& records) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(event_batch_text(records).c_str()));
    return own_variant(g_variant_builder_end(&builder));
}

void call_page_function(WebKitWebView* view, const char* body, OwnedVariant arguments, GAsyncReadyCallback done,
                        gpointer data) {
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments.get(), nullptr, nullptr, nullptr, done,
                                                   data);
}

}  // namespace lumora::host
