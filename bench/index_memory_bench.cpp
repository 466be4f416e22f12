// Memory of indexing with an encoder of the real model's shape (12 layers, hidden 384, 12 heads, FFN 1536; random
// weights, 8000-piece vocabulary), for each way of holding the encoder's working memory:
//  - peak resident memory of the process while a generated folder is indexed (discover, extract, store, chunk,
//    embed, write), next to the size of the model's weights (the file's size);
//  - resident memory once the model is loaded and idle, and again once indexing has ended;
//  - the speed of indexing relative to pure embedding of the very chunks it stored (the same pool, the same two
//    workers, documents gathered into calls of up to 32 chunks as the embedding step gathers them), alternating
//    index then pure, three times; the median ratio, and the two times of that same pair.
// Each choice runs in a child process of its own (this program with --child), so one choice's heap and arena
// cannot colour the next one's figures. The corpus, small because a 12-layer encoder is slow: Zipf-distributed
// made-up words, six notes of one or two chunks, a report of eight, and a book long enough to be cut at 30 chunks
// of 512 model tokens (the heaviest call an item makes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_data_dir.h"
#include "bench_pipeline.h"
#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/model_pool.h"
#include "made_up_words.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

fs::path model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "e5-small-shape";
}

// The memory choices measured; "before" is the encoder as it was: a session per instance, one run per 32 texts,
// the runtime's arena and memory pattern kept, the heap never trimmed. The program's choice is the defaults of
// ModelPoolOptions ("shared_budget2048_one_run_mapped"). "Mapped" has the C library map and unmap blocks of
// 128 KiB and more on their own rather than raise its threshold as blocks are freed.
struct Choice {
    const char* name;
    bool share_encoder;
    std::size_t tokens_per_run;
    embeddings::ArenaUse arena;
    bool memory_pattern;
    bool trim_heap;
    std::size_t concurrent_runs;  // 0: no limit
    bool map_large_blocks;
};
constexpr std::size_t unbounded = std::size_t{1} << 30;
constexpr Choice choices[] = {
    {"before", false, unbounded, embeddings::ArenaUse::Kept, true, false, 0, false},
    {"shared_budget2048_two_runs", true, 2048, embeddings::ArenaUse::None, false, true, 0, false},
    {"shared_budget1024_two_runs", true, 1024, embeddings::ArenaUse::None, false, true, 0, false},
    {"shared_budget2048_one_run", true, 2048, embeddings::ArenaUse::None, false, true, 1, false},
    {"shared_budget1024_one_run", true, 1024, embeddings::ArenaUse::None, false, true, 1, false},
    {"shared_budget2048_two_runs_mapped", true, 2048, embeddings::ArenaUse::None, false, true, 0, true},
    {"shared_budget2048_one_run_mapped", true, 2048, embeddings::ArenaUse::None, false, true, 1, true},
};

// kB fields of /proc/self/status, in MB.
double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::stod(line.substr(n + 1)) / 1024.0;
        }
    }
    return 0;
}
double rss_mb() { return status_mb("VmRSS"); }
double peak_mb() { return status_mb("VmHWM"); }
// Starts a new peak from the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void write_corpus(const fs::path& folder) {
    const auto words = made_up_words();
    std::mt19937 rng(11);
    // Zipf: the word of rank r with weight 1/r.
    std::vector<double> weights(words.size());
    for (std::size_t r = 0; r < words.size(); ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    auto document = [&](int word_count) {
        std::string text;
        for (int i = 0; i < word_count; ++i) {
            text += words[pick(rng)];
            text += (i % 17 == 16) ? ".\n" : " ";
        }
        return text;
    };
    auto write = [&](const std::string& name, int word_count) {
        const auto path = folder / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << document(word_count);
    };
    for (int i = 0; i < 6; ++i) write("notas/n" + std::to_string(i) + ".txt", 60 + (i * 67) % 340);
    write("informes/i0.txt", 1200);
    write("libros/l0.txt", 20000);
}

// The stored chunks gathered into the calls the embedding step makes: whole documents, up to 32 chunks a call.
std::vector<std::vector<embeddings::TextChunk>> stored_calls(store::DbPool& pool) {
    auto documents = bench_pipeline::stored_documents(pool);
    std::vector<std::vector<embeddings::TextChunk>> calls(1);
    for (auto& [id, document] : documents) {
        if (calls.back().size() + document.size() > embeddings::chunks_per_model_call) calls.emplace_back();
        calls.back().insert(calls.back().end(), document.begin(), document.end());
    }
    return calls;
}

// One choice, measured in this process; prints one line of figures.
int run_child(const Choice& choice) {
    BenchDataDir data("lumora-index-memory-bench-data");
    testing_support::TempDir dir("lumora-index-memory-bench");
    write_corpus(dir.path() / "corpus");
    const double start_mb = rss_mb();
    auto blocking = std::make_shared<core::BlockingPool>();
    core::TaskPool tasks(64);
    const auto cache = dir.path() / "data" / "fastembed_cache";
    fs::create_directories(cache);
    fs::copy(model_folder(), cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    embeddings::ModelPoolOptions options;
    options.share_encoder = choice.share_encoder;
    options.encoder.tokens_per_run = choice.tokens_per_run;
    options.encoder.memory = {choice.arena, choice.memory_pattern};
    options.encoder.trim_heap = choice.trim_heap;
    options.encoder.concurrent_runs = choice.concurrent_runs;
    options.encoder.map_large_blocks = choice.map_large_blocks;
    // Two instances, as the program runs at "normal" background priority.
    auto created = embeddings::ModelPool::create(dir.path() / "data", 2, blocking, options);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().chain().c_str());
        return 1;
    }
    std::shared_ptr<embeddings::EmbeddingsManager> manager(std::move(*created));
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    for (int i = 0; i < 3; ++i) {
        embeddings::TextChunk warm;
        warm.text = "Informe de calentamiento del modelo.";
        (void)generator->embed_batch({warm}, core::CancellationToken::never());
    }
    const double idle_mb = rss_mb();
    const double weights_mb = static_cast<double>(fs::file_size(model_folder() / "onnx" / "model.onnx")) / 1048576.0;

    int run = 0;
    std::vector<std::vector<embeddings::TextChunk>> calls;
    auto index_once = [&]() -> double {
        auto pool = bench_pipeline::open_database(dir.path() / ("index" + std::to_string(run++) + ".db"));
        auto indexing = bench_pipeline::make_pipeline(pool, generator, blocking, tasks, dir.path() / "corpus");
        const auto started = Clock::now();
        auto result = indexing.coordinator->coordinator_run(sync::IntegrationKind::Files);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!result || result->items_embedded != 8) return -1;
        if (calls.empty()) calls = stored_calls(*pool);
        return seconds;
    };
    // The same calls from two workers, as the embedding step's two workers send them.
    auto embed_once = [&]() -> double {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto started = Clock::now();
        auto worker = [&] {
            for (std::size_t i = next++; i < calls.size(); i = next++) {
                if (!generator->embed_batch(calls[i], core::CancellationToken::never())) failed = true;
            }
        };
        std::thread other(worker);
        worker();
        other.join();
        return failed ? -1 : std::chrono::duration<double>(Clock::now() - started).count();
    };

    // Three pairs: the pair of the median ratio gives the ratio and both times, so all three come from one pair.
    struct Pair {
        double indexed = 0;
        double pure = 0;
        double ratio() const { return indexed / pure; }
    };
    std::vector<Pair> pairs;
    double peak = 0, after_mb = 0;
    for (int pair = 0; pair < 3; ++pair) {
        reset_peak();
        const double indexed = index_once();
        peak = std::max(peak, peak_mb());
        after_mb = std::max(after_mb, rss_mb());
        const double pure = embed_once();
        if (indexed < 0 || pure <= 0) {
            std::fprintf(stderr, "indexing or embedding failed\n");
            return 1;
        }
        pairs.push_back({indexed, pure});
    }
    std::ranges::sort(pairs, {}, &Pair::ratio);
    const Pair& middle = pairs[pairs.size() / 2];
    std::size_t chunks = 0;
    for (const auto& call : calls) chunks += call.size();
    std::printf("FIGURES start_mb=%.1f idle_mb=%.1f peak_mb=%.1f after_mb=%.1f weights_mb=%.1f index_s=%.2f "
                "pure_s=%.2f ratio=%.3f chunks=%zu\n",
                start_mb, idle_mb, peak, after_mb, weights_mb, middle.indexed, middle.pure, middle.ratio(), chunks);
    return 0;
}

// The 1, 5 and 15 minute load averages of the machine.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

struct Measured {
    std::string name;
    std::map<std::string, double> figures;
    std::string load_before, load_after;
};
std::vector<Measured> measured;

void BM_IndexMemory(benchmark::State& state, const Choice& choice) {
    Measured m{choice.name, {}, load_average(), {}};
    auto& figures = m.figures;
    for (auto _ : state) {
        const std::string command = fs::read_symlink("/proc/self/exe").string() + " --child " + std::string(choice.name);
        std::FILE* child = ::popen(command.c_str(), "r");
        if (child == nullptr) {
            state.SkipWithError("the child could not be started");
            return;
        }
        char line[1024];
        while (std::fgets(line, sizeof line, child) != nullptr) {
            if (std::strncmp(line, "FIGURES ", 8) != 0) continue;
            for (char* field = std::strtok(line + 8, " \n"); field != nullptr; field = std::strtok(nullptr, " \n")) {
                if (char* eq = std::strchr(field, '='); eq != nullptr) {
                    *eq = '\0';
                    figures[field] = std::atof(eq + 1);
                }
            }
        }
        if (::pclose(child) != 0 || figures.empty()) {
            state.SkipWithError("the child failed");
            return;
        }
    }
    m.load_after = load_average();
    for (const auto& [name, value] : figures) state.counters[name] = value;
    state.counters["peak_over_weights_mb"] = figures["peak_mb"] - figures["weights_mb"];
    state.counters["after_over_idle_mb"] = figures["after_mb"] - figures["idle_mb"];
    measured.push_back(std::move(m));
}

// Each choice's figures beside the goals: peak resident size at most the weights plus 300 MB, resident size after
// indexing within 100 MB of idle, indexing at most 1.1 times as long as pure embedding. Sizes are MiB (the goals'
// MB converted), times seconds.
void print_against_goals() {
    constexpr double mb = 1e6 / 1048576.0;
    std::printf("\nIndexing memory against its goals (sizes in MiB; load average 1/5/15 min before and after)\n");
    for (const auto& m : measured) {
        auto f = [&](const char* name) { return m.figures.at(name); };
        const double peak_goal = f("weights_mb") + 300 * mb;
        const double after_over = f("after_mb") - f("idle_mb");
        auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        std::printf("%s  (load %s -> %s)\n", m.name.c_str(), m.load_before.c_str(), m.load_after.c_str());
        std::printf("  peak RSS        %7.1f   goal <= weights %.1f + 300 MB = %.1f   %s\n", f("peak_mb"),
                    f("weights_mb"), peak_goal, verdict(f("peak_mb") <= peak_goal));
        std::printf("  idle RSS        %7.1f   (model loaded, before indexing; %.1f at start)\n", f("idle_mb"),
                    f("start_mb"));
        std::printf("  after indexing  %7.1f   %+.1f over idle, goal <= 100 MB = %.1f   %s\n", f("after_mb"), after_over,
                    100 * mb, verdict(after_over <= 100 * mb));
        std::printf("  speed ratio     %7.3f   indexing %.2f s / pure embedding %.2f s of %.0f chunks, goal <= 1.1   %s\n",
                    f("ratio"), f("index_s"), f("pure_s"), f("chunks"), verdict(f("ratio") <= 1.1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        for (const auto& choice : choices) {
            if (choice.name == std::string_view(argv[2])) return run_child(choice);
        }
        return 2;
    }
    for (const auto& choice : choices) {
        benchmark::RegisterBenchmark((std::string("BM_IndexMemory/") + choice.name).c_str(), BM_IndexMemory, choice)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_against_goals();
    benchmark::Shutdown();
    return 0;
}
