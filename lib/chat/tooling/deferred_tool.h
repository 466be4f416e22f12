// A tool that a run does not offer from the start: the model finds it through search_tools, and the system prompt
// lists it in the catalogue of tools loaded on demand.
#pragma once

#include <string>

namespace lumora::chat {

struct DeferredTool {
    std::string name;
    std::string description;  // empty when the tool has none
};

}  // namespace lumora::chat
