#include "mcp/external_server_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "log/logger.h"

namespace lumora::mcp {

namespace {

// One server as the file holds it: `env` values in their stored form.
struct StoredServer {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool enabled = true;
    bool auto_connect = false;
    std::optional<std::vector<std::string>> allowed_tools;
    std::optional<std::string> remote_url;
    std::optional<std::string> bearer_env;
};

struct StoredFile {
    std::vector<StoredServer> servers;
};

const core::json::Record<StoredServer>& json_record(core::json::Tag<StoredServer>) {
    using core::json::field;
    static const core::json::Record<StoredServer> record(
        "ExternalServerConfig", field("name", &StoredServer::name), field("command", &StoredServer::command),
        field("args", &StoredServer::args), field("env", &StoredServer::env).or_default(),
        field("enabled", &StoredServer::enabled), field("auto_connect", &StoredServer::auto_connect).or_default(false),
        field("allowed_tools", &StoredServer::allowed_tools).skip_if_absent(),
        field("remote_url", &StoredServer::remote_url),
        field("bearer_env", &StoredServer::bearer_env).skip_if_absent());
    return record;
}

const core::json::Record<StoredFile>& json_record(core::json::Tag<StoredFile>) {
    using core::json::field;
    static const core::json::Record<StoredFile> record("ExternalServersFile",
                                                       field("servers", &StoredFile::servers).or_default());
    return record;
}

}  // namespace

core::Result<ExternalServersFile> parse_servers_file(std::string_view text, const config::DataProtector* protector) {
    auto stored = core::json::parse_record<StoredFile>(text);
    if (!stored) return core::fail(stored.error());
    ExternalServersFile file;
    for (auto& server : stored->servers) {
        ExternalServerConfig config;
        config.name = std::move(server.name);
        config.command = std::move(server.command);
        config.args = std::move(server.args);
        config.enabled = server.enabled;
        config.auto_connect = server.auto_connect;
        config.allowed_tools = std::move(server.allowed_tools);
        config.remote_url = std::move(server.remote_url);
        config.bearer_env = std::move(server.bearer_env);
        for (auto& [key, value] : server.env) {
            // "dpapi:" is the other platform's protected form: never readable here.
            const bool sealed = config::DataProtector::is_protected(value) || value.starts_with("dpapi:");
            if (!sealed) {
                config.env.emplace(key, std::move(value));
                continue;
            }
            core::Result<std::string> opened = core::fail("no protection key");
            if (protector != nullptr && config::DataProtector::is_protected(value)) opened = protector->unprotect(value);
            if (opened) {
                config.env.emplace(key, std::move(*opened));
            } else {
                log::warn("mcp_external", fmt::format("Server '{}': the stored value of env variable '{}' cannot be "
                                                      "read; it is kept as stored and not passed on",
                                                      config.name, key));
                config.unreadable_env.emplace(key, std::move(value));
            }
        }
        file.servers.push_back(std::move(config));
    }
    return file;
}

std::string write_servers_file(const ExternalServersFile& file, const config::DataProtector& protector) {
    StoredFile stored;
    for (const auto& config : file.servers) {
        StoredServer server;
        server.name = config.name;
        server.command = config.command;
        server.args = config.args;
        for (const auto& [key, value] : config.env) server.env[key] = protector.protect(value);
        for (const auto& [key, value] : config.unreadable_env) server.env.emplace(key, value);
        server.enabled = config.enabled;
        server.auto_connect = config.auto_connect;
        server.allowed_tools = config.allowed_tools;
        server.remote_url = config.remote_url;
        server.bearer_env = config.bearer_env;
        stored.servers.push_back(std::move(server));
    }
    return core::json::write_record(stored, core::json::Style::Pretty);
}

}  // namespace lumora::mcp
