// A list of row ids as one bound value: the JSON array text that `IN (SELECT value FROM json_each(?))` reads, so a
// statement takes any number of ids without pasting them into its text.
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumora::store {

std::string json_id_list(std::span<const std::int64_t> ids);

}  // namespace lumora::store
