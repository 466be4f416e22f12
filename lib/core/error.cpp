#include "core/error.h"

namespace core {

std::string Error::chain() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        // A message often quotes its cause ("Failed to fetch remote config: <cause>"): say it once.
        if (text.ends_with(c->message())) continue;
        text += ": ";
        text += c->message();
    }
    return text;
}

}  // namespace core
