// Where the hub's log lines go: the session log by default, a recorder in tests.
//
// Thread-safety: the sink is called from any thread; the default one takes the logger's lock per line.
#pragma once

#include <functional>
#include <string_view>

namespace lumora::tools {

using ToolLog = std::function<void(std::string_view level, std::string_view module, std::string_view message)>;

// Writes through the process-wide session log.
ToolLog session_tool_log();

}  // namespace lumora::tools
