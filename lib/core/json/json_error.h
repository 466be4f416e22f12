// Error codes of the core JSON module; match them with `Error::is`.
#pragma once

namespace core::json {

enum class JsonError {
    Syntax,  // the text is not well-formed JSON (or nests too deeply, or has trailing text)
    Eof,     // the text ends where more was needed
    Data,    // well-formed JSON that does not fit the expected record or value kind
};

}  // namespace core::json
