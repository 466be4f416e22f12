// The arguments of a page function called from the host (webkit_web_view_call_async_javascript_function).
//
// WebKit only reads them: the caller keeps ownership (transfer none), and a floating variant, as
// g_variant_builder_end returns it, is never sunk, so it would stay allocated for good — with the delivery of
// events, one batch text per main-loop turn of every streamed answer. The variant built here is owned by the
// handle, which frees it once the call has returned.
//
// Thread-safety: a handle is used by one thread at a time (the GTK main thread).
#pragma once

#include <glib.h>

#include <memory>
#include <vector>

#include "host/event_hub.h"

namespace lumora::host {

struct VariantRelease {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantRelease>;

// Takes the floating reference of a new variant (or a reference to an already owned one).
OwnedVariant own_variant(GVariant* variant);

// {"batch": <the records as one JSON array text>}, the argument of the page's delivery function.
OwnedVariant event_batch_arguments(const std::vector<EventRecord>& records);

}  // namespace lumora::host
