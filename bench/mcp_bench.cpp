// External tool servers: what our client adds to a tool call, and how long start-up takes to connect ten servers.
//
// Round trips go through the registry exactly as the tool hub calls them (exposed name, table lookup, session
// handle, JSON-RPC request and answer). Each is measured next to a bare exchange with the same server — a line
// written to the child's pipe and a line read back (standard input/output), or a plain POST with a minimal client
// (HTTP) — so the difference is what our client adds beyond the server's own time.
//
// Start-up: ten servers in external_servers.json, all auto-connect, loaded and connected by the program's own
// start-up task (concurrently, each under its deadline); the one-after-another figure is given for comparison.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "core/json/json_value.h"
#include "mcp/external_server_manager.h"
#include "startup/background_tasks.h"
#include "startup/external_server_services.h"
#include "support/http_test_server.h"
#include "tools/external_tools.h"

namespace bench_mcp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finds the program by hand because posix_spawn, unlike posix_spawnp, does not search PATH. The
// first folder with an executable node wins; the result is empty if there is none.
std::string node() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    // For "/a:/b" the rounds start at 0 and 3, and the second finds no colon and ends the loop. A
    // trailing colon makes start equal to the size, which substr accepts; the empty folder it
    // gives is skipped.
    for (std::size_t start = 0; start <= rest.size();) {
        const auto end = rest.find(':', start);
        const std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/node").c_str(), X_OK) == 0) return folder + "/node";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Climbs from the running binary's folder towards the root, so the bench can be started from any
// working directory. The root itself is not tried, and an empty path means the script was not
// found.
fs::path scripted_server() {
    for (fs::path folder = fs::canonical("/proc/self/exe").parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
        if (fs::exists(folder / "tests/mcp/scripts/scripted_server.js")) return folder / "tests/mcp/scripts/scripted_server.js";
    }
    return {};
}

lumora::mcp::ExternalServerOptions options_in(const fs::path& data) {
    lumora::mcp::ExternalServerOptions options;
    options.data_dir = data;
    return options;
}

// Uses the same program, script and "paged" argument as BarePipe, so that the bare and the
// registry figures come from the same server in the same mode. Change them together.
lumora::mcp::ExternalServerConfig scripted(std::string name) {
    lumora::mcp::ExternalServerConfig config;
    config.name = std::move(name);
    config.command = node();
    config.args = {scripted_server().string(), "paged"};
    return config;
}

// The same server driven by hand: one line out, one line back.
class BarePipe {
public:
    BarePipe() {
        int in[2], out[2];
        // With O_CLOEXEC the child loses the pipe ends it was not given: the copies made as
        // descriptors 0 and 1 survive the exec, the four originals do not. Otherwise the child
        // would hold the write end of its own input open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = node(), script = scripted_server().string();
        std::vector<std::string> args = {program, script, "paged"};
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so that vector must be complete before this
        // loop and stay alive until the spawn call returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the child's input and the read end of its output. Its
        // copies of the other two ends are closed, so a read reports end of file once the child
        // has gone.
        to_ = in[1];
        from_ = out[0];
        // The protocol starts with initialize, so this is sent, and its answer consumed, before
        // any measured call.
        exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})");
    }
    ~BarePipe() {
        ::close(to_);
        ::close(from_);
        ::kill(pid_, SIGKILL);
        // The child is killed rather than asked to stop; waiting for it afterwards collects its
        // exit status, so no zombie process is left.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Expects one line of answer for each line sent and discards it unread. An extra line from the
    // server would be taken as the answer to the next request. End of file or a read error ends
    // the exchange without a report.
    void exchange(const std::string& line) {
        const std::string out = line + "\n";
        (void)!::write(to_, out.data(), out.size());
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                // Bytes after the newline stay in the buffer for the next exchange.
                buffer_.erase(0, end + 1);
                return;
            }
            // A read may return part of a line, so chunks are appended until a newline turns up.
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer_.append(chunk, std::size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

void BM_StdioBareExchange(benchmark::State& state) {
    BarePipe pipe;
    // Starts at 1 because the handshake in the constructor used id 0.
    int id = 1;
    for (auto _ : state) {
        pipe.exchange(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                      R"(,"method":"tools/call","params":{"name":"read_file","arguments":{}}})");
    }
}
BENCHMARK(BM_StdioBareExchange)->Unit(benchmark::kMicrosecond);

void BM_StdioToolCallThroughRegistry(benchmark::State& state) {
    // The process id keeps two runs of the bench at the same time out of each other's folder.
    fs::path data = fs::temp_directory_path() / ("lumora-mcp-bench-" + std::to_string(::getpid()));
    lumora::mcp::ExternalServerManager registry(options_in(data));
    (void)registry.add_server(scripted("bench"));
    // Starting the server and connecting to it happen before the loop, so the iterations time
    // calls on an open session.
    if (!registry.connect_server("bench")) {
        state.SkipWithError("the scripted server did not connect");
        return;
    }
    for (auto _ : state) {
        // The exposed name joins "ext", the server's name and the tool's name, so it has to change
        // along with scripted("bench") above. The tool is the one the bare exchange calls.
        auto result = lumora::tools::call_external_tool_on(registry, "ext_bench_read_file", core::Json::object(),
                                                           core::CancellationToken::never(), 10s);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
    registry.disconnect_all();
    fs::remove_all(data);
}
BENCHMARK(BM_StdioToolCallThroughRegistry)->Unit(benchmark::kMicrosecond);

// An in-process streamable-HTTP server that answers at once (its own time is a few microseconds).
testing_support::HttpTestServer& http_server() {
    static testing_support::HttpTestServer server;
    // The initialiser of a static runs once, so the route is installed on the first call, though
    // both HTTP benches call this function.
    static bool routed = [] {
        server.route("POST", "/mcp", [](const testing_support::RecordedRequest& request) {
            const auto message = core::Json::parse(request.body);
            // A JSON-RPC message without an id is a notification, which gets no result; status 202
            // accepts it with no answer body.
            if (!message.contains("id")) return testing_support::ScriptedResponse::status_only(202);
            core::Json result;
            if (message["method"] == "initialize") {
                result = {{"protocolVersion", "2025-03-26"}, {"capabilities", core::Json::object()}};
            } else if (message["method"] == "tools/list") {
                result = {{"tools", core::Json::array({{{"name", "ping"}, {"inputSchema", {{"type", "object"}}}}})}};
            } else {
                // Whatever is neither initialize nor tools/list gets this tool result, without a
                // check of the method or tool name.
                result = {{"content", core::Json::array({{{"type", "text"}, {"text", "pong"}}})}};
            }
            // The request's id is sent back because a JSON-RPC client matches answers to requests
            // by it.
            return testing_support::ScriptedResponse::json(
                core::Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump());
        });
        return true;
    }();
    (void)routed;
    return server;
}

void BM_HttpBarePost(benchmark::State& state) {
    auto& server = http_server();
    httplib::Client client("127.0.0.1", server.port());
    // Without keep-alive each POST opens a new connection, so the bare figure includes the cost of
    // connecting.
    client.set_keep_alive(false);
    int id = 1;
    for (auto _ : state) {
        auto res = client.Post("/mcp", R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                                           R"(,"method":"tools/call","params":{"name":"ping"}})",
                               "application/json");
        benchmark::DoNotOptimize(res);
    }
    // The server is shared and records requests, so the record is emptied before the next bench
    // uses it.
    server.clear_requests();
}
BENCHMARK(BM_HttpBarePost)->Unit(benchmark::kMicrosecond);

void BM_HttpToolCallThroughRegistry(benchmark::State& state) {
    auto& server = http_server();
    fs::path data = fs::temp_directory_path() / ("lumora-mcp-bench-http-" + std::to_string(::getpid()));
    lumora::mcp::ExternalServerManager registry(options_in(data));
    lumora::mcp::ExternalServerConfig config;
    config.name = "remote";
    // A URL takes the place of the command and arguments used for the pipe server. The name
    // "remote" and the tool "ping" announced by tools/list form the exposed name called below.
    config.remote_url = server.url("/mcp");
    (void)registry.add_server(config);
    if (!registry.connect_server("remote")) {
        state.SkipWithError("the HTTP peer did not connect");
        return;
    }
    for (auto _ : state) {
        auto result = lumora::tools::call_external_tool_on(registry, "ext_remote_ping", core::Json::object(),
                                                           core::CancellationToken::never(), 10s);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
    server.clear_requests();
    fs::remove_all(data);
}
BENCHMARK(BM_HttpToolCallThroughRegistry)->Unit(benchmark::kMicrosecond);

// Ten auto-connect servers in the file, loaded and connected by the start-up task.
void BM_StartupConnectsTenServers(benchmark::State& state) {
    // Argument 1 measures the start-up task, argument 0 the plain loop that connects one server
    // after another.
    const bool concurrent = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = fs::temp_directory_path() / ("lumora-mcp-bench-start-" + std::to_string(::getpid()));
        // Both base folders point into the temporary root, so the bench does not touch the user's
        // own configuration.
        lumora::Folders folders(lumora::Folders::Environment{.appdata = root.string(), .home = root.string()});
        const fs::path data = folders.app_data_dir().value();
        fs::create_directories(data);
        {
            // The inner scope ends the writer's life before the file is read and edited below.
            lumora::mcp::ExternalServerManager writer(options_in(data));
            for (int i = 0; i < 10; ++i) {
                // Registered without auto-connect (nothing starts while the file is written), switched on below.
                (void)writer.add_server(scripted("s" + std::to_string(i)));
            }
        }
        std::string text;
        {
            std::ifstream in(data / "external_servers.json");
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        // 21 is the length of the text searched for, so the replacement depends on the file having
        // exactly one space after the colon. Were the format to change, nothing would be switched
        // on and the "connected" counter would show it.
        for (std::size_t at = 0; (at = text.find("\"auto_connect\": false", at)) != std::string::npos;)
            text.replace(at, 21, "\"auto_connect\": true");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the services below load it.
        std::ofstream(data / "external_servers.json") << text;
        lumora::app::LaunchServices services;
        lumora::app::add_external_server_services(services, folders, "bench");
        auto registry = lumora::app::external_server_registry(services.external_servers);
        state.ResumeTiming();

        if (concurrent) {
            lumora::app::connect_external_servers_at_startup(*services.external_servers, nullptr, nullptr);
        } else {
            (void)services.external_servers->load_config();
            for (const auto& name : services.external_servers->auto_connect_candidates())
                (void)services.external_servers->connect_server(name);
        }

        state.PauseTiming();
        std::size_t connected = 0;
        // Each comparison adds 0 or 1. The counter reads 10 when all servers came up; a lower
        // figure means the measured time covers failed connections.
        for (const auto& server : registry->list_servers()) connected += server.status.text() == "connected";
        state.counters["connected"] = double(connected);
        registry->disconnect_all();
        fs::remove_all(root);
        // The timer has to be running again when the iteration ends, because the next one begins
        // by pausing it.
        state.ResumeTiming();
    }
}
// Each iteration launches ten server processes and rebuilds the folder, so the count is fixed at a
// small number.
BENCHMARK(BM_StartupConnectsTenServers)->Arg(1)->Arg(0)->ArgName("concurrent")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace bench_mcp

// The data object lives until the benchmarks have returned, so whatever it sets up is there for
// their full run.
int main(int argc, char** argv) {
    BenchDataDir data("lumora-mcp-bench");
    return run_registered_benchmarks(argc, argv);
}
