#include "store/index_text.h"

#include "core/text/utf8.h"

namespace lumora::store {

std::string cut_body(std::string_view text) {
    const auto head = core::first_chars(text, embedding_body_chars);
    if (head.size() == text.size()) {
        return std::string(text);
    }
    std::string cut(head);
    cut += "...";
    return cut;
}

}  // namespace lumora::store
