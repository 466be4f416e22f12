#include "tools/tool_log.h"

#include "log/logger.h"

namespace lumora::tools {

ToolLog session_tool_log() {
    return [](std::string_view level, std::string_view module, std::string_view message) {
        log::write(level, module, message);
    };
}

}  // namespace lumora::tools
