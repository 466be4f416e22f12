#include "tools/tool_error.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "tools/tool_descriptor.h"

namespace lumora::tools {
namespace {

std::string error_object(std::string_view message, core::json::Style style) {
    core::Json object = core::Json::object();
    object["error"] = true;
    object["message"] = std::string(message);
    // The writer repairs invalid UTF-8 and never throws, so the fixed fallback text is never needed here.
    return core::json::write_sorted(object, style);
}

}  // namespace

std::string tool_error_json(std::string_view message) { return error_object(message, core::json::Style::Pretty); }

std::string documents_error_result(std::string_view message) {
    return error_object(message, core::json::Style::Compact);
}

std::shared_ptr<const core::Json> parameterless_schema() {
    core::Json schema = core::Json::object();
    schema["properties"] = core::Json::object();
    schema["type"] = "object";
    return std::make_shared<const core::Json>(std::move(schema));
}

}  // namespace lumora::tools
