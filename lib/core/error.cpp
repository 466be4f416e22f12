#include "core/error.h"

namespace core {

std::string Error::chain() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        text += ": ";
        text += c->message();
    }
    return text;
}

}  // namespace core
