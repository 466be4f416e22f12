// Log module names of the chat run.
#pragma once

#include <string_view>

namespace lumora::chat {

inline constexpr std::string_view chat_run_module = "chat_orvane";
inline constexpr std::string_view sub_agent_module = "sub_agent";

}  // namespace lumora::chat
