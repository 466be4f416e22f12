// A chat turn's own costs: (1) first-chunk overhead: from calling send_message to its first text event, minus the
// time the loopback model peer itself took between receiving the request and sending the first byte (the assembly,
// prompt files, request building, HTTP and stream conversion through the whole middleware chain); (2) per-chunk
// overhead: the cost of one streamed text delta through the adapter, the engine, every middleware of the chat
// chain and the event channel, from an in-memory model client answering with many deltas.
#include <benchmark/benchmark.h>

#include "bench_data_dir.h"
#include "bench_main.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "chat/prompts/prompt_files.h"
#include "chat/run_fixture.h"
#include "core/concurrency/task_pool.h"
#include "support/loopback_socket.h"
#include "support/raw_http_request.h"

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers each request with a short streamed Chat Completions answer, noting when the whole request had arrived
// and when the first body byte left; it waits `think` in between, like a model would.
class TimedModelPeer {
public:
    explicit TimedModelPeer(std::chrono::microseconds think) : think_(think) {
        const auto socket = testing_support::listen_on_loopback("TimedModelPeer");
        fd_ = socket.fd;
        port_ = socket.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~TimedModelPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Time the peer itself spent on the latest request: request complete → first byte sent.
    std::int64_t own_time_ns() const { return first_byte_ns_.load() - request_ns_.load(); }

private:
    void serve() {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        const std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"Hola\"}}]}\n\n";
        const std::string rest =
            "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            (void)testing_support::read_http_request(c);
            request_ns_ = now_ns();
            std::this_thread::sleep_for(think_);
            first_byte_ns_ = now_ns();
            const std::string out = head + first;
            (void)!::write(c, out.data(), out.size());
            (void)!::write(c, rest.data(), rest.size());
            ::close(c);
        }
    }
    std::chrono::microseconds think_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::int64_t> request_ns_{0};
    std::atomic<std::int64_t> first_byte_ns_{0};
    std::thread thread_;
};

// The machine's 1-minute load average: the first-chunk figure is read beside it (its goal holds under load too).
double one_minute_load() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_FirstChunkOverhead(benchmark::State& state) {
    const double load_before = one_minute_load();
    TimedModelPeer peer(std::chrono::microseconds(2000));
    run::RecordingHub hub;
    auto api = std::make_shared<const lumora::llm::ChatCompletionsApi>(
        peer.url("/v1"), lumora::llm::ChatAuth{lumora::llm::ChatAuth::Bearer{"k"}}, std::nullopt);
    std::shared_ptr<lumora::llm::LlmClient> client = std::make_shared<lumora::llm::AzureLlmClient>(api, "gpt-bench");
    const auto env = run::test_environment();
    // Turns run on the command pool, as in the program: a turn start reuses an idle thread.
    core::TaskPool tasks(8);
    for (auto _ : state) {
        auto channel = lumora::chat::chat_stream_channel();
        auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
        std::promise<std::string> finished;  // the run's error text, empty on success
        auto outcome = finished.get_future();
        const auto start = now_ns();
        const auto spawned = tasks.spawn([&] {
            auto result = lumora::chat::send_message(std::move(config), {lumora::chat::chat_message_user("hola")},
                                                     "gpt-bench", client, hub.servers(), env);
            finished.set_value(result ? std::string() : result.error().message());
        });
        if (!spawned) {
            state.SkipWithError("the pool refused the turn");
            return;
        }
        std::int64_t first = 0;
        for (;;) {
            auto event = channel.receiver.recv(core::CancellationToken::never());
            if (!event) break;
            if (std::holds_alternative<lumora::chat::stream_event::TextDelta>(*event)) {
                first = now_ns();
                break;
            }
        }
        if (const auto error = outcome.get(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(first - start - peer.own_time_ns()) / 1e9);
    }
    state.counters["load"] = std::max(load_before, one_minute_load());
    state.SetLabel("goal <= 2000 us");
}

// The share of the first-chunk overhead spent before any network I/O: assembling and building the agent (prompt
// files, skills, guidance files, the two sub-agents, the middleware chain).
void BM_AgentAssembly(benchmark::State& state) {
    run::RecordingHub hub;
    auto api = std::make_shared<const lumora::llm::ChatCompletionsApi>(
        "http://127.0.0.1:9/v1", lumora::llm::ChatAuth{lumora::llm::ChatAuth::Bearer{"k"}}, std::nullopt);
    std::shared_ptr<lumora::llm::LlmClient> client = std::make_shared<lumora::llm::AzureLlmClient>(api, "gpt-bench");
    const auto env = run::test_environment();
    auto channel = lumora::chat::chat_stream_channel();
    const auto config = lumora::chat::chat_config_with_stream_tx({}, channel.sender);
    for (auto _ : state) {
        auto assembled = lumora::chat::assemble_agent(config, {}, "gpt-bench", client, hub.servers(), env);
        auto built = assembled.builder.build();
        benchmark::DoNotOptimize(built);
    }
}

// A model client answering from memory with `deltas` text deltas.
class MemoryClient final : public lumora::llm::LlmClient {
public:
    explicit MemoryClient(std::size_t deltas) : deltas_(deltas) {}
    core::Result<lumora::llm::LlmResponse> chat(lumora::llm::LlmRequest, const core::CancellationToken&) override {
        return lumora::llm::LlmResponse{};
    }
    core::Result<std::unique_ptr<lumora::llm::LlmEventStream>> chat_stream(lumora::llm::LlmRequest,
                                                                           const core::CancellationToken&) override {
        return std::unique_ptr<lumora::llm::LlmEventStream>(std::make_unique<Events>(deltas_));
    }
    bool is_ready() const override { return true; }
    std::string model_name() const override { return "memory"; }

private:
    class Events final : public lumora::llm::LlmEventStream {
    public:
        explicit Events(std::size_t n) : left_(n) {}
        core::Result<std::optional<lumora::llm::LlmStreamEvent>> next(const core::CancellationToken&) override {
            if (left_ > 0) {
                --left_;
                return lumora::llm::LlmStreamEvent(lumora::llm::event::TextDelta{" palabra"});
            }
            if (!finished_) {
                finished_ = true;
                return lumora::llm::LlmStreamEvent(lumora::llm::event::FinishReason{"stop"});
            }
            return std::nullopt;
        }

    private:
        std::size_t left_;
        bool finished_ = false;
    };
    std::size_t deltas_;
};

double run_seconds(std::size_t deltas, const run::RecordingHub& hub) {
    auto client = std::make_shared<MemoryClient>(deltas);
    auto channel = lumora::chat::chat_stream_channel();
    auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    const auto start = now_ns();
    auto result = lumora::chat::send_message(std::move(config), {lumora::chat::chat_message_user("hola")}, "memory",
                                             client, hub.servers(), run::test_environment());
    const auto end = now_ns();
    benchmark::DoNotOptimize(result);
    return static_cast<double>(end - start) / 1e9;
}

// Per text delta: (run with N deltas − run with 1 delta) / (N − 1).
void BM_PerChunkOverhead(benchmark::State& state) {
    run::RecordingHub hub;
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const double base = run_seconds(1, hub);
        const double full = run_seconds(n, hub);
        state.SetIterationTime((full - base) / static_cast<double>(n - 1));
    }
    state.counters["chunks"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_FirstChunkOverhead)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_AgentAssembly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerChunkOverhead)->Arg(100000)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(5);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-chat-bench");
    // The program records its resources folder at start-up; so does the benchmark, so that a turn does not look
    // for it again.
    lumora::chat::record_resources_dir(lumora::chat::resources_dir());
    return run_registered_benchmarks(argc, argv);
}
