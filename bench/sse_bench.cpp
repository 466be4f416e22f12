// Throughput of the server-sent-event parser on a 10 MB stream shaped like a streamed chat answer, fed in the
// chunk sizes a network read produces. Reference point: a bare memchr line splitter over the same chunks, which
// bounds what any parser that looks at every byte can do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/http/sse_parser.h"

namespace {

constexpr std::size_t stream_size = 10 * 1024 * 1024;

// Chat-completion chunks with short deltas, some of them non-ASCII, a keep-alive comment now and then, and the
// closing marker.
const std::string& recorded_stream() {
    static const std::string stream = [] {
        const char* words[] = {"Hola", " mundo", ",", " la", " canción", " está", " en", " el", " índice", " 😀",
                               " según", " el", " documento", " [1]", ".", "\\n"};
        std::string out;
        out.reserve(stream_size + 512);
        std::mt19937 random(42);
        for (std::size_t i = 0; out.size() < stream_size; ++i) {
            if (i % 500 == 0) out += ": keep-alive\n\n";
            out += R"(data: {"id":"chatcmpl-9xYz","object":"chat.completion.chunk","created":1718000000,)"
                   R"("model":"gpt-4o","choices":[{"index":0,"delta":{"content":")";
            out += words[random() % std::size(words)];
            out += R"("},"finish_reason":null}]})";
            out += "\n\n";
        }
        out += "data: [DONE]\n\n";
        return out;
    }();
    return stream;
}

// Chunk lengths: a fixed size, or (size 0) random sizes between 1 byte and 16 KiB like curl's write callbacks.
std::vector<std::size_t> chunk_lengths(std::size_t total, std::size_t size) {
    std::vector<std::size_t> lengths;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(1, 16 * 1024);
    for (std::size_t done = 0; done < total;) {
        std::size_t length = std::min(size == 0 ? any(random) : size, total - done);
        lengths.push_back(length);
        done += length;
    }
    return lengths;
}

void BM_SseParser(benchmark::State& state) {
    const std::string& input = recorded_stream();
    auto lengths = chunk_lengths(input.size(), static_cast<std::size_t>(state.range(0)));
    std::size_t events = 0;
    std::vector<core::http::SseEvent> out;
    out.reserve(1024);
    for (auto _ : state) {
        core::http::SseParser parser;
        std::size_t offset = 0;
        for (std::size_t length : lengths) {
            parser.feed(std::string_view(input).substr(offset, length), out);
            offset += length;
            events += out.size();
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
}

void BM_LineSplitReference(benchmark::State& state) {
    const std::string& input = recorded_stream();
    auto lengths = chunk_lengths(input.size(), static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string partial;
        std::size_t lines = 0;
        std::size_t offset = 0;
        for (std::size_t length : lengths) {
            const char* p = input.data() + offset;
            const char* end = p + length;
            offset += length;
            while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
                if (!partial.empty()) partial.clear();
                ++lines;
                p = lf + 1;
            }
            partial.append(p, end);
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// 0 = random sizes up to 16 KiB; the others are fixed sizes from one small event per read to full socket buffers.
BENCHMARK(BM_SseParser)->Arg(0)->Arg(128)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSplitReference)->Arg(0)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
