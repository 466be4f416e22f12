/*
 * Finds Node and the server scripts the external-server tests launch, runs the reference server
 * over HTTP as a child process, and reads /proc to see which children exist. The lookups return an
 * empty path when nothing is found and the config builders pass it on unchecked, so a caller has
 * to test the lookup itself. HttpReferenceServer picks a port, spawns and polls in its
 * constructor; failure shows as ready() being false, not as an exception of its own. kill_now()
 * ends the process early, and the destructor goes through it too.
 */
#include "mcp_test_support.h"
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace mcp_tests {

namespace fs = std::filesystem;

namespace {

// The first ancestor folder of the test executable that holds `relative`.
fs::path find_upwards(const fs::path& relative) {
    // The explicit stop at the root is needed because parent_path() of a root is the root itself,
    // so empty() alone would not end the loop. It comes after the lookup, so the root folder is
    // searched too.
    for (fs::path folder = host_tests::executable_dir(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder / relative)) return folder / relative;
        if (folder == folder.root_path()) break;
    }
    return {};
}

int mcp_free_port() { return testing_support::spare_loopback_port(); }

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    // Nothing is sent: true says the port is listening, not that the server behind it answers
    // requests.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string node_path() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string rest = path;
    // With "/a::/b" the empty middle entry is skipped; after a trailing ':' start equals size(),
    // which still gives a valid, empty last entry.
    for (std::size_t start = 0; start <= rest.size();) {
        const auto end = rest.find(':', start);
        const std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/node").c_str(), X_OK) == 0) return fs::absolute(folder + "/node").string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

fs::path reference_server_script() {
    return find_upwards(".deps/mcp-reference-server/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

fs::path scripted_server_script() { return find_upwards("tests/mcp/scripts/scripted_server.js"); }

lumora::mcp::ExternalServerOptions options_in(const fs::path& data_dir) {
    lumora::mcp::ExternalServerOptions options;
    options.data_dir = data_dir;
    return options;
}

lumora::mcp::ExternalServerConfig reference_stdio_config(std::string name) {
    lumora::mcp::ExternalServerConfig config;
    config.name = std::move(name);
    config.command = node_path();
    config.args = {reference_server_script().string(), "stdio"};
    return config;
}

lumora::mcp::ExternalServerConfig scripted_config(std::string name, std::string mode) {
    lumora::mcp::ExternalServerConfig config;
    config.name = std::move(name);
    config.command = node_path();
    config.args = {scripted_server_script().string(), std::move(mode)};
    return config;
}

HttpReferenceServer::HttpReferenceServer() {
    port_ = mcp_free_port();
    const std::string node = node_path();
    const std::string script = reference_server_script().string();
    if (node.empty() || script.empty() || port_ == 0) return;
    // The environment is built from nothing, so the child gets PORT and, if we have one, PATH.
    std::vector<std::string> env_text = {"PORT=" + std::to_string(port_)};
    if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    // These pointers refer into env_text, so it must not grow after this loop; argv_text below is
    // bound by the same rule.
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {node, script, "streamableHttp"};
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child leader of a new group whose id is its pid, which is what lets
    // kill_now() signal the group through -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int rc = ::posix_spawn(&pid_, node.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // Hang guard only: Node starts in well under a second.
    for (int i = 0; i < 400 && !ready_; ++i) {
        // 400 tries 50 ms apart give about 20 seconds. If they run out ready_ stays false, and the
        // destructor still ends the child.
        ready_ = accepts_connections(port_);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

HttpReferenceServer::~HttpReferenceServer() { kill_now(); }

void HttpReferenceServer::kill_now() {
    // Makes a second call do nothing. Without it, -pid_ would be 1 for a pid_ of -1, which names
    // another process.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string HttpReferenceServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

std::vector<pid_t> child_pids() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the directory listing and this read; its entry is then
        // skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // A zombie has exited and merely waits to be reaped, so it does not count as a child here.
        if (ppid == self && state != 'Z') out.push_back(pid_t(std::atoi(name.c_str())));
    }
    return out;
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    // A space and then the state letter follow the last ')': in "7 (node) S 1" it stands at index
    // 7 and the S at 9.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace mcp_tests
