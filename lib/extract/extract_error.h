// The errors of text extraction. Messages are the texts the file commands show or log.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::extract {

enum class ExtractError {
    Io,                 // the file cannot be read: the system's message
    InvalidText,        // a text format that is not UTF-8 (nor a text encoding we recognise)
    TooLarge,           // the file passes its format's size cap
    Package,            // an Office package that does not open or cannot be read
    Hostile,            // an archive or document that passes a safety bound (zip bomb, nesting)
    Tokenizer,          // "Failed to load cl100k_base tokenizer"
    Truncation,         // a token cut inside a multi-byte character
    TaskFailed,         // the worker that ran the extraction failed
    TimedOut,           // the extraction passed its time budget
};

core::Error make_error(ExtractError code, std::string message);

}  // namespace lumora::extract
