/*
 * Keeps a table of external tool servers in step with a JSON file and opens or closes a session
 * for each. Servers enter through load_config or add_server, connect_server gives a table entry a
 * live session, and the lookup methods hand out copies of its session handle and tools. Code that
 * drops a session takes it out under table_mutex_ and closes it after releasing the lock, because
 * closing may wait for a child. An entry replaced or removed during a connection attempt is
 * recognised afterwards by its pointer, so the late session is closed instead of stored.
 */
#include "mcp/external_server_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "log/logger.h"
#include "mcp/server_connection.h"

extern char** environ;

namespace lumora::mcp {

namespace {

constexpr std::string_view kRegistryLogModule = "mcp_external";
constexpr std::string_view kServersFileName = "external_servers.json";

// The few variables of the program's own environment that a child may need to run (find its interpreter, its home,
// its locale); nothing else of the program's environment — keys, tokens — reaches it.
constexpr std::string_view kInheritedVariables[] = {"PATH", "HOME", "USER", "LOGNAME", "LANG",
                                                    "LC_ALL", "LC_CTYPE", "TMPDIR", "TZ"};

// Copies whole "NAME=value" strings. The name is compared in full up to the first '=', so
// "PATH=/bin" is taken while "PATHS=/bin" is not, and a string without '=' is skipped.
std::vector<std::string> registry_inherited_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = text.substr(0, equals);
        for (const auto wanted : kInheritedVariables) {
            if (name == wanted) out.emplace_back(text);
        }
    }
    return out;
}

// Prefers the cause's message, so the status shows the inner reason when there is one;
// connect_server still returns the full error to its caller.
std::string registry_status_failure(const core::Error& error) {
    return error.cause() != nullptr ? error.cause()->message() : error.message();
}

// Ends sessions outside every lock, all at once (each may wait a moment for its child to leave).
void registry_close_sessions(std::vector<std::shared_ptr<McpSession>> sessions) {
    std::vector<std::thread> closers;
    for (auto& session : sessions) {
        // Callers pass on what take_session returned without testing it, so null handles are
        // expected here.
        if (!session) continue;
        closers.emplace_back([session = std::move(session)] { session->close(); });
    }
    // Returns once every session is closed, so the wait is roughly that of the slowest one and not
    // the sum. The joins are also required by the language: destroying a joinable std::thread
    // terminates the program.
    for (auto& closer : closers) closer.join();
}

}  // namespace

std::string ServerConnectionStatus::text() const {
    switch (state) {
    case State::Disconnected: return "disconnected";
    case State::Connecting: return "connecting";
    case State::Connected: return "connected";
    case State::Error: return "error: " + error;
    }
    return "disconnected";
}

// One server's state, guarded by table_mutex_. Entries are held by shared_ptr so that
// connect_server can keep using its entry after the table has dropped it.
struct ExternalServerManager::Entry {
    ExternalServerConfig config;
    ServerConnectionStatus status;
    std::vector<tools::ToolDescriptor> tools;
    std::optional<std::string> instructions;
    std::shared_ptr<McpSession> session;
    bool connecting = false;
    std::optional<core::CancellationToken> attempt;  // the running connection attempt's token

    // A session that ended by itself stays in the entry until it is taken or replaced, so a
    // non-null pointer alone does not mean connected.
    bool connected() const { return session && !session->is_cancelled(); }
    // Takes the connection out: the entry is disconnected, the session is the caller's to close.
    std::shared_ptr<McpSession> take_session() {
        // The `connecting` flag is left as it is: connect_server clears it when the attempt really
        // returns, and until then another connect of this entry keeps waiting.
        if (attempt) attempt->cancel();  // a connection under way is abandoned
        tools.clear();
        instructions.reset();
        status = ServerConnectionStatus{};
        return std::exchange(session, nullptr);
    }
};

// The initialisers rely on options_ being declared before config_path_: the argument has already
// been moved from, so the path is built from the member.
ExternalServerManager::ExternalServerManager(ExternalServerOptions options)
    : options_(std::move(options)), config_path_(options_.data_dir / kServersFileName) {
    base_environment_ = options_.base_environment ? *options_.base_environment : registry_inherited_environment();
}

ExternalServerManager::~ExternalServerManager() { disconnect_all(); }

// Opens the key on first use. A failure is not remembered, so the next call tries again. Once
// opened, the protector is not replaced, which keeps the returned pointer valid outside the lock
// for the manager's lifetime.
core::Result<const config::DataProtector*> ExternalServerManager::protector() const {
    std::lock_guard lock(protector_mutex_);
    if (!protector_) {
        auto opened = config::DataProtector::open_in(options_.data_dir);
        if (!opened) return core::fail(opened.error());
        protector_.emplace(std::move(*opened));
    }
    return &*protector_;
}

void ExternalServerManager::move_file_aside(std::string_view why) const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto aside = config_path_;
    // Appends to the full file name: at Unix second 1700000000 the result is
    // "external_servers.json.unreadable-1700000000" in the same directory.
    aside += fmt::format(".unreadable-{}", now);
    // Only a regular file is moved aside; a link or anything else under the name is left for the next save to
    // replace.
    if (auto moved = core::rename_own_file(config_path_, aside); !moved) {
        log::warn(kRegistryLogModule, fmt::format("{} cannot be read ({}) and could not be moved aside: {}",
                                                  config_path_.string(), why, moved.error().message()));
        return;
    }
    log::warn(kRegistryLogModule,
              fmt::format("{} cannot be read ({}); it was moved to {}", config_path_.string(), why, aside.string()));
}

// Merges the file into the table rather than clearing it first: registered servers that the file
// does not mention stay. On a read or parse failure the table is untouched.
core::Result<void> ExternalServerManager::load_config() {
    auto read = core::read_own_file_if_present(config_path_);
    if (!read) {
        move_file_aside(read.error().message());
        return core::fail(make_error(ExternalServerError::Config,
                                     fmt::format("Failed to read {}: {}", config_path_.string(), read.error().message())));
    }
    if (!*read) return {};
    const std::string* text = &**read;
    const config::DataProtector* key = nullptr;
    // A key that cannot be opened does not stop the load; the parser is then given a null key.
    if (auto opened = protector()) key = *opened;
    auto file = parse_servers_file(*text, key);
    if (!file) {
        move_file_aside(file.error().message());
        return core::fail(make_error(ExternalServerError::Config,
                                     fmt::format("Failed to parse {}: {}", config_path_.string(), file.error().message())));
    }
    std::vector<std::shared_ptr<McpSession>> replaced;
    {
        std::unique_lock lock(table_mutex_);
        for (auto& config : file->servers) {
            // Drops an earlier kept copy of the same name first, so loading the file again does
            // not pile up duplicates that the next save would write.
            std::erase_if(kept_disabled_, [&](const ExternalServerConfig& kept) { return kept.name == config.name; });
            if (!config.enabled) {
                kept_disabled_.push_back(std::move(config));
                continue;
            }
            auto entry = std::make_shared<Entry>();
            entry->config = std::move(config);
            // operator[] creates an empty slot for a new name, hence the null test below. The name
            // has to be read here, before `entry` is moved into the slot.
            auto& slot = entries_[entry->config.name];
            if (slot) replaced.push_back(slot->take_session());
            slot = std::move(entry);
        }
    }
    registry_close_sessions(std::move(replaced));
    return {};
}

// Takes save_mutex_ first and table_mutex_ inside it, so a caller must hold neither. If the
// snapshot were taken before save_mutex_, a slower thread could overwrite a newer file with older
// content.
core::Result<void> ExternalServerManager::save_config() {
    std::lock_guard saving(save_mutex_);
    ExternalServersFile file;
    {
        std::shared_lock lock(table_mutex_);
        for (const auto& [name, entry] : entries_) file.servers.push_back(entry->config);
        for (const auto& kept : kept_disabled_) file.servers.push_back(kept);
    }
    auto key = protector();
    if (!key) return core::fail(make_error(ExternalServerError::Io, key.error().message()));
    const std::string text = write_servers_file(file, **key);
    // Mode 0600 lets just the owning user read or write the file.
    if (auto written = core::write_own_file_atomic(options_.data_dir, config_path_, text, 0600); !written) {
        return core::fail(make_error(ExternalServerError::Config,
                                     fmt::format("Failed to write {}: {}", config_path_.string(), written.error().message())));
    }
    return {};
}

core::Result<void> ExternalServerManager::add_server(ExternalServerConfig config,
                                                     std::optional<std::chrono::milliseconds> connect_limit) {
    if (config.name.empty()) return core::fail(make_error(ExternalServerError::Config, "the server needs a name"));
    {
        std::shared_lock lock(table_mutex_);
        // Counts registered servers, not the kept disabled ones. With max_servers at 10 and ten
        // entries, an eleventh name is refused, but a config for one of the ten passes because it
        // replaces an entry.
        if (entries_.size() >= options_.max_servers && !entries_.contains(config.name)) {
            return core::fail(make_error(ExternalServerError::Config,
                                         fmt::format("Maximum of {} external servers reached", options_.max_servers)));
        }
    }
    // Both values are copied now because `config` is moved into the entry before they are needed
    // for saving and connecting.
    const std::string name = config.name;
    const bool auto_connect = config.auto_connect;
    std::shared_ptr<McpSession> replaced;
    {
        std::unique_lock lock(table_mutex_);
        auto existing = entries_.find(name);
        // Must run before the old entry is overwritten, as its list is the source of the inherited
        // value.
        if (!config.allowed_tools && existing != entries_.end()) config.allowed_tools = existing->second->config.allowed_tools;
        auto entry = std::make_shared<Entry>();
        entry->config = std::move(config);
        if (existing != entries_.end()) {
            replaced = existing->second->take_session();
            existing->second = std::move(entry);
        } else {
            entries_.emplace(name, std::move(entry));
        }
        // A disabled server of this name gives way to the new one; otherwise save_config would
        // write the name twice.
        std::erase_if(kept_disabled_, [&](const ExternalServerConfig& kept) { return kept.name == name; });
    }
    registry_close_sessions({std::move(replaced)});
    // A failed save returns here, so no connection is attempted, though the server is already in
    // the table.
    TRY(save_config());
    if (auto_connect) TRY(connect_server(name, connect_limit));
    return {};
}

core::Result<void> ExternalServerManager::remove_server(const std::string& name) {
    std::shared_ptr<McpSession> removed;
    {
        std::unique_lock lock(table_mutex_);
        auto it = entries_.find(name);
        // The kept list is searched as well, so a disabled server can be removed although it has
        // no entry; ServerNotFound needs both lookups to miss.
        const auto kept = std::erase_if(kept_disabled_, [&](const ExternalServerConfig& c) { return c.name == name; });
        if (it == entries_.end() && kept == 0) return core::fail(make_error(ExternalServerError::ServerNotFound, name));
        if (it != entries_.end()) {
            removed = it->second->take_session();
            entries_.erase(it);
        }
    }
    // Wakes threads waiting in connect_server: they look the name up again and return
    // ServerNotFound at once instead of sleeping until their deadline.
    connect_finished_.notify_all();
    registry_close_sessions({std::move(removed)});
    return save_config();
}

// Picks the bearer token for a remote server from its `env`. No variables means no token, even if
// bearer_env is set. A named variable must be present in `env`. Without a name, a single variable
// is used, but two variables, or one readable and one unreadable, give "ambiguous bearer token",
// since guessing could send the wrong secret.
core::Result<std::optional<std::string>> ExternalServerManager::bearer_of(const ExternalServerConfig& config) const {
    if (config.env.empty()) return std::optional<std::string>();
    if (config.bearer_env) {
        auto it = config.env.find(*config.bearer_env);
        if (it == config.env.end())
            return core::fail(fmt::format("the bearer variable '{}' has no readable value", *config.bearer_env));
        return std::optional<std::string>(it->second);
    }
    if (config.env.size() == 1 && config.unreadable_env.empty()) return std::optional<std::string>(config.env.begin()->second);
    return core::fail(std::string("ambiguous bearer token"));
}

// Gives the server's own variables precedence by leaving out the inherited ones of the same name.
// With "PATH=/bin" in the base and PATH set to "/opt/bin" in `env`, the child gets the single
// string "PATH=/opt/bin".
std::vector<std::string> ExternalServerManager::child_environment(const ExternalServerConfig& config) const {
    std::vector<std::string> out;
    for (const auto& variable : base_environment_) {
        const auto name = std::string_view(variable).substr(0, variable.find('='));
        if (!config.env.contains(std::string(name))) out.push_back(variable);
    }
    for (const auto& [key, value] : config.env) out.push_back(key + "=" + value);
    return out;
}

// Works in three steps: reserve the entry and copy its settings under the lock, connect without
// the lock, then lock again and store the outcome if the entry is still in the table.
core::Result<void> ExternalServerManager::connect_server(const std::string& name,
                                                         std::optional<std::chrono::milliseconds> limit,
                                                         const core::CancellationToken& token) {
    const auto time_limit = limit.value_or(options_.connect_timeout);
    // Fixed once, before any waiting, so time spent on another thread's attempt is taken from this
    // call's own limit.
    const auto deadline = core::deadline_in(time_limit);
    std::shared_ptr<Entry> entry;
    ConnectTarget target;
    core::CancellationToken attempt;
    {
        std::unique_lock lock(table_mutex_);
        for (;;) {
            // Looked up again on each pass, because waiting releases the lock and the entry may be
            // removed or replaced meanwhile. One condition variable serves all servers, so a
            // wake-up may also concern a different one.
            auto it = entries_.find(name);
            if (it == entries_.end()) return core::fail(make_error(ExternalServerError::ServerNotFound, name));
            entry = it->second;
            if (!entry->connecting) break;
            // Another attempt on this server is under way: its outcome decides.
            if (connect_finished_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return core::fail(make_error(ExternalServerError::ConnectionFailed, name,
                                             "another connection attempt is still running"));
            }
        }
        // A waiter whose predecessor succeeded ends here with AlreadyConnected; if the predecessor
        // failed, the waiter goes on with its own attempt in the time left.
        if (entry->connected()) return core::fail(make_error(ExternalServerError::AlreadyConnected, name));
        const auto& config = entry->config;
        target.name = config.name;
        target.allowed_tools = config.allowed_tools;
        target.client_version = options_.client_version;
        target.time_limit = time_limit;
        if (config.remote_url) {
            target.remote_url = config.remote_url;
            auto bearer = bearer_of(config);
            if (!bearer) {
                // Returns before `connecting` is set, so there is no flag to clear and nobody to
                // wake.
                entry->status = {ServerConnectionStatus::State::Error, bearer.error().message()};
                return core::fail(make_error(ExternalServerError::ConnectionFailed, name, bearer.error().message()));
            }
            target.bearer = std::move(*bearer);
        } else {
            target.command = config.command;
            target.arguments = config.args;
            target.environment = child_environment(config);
        }
        // From here until the flag is cleared below there must be no early return: a flag left set
        // would make later connects of this entry wait until they time out.
        entry->connecting = true;
        // Stored in the entry so that take_session can cancel this attempt from another thread.
        entry->attempt = token.child();
        attempt = *entry->attempt;
        entry->status = {ServerConnectionStatus::State::Connecting, {}};
    }

    // Works on copies in `target`, so the table can change freely while this runs.
    auto outcome = open_server_connection(target, attempt, deadline);

    std::shared_ptr<McpSession> to_close;
    core::Result<void> result;
    {
        std::unique_lock lock(table_mutex_);
        entry->connecting = false;
        entry->attempt.reset();
        auto it = entries_.find(name);
        // Compares pointers, not just names: a server replaced under the same name has a new
        // Entry, and this session was opened with the old settings.
        const bool current = it != entries_.end() && it->second == entry;
        if (!outcome) {
            entry->status = {ServerConnectionStatus::State::Error, registry_status_failure(outcome.error())};
            result = core::fail(outcome.error());
        } else if (!current) {
            // Removed or replaced while connecting: this connection belongs to nobody.
            to_close = std::move(outcome->session);
            result = core::fail(make_error(ExternalServerError::ConnectionFailed, name,
                                           "the server was removed while it connected"));
        } else {
            // The entry may still hold an earlier session that ended by itself; it is swapped out
            // here and closed after the lock is released.
            to_close = std::exchange(entry->session, std::move(outcome->session));
            entry->tools = std::move(outcome->tools);
            entry->instructions = std::move(outcome->instructions);
            entry->status = {ServerConnectionStatus::State::Connected, {}};
        }
    }
    connect_finished_.notify_all();
    registry_close_sessions({std::move(to_close)});
    return result;
}

// A server whose attempt is still running is included too, as it has no live session yet;
// connecting it then waits for that attempt.
std::vector<std::string> ExternalServerManager::auto_connect_candidates() const {
    std::shared_lock lock(table_mutex_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) {
        if (entry->config.auto_connect && !entry->connected()) names.push_back(name);
    }
    return names;
}

void ExternalServerManager::disconnect_all() {
    std::vector<std::shared_ptr<McpSession>> sessions;
    {
        std::unique_lock lock(table_mutex_);
        for (auto& [name, entry] : entries_) {
            // An entry with only a running attempt yields a null session, but the call is still
            // needed to cancel the attempt. Entries with neither are skipped and keep their
            // status, such as an earlier error.
            if (entry->session || entry->attempt) sessions.push_back(entry->take_session());
        }
    }
    registry_close_sessions(std::move(sessions));
}

std::vector<ServerListing> ExternalServerManager::list_servers() const {
    std::shared_lock lock(table_mutex_);
    std::vector<ServerListing> out;
    for (const auto& [name, entry] : entries_) {
        ServerListing listing{name, entry->config, entry->status, entry->tools.size()};
        // A server that ended by itself is not shown as connected.
        if (listing.status.state == ServerConnectionStatus::State::Connected && !entry->connected()) {
            const std::string reason = entry->session ? entry->session->end_reason() : std::string();
            listing.status = {ServerConnectionStatus::State::Error, reason.empty() ? "connection closed" : reason};
            listing.tool_count = 0;
        }
        out.push_back(std::move(listing));
    }
    return out;
}

std::string ExternalServerManager::server_instructions() const {
    std::shared_lock lock(table_mutex_);
    std::string text;
    for (const auto& [name, entry] : entries_) {
        if (!entry->connected() || !entry->instructions) continue;
        if (!text.empty()) text += "\n\n";
        text += fmt::format("Instrucciones del servidor '{}':\n{}", name, *entry->instructions);
    }
    return text;
}

namespace {

// A template because ExternalServerManager::Entry is private and cannot be named by a free
// function; the type is deduced from the argument instead.
template <class Entry>
tools::ExternalServerEntry entry_copy(const std::string& name, const Entry& entry) {
    tools::ExternalServerEntry copy;
    copy.name = name;
    // A registered server without a live session still gives a copy with its name but no service
    // or tools, which lets a caller of find_server tell it from an unknown name.
    if (entry.connected()) {
        copy.service = entry.session;
        copy.tools = entry.tools;
    }
    return copy;
}

}  // namespace

std::optional<tools::ExternalServerEntry> ExternalServerManager::find_server(std::string_view name) const {
    std::shared_lock lock(table_mutex_);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::nullopt;
    return entry_copy(it->first, *it->second);
}

// The map is ordered by name, so if "alpha" and "beta" both offer "search", "alpha" is chosen.
// list_external_tools walks the same order, so the descriptor it lists comes from the server
// picked here, as long as the table has not changed in between.
std::optional<tools::ExternalServerEntry> ExternalServerManager::find_server_of_tool(std::string_view tool) const {
    std::shared_lock lock(table_mutex_);
    for (const auto& [name, entry] : entries_) {
        if (!entry->connected()) continue;
        for (const auto& listed : entry->tools)
            if (listed.name == tool) return entry_copy(name, *entry);
    }
    return std::nullopt;
}

std::vector<tools::ToolDescriptor> ExternalServerManager::list_external_tools() const {
    std::shared_lock lock(table_mutex_);
    std::vector<tools::ToolDescriptor> tools;
    // The views point into the entries' own tool lists, not into the result vector, so they stay
    // valid while the lock is held even when `tools` reallocates.
    std::unordered_set<std::string_view> names;  // a provider refuses a request that offers one name twice
    for (const auto& [name, entry] : entries_) {
        if (!entry->connected()) continue;
        for (const auto& tool : entry->tools)
            if (names.insert(tool.name).second) tools.push_back(tool);
    }
    return tools;
}

}  // namespace lumora::mcp
