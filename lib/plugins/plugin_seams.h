// What the plugin manager needs of two services built elsewhere: the external tool-server registry (to register,
// replace and remove the one server an enabled plugin stands for) and the download service (to fetch an archive
// plugin's file). The program gives adapters over the real services; without them the operations that need one
// answer a Spanish error saying this build lacks it.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"

namespace lumora::plugins {

// The settings of the server a plugin registers, field for field those of the registry's stored server settings,
// plus the key of the variable a remote server sends as its bearer token.
struct PluginServerConfig {
    std::string name;     // the catalogue entry's server name
    std::string command;  // the installed program (empty for a remote plugin)
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // clear values; the registry stores them protected
    bool enabled = true;
    bool auto_connect = true;
    std::optional<std::vector<std::string>> allowed_tools;  // absent: every tool
    std::optional<std::string> remote_url;
    // For a remote server: which `env` entry is the bearer token (the catalogue's secret variable).
    std::optional<std::string> bearer_env;
};

// The registry operations a plugin uses.
class PluginServerHost {
public:
    virtual ~PluginServerHost() = default;
    // Registers `config` under `config.name`, replacing (and first disconnecting) a server of that name, saves the
    // registry's file, and, as `auto_connect` is set, connects it: child process or HTTP session, handshake and
    // tool listing. Gives up when `token` is cancelled or `deadline` passes, answering an error; whatever was
    // registered then stays registered (the caller removes it). Other failures are the registry's own errors, whose
    // message is shown as it is (for instance "Configuration error: Maximum of 10 external servers reached").
    virtual core::Result<void> add_server(const PluginServerConfig& config, const core::CancellationToken& token,
                                          core::SteadyTime deadline) = 0;
    // Removes the server named `name`, disconnecting it first, and saves the file. Fails ("Server '{}' not found")
    // when there is none; callers that do not care ignore the outcome.
    virtual core::Result<void> remove_server(const std::string& name) = 0;
};

// One progress report of a download.
struct PluginDownloadProgress {
    std::uint64_t downloaded_bytes = 0;  // bytes in the destination file, resumed bytes included
    std::uint64_t total_bytes = 0;       // expected size of the whole file; 0 when the server gives no length
    float percentage = 0;                // downloaded / total * 100; 0 while the total is 0
};
using PluginDownloadProgressFn = std::function<void(const PluginDownloadProgress&)>;

// Streams `url` into `destination` (resuming a partial file), reporting progress each time at least 10 MiB more
// were written and once at the end. Before answering success it checks the file's SHA-256 against
// `expected_sha256` (hexadecimal, either case); on a mismatch, or when the digest cannot be computed, it deletes
// the file and fails ("Checksum verification failed"). Stops when `token` is cancelled. The error's message is
// shown to the user after "Download failed for plugin '{}': ".
using PluginDownload = std::function<core::Result<void>(
    const std::string& url, const std::filesystem::path& destination, const std::string& expected_sha256,
    const PluginDownloadProgressFn& on_progress, const core::CancellationToken& token)>;

}  // namespace lumora::plugins
