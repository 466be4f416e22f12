// What the external-server tests share: where the machine's Node, the reference server and our scripted servers
// are, the reference server run over HTTP on a free loopback port, and the child processes of this test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/external_server_config.h"
#include "mcp/external_server_manager.h"

namespace mcp_tests {

// The absolute path of `node` on PATH (empty when there is none).
std::string node_path();
// dist/index.js of the installed reference server (empty when it is not installed).
std::filesystem::path reference_server_script();
// tests/mcp/scripts/scripted_server.js of the source tree.
std::filesystem::path scripted_server_script();

// Registry options over `data_dir`, everything else at its default.
lumora::mcp::ExternalServerOptions options_in(const std::filesystem::path& data_dir);

// A registry entry that runs the reference server over standard input/output.
lumora::mcp::ExternalServerConfig reference_stdio_config(std::string name);
// A registry entry that runs our scripted server in `mode`.
lumora::mcp::ExternalServerConfig scripted_config(std::string name, std::string mode);

// The reference server's streamable-HTTP transport, on a free port of 127.0.0.1 until destroyed.
class HttpReferenceServer {
public:
    HttpReferenceServer();
    ~HttpReferenceServer();
    HttpReferenceServer(const HttpReferenceServer&) = delete;
    HttpReferenceServer& operator=(const HttpReferenceServer&) = delete;

    bool ready() const { return ready_; }
    std::string url() const;  // "http://127.0.0.1:<port>/mcp"
    void kill_now();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

// Process ids whose parent is this process.
std::vector<pid_t> child_pids();
// Whether a process with this id still runs (a zombie counts as gone).
bool process_alive(pid_t pid);

}  // namespace mcp_tests
