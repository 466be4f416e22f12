// Error codes of the core text module (time stamps, UTF-8); match them with `Error::is`.
#pragma once

namespace core {

enum class TextError {
    InvalidTimestamp,  // not an RFC 3339 date-time, or out of the representable range
};

}  // namespace core
