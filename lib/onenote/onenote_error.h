// The errors of the OneNote area. Each message is the text the front end receives, as the command words it.
// Thread-safety: plain values.
#pragma once

#include <string>

#include "core/error.h"

namespace lumora::onenote {

enum class OneNoteError {
    Database,     // a statement failed; the message carries the command's prefix
    PageMissing,  // the page has no row
    Graph,        // a Graph request failed
    Embedding,    // no embedding model, or the model failed
    Busy,         // another full synchronisation is running
    Cancelled,    // the user cancelled the run
    Auth,         // no usable session
};

inline core::Error make_error(OneNoteError code, std::string message) { return core::Error(code, std::move(message)); }

// The log module of the OneNote commands.
inline constexpr const char* log_module = "onenote";

}  // namespace lumora::onenote
