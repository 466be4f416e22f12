// ToolDescriptor: one tool as it is listed to the agent, in the form of a Model Context Protocol tool definition.
// Internal tools fill the name, the description and the input schema only; external tools carry whatever their
// server listed. The schemas are shared, immutable objects: copying a descriptor never copies a schema.
//
// Thread-safety: a descriptor is a plain value; the schemas it points to are never changed after they are made.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/json/json_fwd.h"

namespace lumora::tools {

struct ToolDescriptor {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::shared_ptr<const core::Json> input_schema;
    std::shared_ptr<const core::Json> output_schema;
    // Annotations, icons and metadata as the server listed them (external tools only).
    std::shared_ptr<const core::Json> annotations;
    std::shared_ptr<const core::Json> icons;
    std::shared_ptr<const core::Json> meta;
    // External tools: the tool's own name on its server, which calls use (`name` is the exposed name). Empty for
    // internal tools.
    std::string remote_name{};
};

// The input schema of a tool without arguments: {"properties": {}, "type": "object"}, made anew for each tool.
std::shared_ptr<const core::Json> parameterless_schema();

}  // namespace lumora::tools
