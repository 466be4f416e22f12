#include "core/text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "core/text/utf8.h"

namespace core {
namespace {

// The root locale ("") selects the language-independent mappings; a null locale would follow the process
// locale and turn "I" into a dotless ı under a Turkish one.
constexpr const char* root_locale = "";

template <class Mapper>
std::string map_case(std::string_view text, Mapper mapper) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = repair_utf8(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    mapper(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, status);
    if (U_FAILURE(status)) return std::string(text);  // only on allocation failure inside ICU
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    return map_case(text, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToLower(root_locale, 0, src, sink, nullptr, status);
    });
}

std::string to_upper(std::string_view text) {
    return map_case(text, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToUpper(root_locale, 0, src, sink, nullptr, status);
    });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace core
