#include "core/error.h"

namespace core {

std::string Error::chain() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        // A message that quotes its cause ("Failed to fetch remote config: <cause>") already shows it.
        if (!c->message().empty() && text.ends_with(c->message())) continue;
        text += ": ";
        text += c->message();
    }
    return text;
}

}  // namespace core
