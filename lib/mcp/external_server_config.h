// ExternalServerConfig: one external tool server as the user or a plugin registered it, and its file
// `external_servers.json` ({"servers": [...]}, pretty-printed, two spaces).
//
// In memory `env` holds clear values; in the file every value is in the protected store's text form. A stored
// value that cannot be opened (another account's file, a damaged value) is kept verbatim in `unreadable_env`: it is
// given to no child and written back unchanged. Values written by hand in clear are read as they are and protected
// at the next save.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_protector.h"
#include "core/error.h"

namespace lumora::mcp {

struct ExternalServerConfig {
    std::string name;                         // the registry key and the server part of "ext_<server>_<tool>"
    std::string command;                      // the program of a server run as a child process
    std::vector<std::string> args;
    std::map<std::string, std::string> env;   // the child's own variables; for an HTTP server, its bearer token
    bool enabled = true;                      // false: kept in the file, not registered at start-up
    bool auto_connect = false;                // connect on registration and at start-up
    std::optional<std::vector<std::string>> allowed_tools;  // absent or empty: every tool
    std::optional<std::string> remote_url;    // a streamable-HTTP server; `command` is then not used
    // Which `env` entry is the HTTP bearer token when `env` holds several (one entry is used as it is).
    std::optional<std::string> bearer_env;
    std::map<std::string, std::string> unreadable_env;  // stored texts that could not be opened, kept verbatim
};

// Servers of a file, in file order.
struct ExternalServersFile {
    std::vector<ExternalServerConfig> servers;
};

// Reads the file's text: strict JSON (a repeated key, a wrong type or trailing text fails the whole file, with the
// reader's text). Protected values are opened with `protector` (absent: every protected value is unreadable).
core::Result<ExternalServersFile> parse_servers_file(std::string_view text, const config::DataProtector* protector);

// The file's text; every `env` value protected with `protector`, `unreadable_env` values written as they were.
std::string write_servers_file(const ExternalServersFile& file, const config::DataProtector& protector);

}  // namespace lumora::mcp
