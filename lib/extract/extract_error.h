// The errors of text extraction. A message is the text the user sees (Spanish, or a text the file commands quote
// exactly); the English detail a reader or library gave stays in the cause, for the log.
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
// `message` for the user, with `cause` (English) as its cause.
core::Error make_error(ExtractError code, std::string message, std::string cause);

// The sentences the readers share, so that one kind of failure reads the same whatever reader meets it.
// An entry of a package inflates past a size limit (its size, the package's total, its compression ratio).
core::Error too_large_to_read(std::string cause);
// Text that is neither UTF-8 nor an encoding we recognise.
core::Error not_readable_text(std::string cause);
// The file cannot be opened or read: the system's error `error_number`, worded for the user.
core::Error unreadable_file(int error_number);
// A package that is not a zip archive, or is damaged.
core::Error damaged_package(std::string cause);
// A workbook whose parts do not read as a workbook.
core::Error damaged_workbook(std::string cause);

// Whether `error` refused the file at a size or safety bound: it is too large to read, not damaged or empty.
bool refused_at_bound(const core::Error& error);

}  // namespace lumora::extract
