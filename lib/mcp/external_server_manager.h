// ExternalServerManager: the process-wide registry of external tool servers — the servers of
// `external_servers.json` and those that plugins register — with each one's connection. It is the tool hub's view
// of external servers (tools::ExternalServerManager) and the one place that adds, removes, connects and
// disconnects them.
//
// Locking: one table lock, never held across a server's answer. A connection attempt marks its entry
// "connecting" under the lock, connects without it under its own deadline, and stores the outcome under the lock
// (a second connect of the same server waits for the first); a tool call takes a copy of the session handle and
// calls without the lock. Saves are serialised by their own lock, held from the snapshot to the atomic replacement
// of the file, so the file always ends with the newest state.
//
// The file: servers whose `enabled` is false are kept (not registered, not listed, not connected) and written back
// at every save; an unparsable or unreadable file is moved aside ("<name>.unreadable-<unix seconds>") rather than
// overwritten; `env` values are stored protected, never in clear, and never logged. At most `max_servers`
// (10) servers can be added; loading applies no limit.
//
// Child processes get a clean environment (a few variables of the program's own: PATH, HOME, USER, LOGNAME, LANG,
// LC_ALL, LC_CTYPE, TMPDIR, TZ) plus the server's `env`, and are killed with their process group when their server
// is disconnected, replaced or removed, and when the registry is destroyed.
//
// Thread-safety: every member may be called from any thread at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "mcp/external_server_config.h"
#include "mcp/external_server_error.h"
#include "mcp/mcp_session.h"
#include "tools/external_tools.h"

namespace lumora::mcp {

struct ServerConnectionStatus {
    enum class State { Disconnected, Connecting, Connected, Error };
    State state = State::Disconnected;
    std::string error;  // the failure text of State::Error

    // "disconnected", "connecting", "connected" or "error: {}".
    std::string text() const;
};

struct ExternalServerOptions {
    std::filesystem::path data_dir = ".";  // external_servers.json and the protection key live here
    // The longest a connection attempt (start, handshake, tool listing) may take.
    std::chrono::milliseconds connect_timeout{30000};
    // The variables every child starts with; unset: taken from this process's environment at construction.
    std::optional<std::vector<std::string>> base_environment;
    std::string client_version = "0.0.0";  // sent as clientInfo.version
    std::size_t max_servers = 10;
};

struct ServerListing {
    std::string name;
    ExternalServerConfig config;
    ServerConnectionStatus status;
    std::size_t tool_count = 0;
};

class ExternalServerManager final : public tools::ExternalServerManager {
public:
    explicit ExternalServerManager(ExternalServerOptions options);
    ~ExternalServerManager() override;
    ExternalServerManager(const ExternalServerManager&) = delete;
    ExternalServerManager& operator=(const ExternalServerManager&) = delete;

    const std::filesystem::path& config_path() const { return config_path_; }

    // Registers the servers of the file (enabled ones; disabled ones are kept for the next save). A missing file
    // registers nothing. Config errors: "Failed to read {path}: {}", "Failed to parse {path}: {}".
    core::Result<void> load_config();
    // Writes every registered and kept server. Config errors: "Failed to create config dir: {}",
    // "Failed to write {path}: {}"; Io when the protection key is unavailable (nothing is written then).
    core::Result<void> save_config();

    // Registers `config` under its name, replacing (and disconnecting) a server of that name; without
    // `allowed_tools` a replaced server's list is kept. Saves, then connects when `auto_connect` is set, within
    // `connect_limit` (the options' time-out when absent). Refused with Config "Maximum of {} external servers
    // reached" for a new name beyond the limit. A failed save or connection leaves the server registered.
    core::Result<void> add_server(ExternalServerConfig config,
                                  std::optional<std::chrono::milliseconds> connect_limit = std::nullopt);
    // Disconnects and forgets the server, then saves. ServerNotFound when no server (registered or kept disabled)
    // has that name.
    core::Result<void> remove_server(const std::string& name);
    // Connects a registered server within `limit` (the options' time-out when absent): ServerNotFound,
    // AlreadyConnected, SpawnFailed or ConnectionFailed. The status shows the outcome.
    core::Result<void> connect_server(const std::string& name, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                      const core::CancellationToken& token = core::CancellationToken::never());

    // Registered servers with `auto_connect` that are not connected, in table order.
    std::vector<std::string> auto_connect_candidates() const;
    // Disconnects every connected server (their children end together); the servers stay registered.
    void disconnect_all();
    std::vector<ServerListing> list_servers() const;
    // "Instrucciones del servidor '{}':\n{}" for every connected server that gave instructions, joined by a blank
    // line; empty when none.
    std::string server_instructions() const override;

    // tools::ExternalServerManager
    std::optional<tools::ExternalServerEntry> find_server(std::string_view name) const override;
    std::optional<tools::ExternalServerEntry> find_server_of_tool(std::string_view tool) const override;
    std::vector<tools::ToolDescriptor> list_external_tools() const override;

private:
    struct Entry;
    std::vector<std::string> child_environment(const ExternalServerConfig& config) const;
    core::Result<std::optional<std::string>> bearer_of(const ExternalServerConfig& config) const;
    core::Result<const config::DataProtector*> protector() const;
    void move_file_aside(std::string_view why) const;

    ExternalServerOptions options_;
    std::filesystem::path config_path_;
    std::vector<std::string> base_environment_;

    mutable std::shared_mutex table_mutex_;
    std::condition_variable_any connect_finished_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by table_mutex_
    std::vector<ExternalServerConfig> kept_disabled_;        // guarded by table_mutex_

    std::mutex save_mutex_;
    mutable std::mutex protector_mutex_;
    mutable std::optional<config::DataProtector> protector_;  // guarded by protector_mutex_, opened on first use
};

}  // namespace lumora::mcp
