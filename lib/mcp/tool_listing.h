// How a listed tool of an external server is offered to the model: under a name every provider accepts, with a
// description and an input schema of bounded size.
//
// Providers refuse a whole request when one tool name does not match ^[a-zA-Z0-9_-]{1,64}$, so the exposed name is
// "ext_<server>_<tool>" when that fits, and otherwise a mapped form made only of allowed bytes: the two names with
// every run of other bytes turned into one "_", cut so that an "_" and eight hexadecimal digits of a hash of the
// exact server and tool names fit within 64 bytes. The mapping is a pure function of the two names (stable across
// runs and connections); the call goes back to the server under the tool's own name, which the descriptor keeps.
//
// The input schema is third-party text that travels with every model request, like the description: its free
// texts ("description", "title") and every text inside the values it gives ("enum", "const", "default",
// "examples") are put on one line and cut, and a schema still larger than the bound after that loses its free
// texts, defaults and examples; one that stays too large is refused (its tool is not offered).
//
// Providers also refuse a request whose tool schemas name a property outside ^[a-zA-Z0-9_.-]{1,64}$: a tool
// whose schema does, at any depth, is not offered (the caller logs which name), since the model's arguments
// would have to be renamed back on every call and the server's own names are what its schema documents.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace lumora::mcp {

// A listed tool's description is cut to this many bytes (whole characters): it travels with every model request.
inline constexpr std::size_t kMaxToolDescriptionBytes = 4096;
// The longest input schema offered, in bytes of its compact JSON form.
inline constexpr std::size_t kMaxToolSchemaBytes = 8192;
// Each free text inside an input schema is cut to this many bytes (whole characters).
inline constexpr std::size_t kMaxSchemaTextBytes = 512;
// The longest tool name the providers accept.
inline constexpr std::size_t kMaxExposedNameBytes = 64;

// Whether `name` matches ^[a-zA-Z0-9_-]{1,64}$.
bool is_provider_tool_name(std::string_view name);

// Whether `name` matches ^[a-zA-Z0-9_.-]{1,64}$, the property names the providers accept in a tool schema.
bool is_provider_property_name(std::string_view name);

// The first property name in `schema` (at any depth, in "properties" objects) that is not a provider property
// name; nullopt when every one is.
std::optional<std::string> refused_property_name(const core::Json& schema);

// The exposed name of `tool` of `server`: "ext_<server>_<tool>" when that is a provider name, else the mapped form.
std::string exposed_tool_name(std::string_view server, std::string_view tool);

// The schema to offer for a listed input schema (an object), or null when it stays larger than the bound.
std::shared_ptr<const core::Json> bounded_input_schema(const core::Json& schema);

}  // namespace lumora::mcp
