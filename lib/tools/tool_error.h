// The error results of the internal tools: texts that a tool call returns in place of its result, so the model
// reads what went wrong and carries on. Neither ever fails.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumora::tools {

// {"error": true, "message": <message>} written indented (two spaces, one member per line); the result text of
// the router, the dispatcher and every internal server but the documents server.
std::string tool_error_json(std::string_view message);

// The same object written compactly, "error" before "message"; the error text of the document tools, including
// their argument-decoding failures.
std::string documents_error_result(std::string_view message);

}  // namespace lumora::tools
