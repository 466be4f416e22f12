/*
 * Rebuilds a JSON value from the leaves up, going into arrays as well, because objects inside them
 * need sorting too; scalars come back unchanged.
 */
#include "chat/commands/json_trees.h"

#include <algorithm>
#include <vector>

namespace lumora::chat {

core::Json sorted_tree(const core::Json& value) {
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const auto& element : value) out.push_back(sorted_tree(element));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    // Bytes are compared, so capitals come before small letters: keys b, a, C are inserted as C,
    // a, b.
    std::sort(keys.begin(), keys.end());
    core::Json out = core::Json::object();
    for (const auto& key : keys) out[key] = sorted_tree(value.at(key));
    return out;
}

}  // namespace lumora::chat
