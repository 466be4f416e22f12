/*
 * Quotes names for SQL: a"b becomes "a""b", and an empty name becomes "".
 */
#include "store/sql_identifier.h"

namespace lumora::store {

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + '"';
}

}  // namespace lumora::store
