/*
 * Turns an error code and up to two strings into a core::Error with a fixed English sentence. What
 * the strings mean depends on the code: ToolNotFound takes the tool first and the server second,
 * while the other two-part messages start with the server. Codes whose sentence has one slot
 * ignore the second string.
 */
#include "mcp/external_server_error.h"

#include <string>

namespace lumora::mcp {

core::Error make_error(ExternalServerError code, std::string_view first, std::string_view second) {
    const std::string a(first), b(second);
    switch (code) {
    case ExternalServerError::ServerNotFound: return core::Error(code, "Server '" + a + "' not found");
    case ExternalServerError::NotConnected: return core::Error(code, "Server '" + a + "' is not connected");
    case ExternalServerError::AlreadyConnected: return core::Error(code, "Server '" + a + "' is already connected");
    case ExternalServerError::SpawnFailed:
        return core::Error(code, "Failed to spawn process for server '" + a + "': " + b);
    case ExternalServerError::ConnectionFailed: return core::Error(code, "Connection failed for server '" + a + "': " + b);
    case ExternalServerError::ToolCallFailed: return core::Error(code, "Tool call failed on server '" + a + "': " + b);
    case ExternalServerError::ToolNotFound: return core::Error(code, "Tool '" + a + "' not found on server '" + b + "'");
    case ExternalServerError::Config: return core::Error(code, "Configuration error: " + a);
    case ExternalServerError::Io: return core::Error(code, "IO error: " + a);
    case ExternalServerError::Json: return core::Error(code, "JSON error: " + a);
    }
    // Reached just for a value outside the enumerators, since each of them returns above; the
    // first string then becomes the whole message.
    return core::Error(code, a);
}

}  // namespace lumora::mcp
