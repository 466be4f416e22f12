// Streamed model answers: (1) parse + event conversion throughput over a recorded 5 MB answer replayed from
// memory, for the Chat Completions and the Anthropic event formats, next to a reference that only splits lines
// and parses each payload with nlohmann::json; (2) the latency added between the first body byte leaving a
// loopback peer and the first text event coming out of the client, next to a bare libcurl read of the same
// answer (the time the write callback first sees a byte).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/anthropic_stream.h"
#include "llm/azure_llm_client.h"
#include "llm/chat_completions_stream.h"
#include "llm/llm_test_support.h"

namespace {

using lumora::llm::testing::MemoryBody;

// A lower bound: both builders test the size before appending, so a stream overshoots by up to one
// event and then gets its closing events on top.
constexpr std::size_t stream_size = 5 * 1024 * 1024;
// These are pasted into JSON string literals without escaping, so an entry must already be valid
// JSON string content. "\\n" is a backslash and an n, which JSON reads as a newline; a real
// newline byte here would cut the data line in two.
const char* words[] = {"Hola", " mundo", ",", " la", " canción", " está", " en", " el", " índice", " 😀",
                       " según", " el", " documento", " [1]", ".", "\\n"};

// A Chat Completions answer: reasoning, then text deltas with a tool call streamed in fragments now and then.
const std::string& chat_stream() {
    // Built once, on the first call, which the benchmarks make before their timed loop. The
    // constant seed gives the same bytes in every run, so results can be compared.
    static const std::string stream = [] {
        std::string out;
        std::mt19937 random(42);
        // The head stops right after "delta": so that each branch below supplies one complete
        // object as its value; the shared tail then closes the choice, the array and the chunk.
        const std::string head = R"(data: {"id":"chatcmpl-9xYz","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o","choices":[{"index":0,"delta":)";
        for (std::size_t i = 0; out.size() < stream_size; ++i) {
            out += head;
            // Testing i < 200 first keeps i = 0 out of the tool call branch, so the first tool
            // call comes at i = 1000, then one in every thousand chunks.
            if (i < 200) out += R"({"reasoning_content":")" + std::string(words[random() % std::size(words)]) + "\"}";
            else if (i % 1000 == 0) out += R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"path\": \"C:/Docs/a.txt\"}"}}]})";
            else out += R"({"content":")" + std::string(words[random() % std::size(words)]) + "\"}";
            out += R"(,"finish_reason":null}]})";
            out += "\n\n";
        }
        out += R"(data: {"id":"x","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":20,"total_tokens":30}})";
        out += "\n\ndata: [DONE]\n\n";
        return out;
    }();
    return stream;
}

const std::string& anthropic_stream() {
    static const std::string stream = [] {
        std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10}}}\n\n";
        std::mt19937 random(42);
        while (out.size() < stream_size) {
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"";
            out += words[random() % std::size(words)];
            out += "\"}}\n\n";
        }
        out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":20}}\n\n";
        return out;
    }();
    return stream;
}

// Blocks as the network gives them: a fixed size, or (0) random sizes between 1 byte and 16 KiB.
std::vector<std::string> blocks_of(const std::string& input, std::size_t size) {
    // The seed is constant, so Arg(0) cuts a given input at the same places each time. Cuts ignore
    // content: they may fall inside a line or inside a multi-byte character such as the emoji,
    // which the consumer has to join again.
    std::vector<std::string> blocks;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(1, 16 * 1024);
    for (std::size_t done = 0; done < input.size();) {
        // The minimum trims the last block to what is left: 40000 bytes at size 16384 give 16384,
        // 16384 and 7232.
        const std::size_t length = std::min(size == 0 ? any(random) : size, input.size() - done);
        blocks.push_back(input.substr(done, length));
        done += length;
    }
    return blocks;
}

// StreamT must be constructible from a unique_ptr to a MemoryBody and offer next(token) with a
// two-level result. The loop ends when either level is empty, so a failure and the end of the
// answer both finish the pass.
template <class StreamT>
void run_conversion(benchmark::State& state, const std::string& input) {
    const auto blocks = blocks_of(input, static_cast<std::size_t>(state.range(0)));
    std::size_t events = 0;
    for (auto _ : state) {
        // A pass consumes its stream, so each iteration builds a new one; that construction is
        // part of the measured time, while cutting the blocks is not.
        StreamT stream(std::make_unique<MemoryBody>(blocks));
        while (true) {
            auto item = stream.next(core::CancellationToken::never());
            if (!item || !*item) break;
            ++events;
            benchmark::DoNotOptimize(&**item);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // events adds up over all iterations, and kIsRate divides the total by the measured time.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_ChatCompletionsEvents(benchmark::State& state) {
    run_conversion<lumora::llm::ChatCompletionsEventStream>(state, chat_stream());
}
void BM_AnthropicEvents(benchmark::State& state) {
    run_conversion<lumora::llm::AnthropicEventStream>(state, anthropic_stream());
}

// Reference: memchr line split + one nlohmann::json::parse per data line, no records, no events.
void BM_ReferenceSplitAndParse(benchmark::State& state) {
    // Same input as the Chat Completions benchmark, so that is the one to compare with. The
    // counter below counts parsed payloads here, not converted events.
    const std::string& input = chat_stream();
    const auto blocks = blocks_of(input, static_cast<std::size_t>(state.range(0)));
    std::size_t parsed = 0;
    for (auto _ : state) {
        std::string partial;
        for (const auto& block : blocks) {
            // partial carries an unfinished line over to the next block. With blocks `data: {"a"`
            // and `:1}\n`, the first finds no newline and erases nothing; the second finds it at
            // 13, parses the 7 bytes after the prefix, sets start to 14 and empties the buffer.
            partial += block;
            std::size_t start = 0;
            while (true) {
                const auto lf = partial.find('\n', start);
                if (lf == std::string::npos) break;
                // The view points into partial, so it must be used up before the next append or
                // erase.
                std::string_view line(partial.data() + start, lf - start);
                // Requiring the brace skips the blank separator lines and the [DONE] marker, which
                // is not a JSON object.
                if (line.starts_with("data: {")) {
                    auto value = nlohmann::json::parse(line.substr(6), nullptr, false);
                    benchmark::DoNotOptimize(value);
                    ++parsed;
                }
                start = lf + 1;
            }
            // Erasing once per block, not once per line, moves the remaining tail only one time.
            partial.erase(0, start);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ChatCompletionsEvents)->Arg(0)->Arg(1500)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnthropicEvents)->Arg(0)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceSplitAndParse)->Arg(0)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

// ---- First-byte latency through a loopback peer.

std::int64_t now_ns() {
    // The peer thread and the benchmark thread both read this monotonic clock, which is what
    // allows their times to be subtracted.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers each connection with an event-stream head, waits a little, notes the time and sends the first event,
// then the rest of a short answer, and closes.
class FirstBytePeer {
public:
    FirstBytePeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the kernel picks a free one and getsockname reads it back.
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns, even if accept has not been reached.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FirstBytePeer() {
        // The flag alone cannot wake a thread blocked in accept; on Linux the shutdown makes that
        // call fail, serve() returns on the negative descriptor and the join can finish.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Holds the time for the latest connection only, so read it before starting another request.
    std::int64_t first_byte_ns() const { return first_byte_ns_.load(); }

private:
    void serve() {
        const std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"Hola\"}}]}\n\n";
        const std::string rest = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // Without this, Nagle's algorithm could hold back the small first event until the head
            // is acknowledged, and that wait would count as client latency.
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
            read_request(c);
            // No length is announced, so the client learns that the body is over from the close at
            // the end of the loop.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
            (void)!::write(c, head.data(), head.size());
            // Gives the client time to take in the head first, so that handling it mostly stays
            // out of the measured interval.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Stamped before the write, so the client cannot see the event earlier than this time;
            // the cost of the write itself is included.
            first_byte_ns_ = now_ns();
            (void)!::write(c, first.data(), first.size());
            (void)!::write(c, rest.data(), rest.size());
            ::close(c);
        }
    }
    // Reads the whole request before the answer goes out, because closing a socket with unread
    // input can reset the connection and lose the answer. With the blank line found at 150 and a
    // length of 40, it returns once 150 + 4 + 40 = 194 bytes are in.
    static void read_request(int c) {
        std::string in;
        char buf[8192];
        // npos means the headers have not been examined yet; a request without a length header
        // then counts as having no body.
        std::size_t body_needed = std::string::npos;
        while (true) {
            const auto n = ::read(c, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (body_needed == std::string::npos) {
                body_needed = 0;
                auto at = in.find("Content-Length: ");
                if (at == std::string::npos) at = in.find("content-length: ");
                // 16 is the length of "Content-Length: " in either spelling; stoul stops at the
                // carriage return after the digits.
                if (at != std::string::npos) body_needed = std::stoul(in.substr(at + 16));
            }
            if (in.size() >= end + 4 + body_needed) return;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> first_byte_ns_{0};
    std::thread thread_;
};

void BM_FirstTextEventLatency(benchmark::State& state) {
    // Declared before the client, so it is destroyed after it.
    FirstBytePeer peer;
    lumora::llm::AzureLlmClient client(
        std::make_shared<const lumora::llm::ChatCompletionsApi>(peer.url("/v1"), lumora::llm::ChatAuth{}, std::nullopt),
        "m");
    lumora::llm::LlmRequest request;
    request.messages.push_back({"user", "hola"});
    for (auto _ : state) {
        auto stream = client.chat_stream(request, core::CancellationToken::never());
        if (!stream) {
            state.SkipWithError(stream.error().message().c_str());
            return;
        }
        auto first = (*stream)->next(core::CancellationToken::never());
        // Taken before the result is checked, so the checks add nothing to the latency.
        const auto arrived = now_ns();
        if (!first || !*first) {
            state.SkipWithError("no first event");
            return;
        }
        // Counts from the peer's stamp, which leaves connecting and sending the request out. The
        // framework wants seconds: 85000 ns becomes 0.000085 and is shown as 85 us.
        state.SetIterationTime(static_cast<double>(arrived - peer.first_byte_ns()) / 1e9);
        // Reads the answer to its end, outside the reported time, so the peer's remaining writes
        // still have a reader.
        while (true) {
            auto item = (*stream)->next(core::CancellationToken::never());
            if (!item || !*item) break;
        }
    }
}

// By default libcurl passes only body bytes here, not headers, so the first call marks the first
// event's arrival. Zero means not stamped yet, and later calls leave the value alone. Returning
// less than the full size would make libcurl abort the transfer.
std::size_t note_first_write(char*, std::size_t size, std::size_t count, void* user) {
    auto* first = static_cast<std::int64_t*>(user);
    if (*first == 0) *first = now_ns();
    return size * count;
}

void BM_BareCurlFirstByteLatency(benchmark::State& state) {
    FirstBytePeer peer;
    const std::string url = peer.url("/v1/chat/completions");
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hola"}],"stream":true})";
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        std::int64_t first = 0;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Setting this turns the request into a POST. libcurl keeps the pointer without copying,
        // so body has to outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, note_first_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &first);
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        state.SetIterationTime(static_cast<double>(first - peer.first_byte_ns()) / 1e9);
    }
}

// Manual time leaves out the peer's 2 ms pause, so a count chosen from the reported microseconds
// would run for very long. Fixing it at 300 keeps the pauses to about 0.6 s per benchmark.
BENCHMARK(BM_FirstTextEventLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_BareCurlFirstByteLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
