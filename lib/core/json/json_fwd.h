// The one JSON value type that crosses every interface. Include the full nlohmann header only in .cpp files.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace core {
using Json = nlohmann::ordered_json;
}
