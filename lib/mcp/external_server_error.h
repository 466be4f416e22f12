// The errors of the external-server registry and of connecting one server, each with its text (English: they
// reach the log, the front end and the agent as they are).
#pragma once

#include <string_view>

#include "core/error.h"

namespace lumora::mcp {

enum class ExternalServerError {
    ServerNotFound,    // (server) "Server '{}' not found"
    NotConnected,      // (server) "Server '{}' is not connected"
    AlreadyConnected,  // (server) "Server '{}' is already connected"
    SpawnFailed,       // (server, os text) "Failed to spawn process for server '{}': {}"
    ConnectionFailed,  // (server, text) "Connection failed for server '{}': {}"
    ToolCallFailed,    // (server, text) "Tool call failed on server '{}': {}"
    ToolNotFound,      // (tool, server) "Tool '{}' not found on server '{}'"
    Config,            // (text) "Configuration error: {}"
    Io,                // (text) "IO error: {}"
    Json,              // (text) "JSON error: {}"
};

core::Error make_error(ExternalServerError code, std::string_view first, std::string_view second = {});

}  // namespace lumora::mcp
