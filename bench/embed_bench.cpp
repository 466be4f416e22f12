// Benchmarks of local embedding and hybrid search, each next to its raw baseline in the same run:
//  - encoder throughput (sequences/s, batch 32, 128 and 256 tokens) through the model pool (tokenizer, blocking
//    pool, pooling, normalisation) and through ONNX Runtime's C API alone on the same id tensors, alternating, on
//    a generated encoder of E5-small's shape (12 layers, hidden 384, 12 heads, FFN 1536; random weights,
//    8000-piece vocabulary), the median ratio of seven pairs;
//  - the XLM-R tokenizer on one core (tokens/s) with a generated vocabulary of 250,000 pieces, the real one's size;
//  - hybrid search (no re-ranking; a fixed query vector) at 100k chunks next to the raw FTS5 and raw vec0 queries
//    it is made of (p50);
//  - the peak resident memory of making a session of an encoder of the hub's size (470 MB of weights in the graph
//    file: 12 layers and a 250,000-piece vocabulary, generated once into <temp>/lumora-embed-bench/), through the
//    model pool's loader and through the runtime handed the mapped graph file as it is, each in a fresh process,
//    alternating;
//  - a search by meaning, its query embedded by that encoder, idle and while two workers index files (p50/p95,
//    where its time goes, indexing files/s), beside the goal, beside the same encoder with its runs never cut
//    for a query (runs of 2048 tokens, with its threads asleep and spinning while they wait; runs of 512), and
//    beside the same query sent down the batches' road;
//  - indexing speed by the tokens a run holds (512, 1024, 2048 never cut; the program's 2048 that a query may cut),
//    alternating.
// The model folder is generated at build time (make_model_files.py); the 100k-chunk database once into
// <temp>/lumora-embed-bench/ and reused.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cmath>
#include <random>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "embeddings/onnx_session.h"

#include "made_up_words.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/model_pool.h"
#include "embeddings/xlmr_tokenizer.h"
#include "search/hybrid_search.h"
#include "store/fts_query.h"
#include "store/init_database.h"
#include "store/sqlite_vec.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

fs::path model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "e5-small-shape";
}

// A tokenizer with a vocabulary of the real one's size (250,000 generated pieces), generated at build time.
fs::path tokenizer_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "xlmr-250k-vocab";
}

// "Hola" is one piece ("▁Hola", id 5) of the generated vocabulary, so n-2 of them make exactly n ids with <s> </s>.
std::string text_of_tokens(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i + 2 < n; ++i) text += i == 0 ? "Hola" : " Hola";
    return text;
}

int cores() { return static_cast<int>(std::max(1U, std::thread::hardware_concurrency())); }

std::shared_ptr<embeddings::ModelPool> encoder_pool() {
    static auto pool = [] {
        const auto data = fs::temp_directory_path() / "lumora-embed-bench-data";
        fs::create_directories(data / "fastembed_cache");
        fs::copy(model_folder(), data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        auto created = embeddings::ModelPool::create(data, 1, std::make_shared<core::BlockingPool>());
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().chain().c_str());
            std::abort();
        }
        return std::shared_ptr<embeddings::ModelPool>(std::move(*created));
    }();
    return pool;
}

// The same encoder through ONNX Runtime's C API alone, fed batches of `seq` ids ("Hola" between <s> and </s>).
class RawOrtEncoder {
public:
    RawOrtEncoder(std::int64_t batch, std::int64_t seq) : api_(OrtGetApiBase()->GetApi(ORT_API_VERSION)) {
        static OrtEnv* env = nullptr;
        if (env == nullptr) api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env);
        api_->CreateSessionOptions(&options_);
        api_->SetIntraOpNumThreads(options_, cores());
        api_->SetInterOpNumThreads(options_, 1);
        api_->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL);
        if (auto* status = api_->CreateSession(env, (model_folder() / "onnx" / "model.onnx").c_str(), options_,
                                               &session_)) {
            error_ = api_->GetErrorMessage(status);
            api_->ReleaseStatus(status);
            return;
        }
        api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_);
        ids_.assign(batch * seq, 5);
        mask_.assign(batch * seq, 1);
        types_.assign(batch * seq, 0);
        for (std::int64_t b = 0; b < batch; ++b) {
            ids_[b * seq] = 0;
            ids_[b * seq + seq - 1] = 2;
        }
        const std::int64_t shape[2] = {batch, seq};
        std::vector<std::int64_t>* data[3] = {&ids_, &mask_, &types_};
        for (int i = 0; i < 3; ++i) {
            api_->CreateTensorWithDataAsOrtValue(memory_, data[i]->data(), data[i]->size() * 8, shape, 2,
                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs_[i]);
        }
    }
    ~RawOrtEncoder() {
        for (auto* v : inputs_)
            if (v != nullptr) api_->ReleaseValue(v);
        if (memory_ != nullptr) api_->ReleaseMemoryInfo(memory_);
        if (session_ != nullptr) api_->ReleaseSession(session_);
        if (options_ != nullptr) api_->ReleaseSessionOptions(options_);
    }
    RawOrtEncoder(const RawOrtEncoder&) = delete;
    RawOrtEncoder& operator=(const RawOrtEncoder&) = delete;

    const std::string& error() const { return error_; }
    bool run() {
        const char* input_names[3] = {"input_ids", "attention_mask", "token_type_ids"};
        const char* output_name = "last_hidden_state";
        OrtValue* output = nullptr;
        if (auto* status = api_->Run(session_, nullptr, input_names, inputs_, 3, &output_name, 1, &output)) {
            api_->ReleaseStatus(status);
            return false;
        }
        api_->ReleaseValue(output);
        return true;
    }

private:
    const OrtApi* api_;
    OrtSessionOptions* options_ = nullptr;
    OrtSession* session_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
    std::vector<std::int64_t> ids_, mask_, types_;
    OrtValue* inputs_[3] = {};
    std::string error_;
};

double median(std::vector<double> samples);

// Encoder throughput through the model pool (subject) and through ONNX Runtime alone (reference), alternating
// in pairs of equal batch counts so that a change of the machine's load moves both alike. Figures: the median
// of the pairs' ratios (pool time over raw time; 1.0 is no overhead) and the median rates.
void BM_EncoderPoolVsRawOrt(benchmark::State& state) {
    constexpr int kPairs = 7;
    constexpr int kBatchesPerSide = 1;
    constexpr std::int64_t kBatch = 32;
    const auto tokens = static_cast<std::size_t>(state.range(0));
    auto pool = encoder_pool();
    RawOrtEncoder raw(kBatch, static_cast<std::int64_t>(tokens));
    if (!raw.error().empty()) {
        state.SkipWithError(raw.error().c_str());
        return;
    }
    const std::vector<std::string> texts(kBatch, text_of_tokens(tokens));
    auto pool_side = [&]() -> double {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatchesPerSide; ++i) {
            auto vectors = pool->embed_texts(texts, nullptr);
            if (!vectors || vectors->size() != kBatch) return -1;
            benchmark::DoNotOptimize(vectors);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto raw_side = [&]() -> double {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatchesPerSide; ++i)
            if (!raw.run()) return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // One unmeasured pair: first-run allocation and graph optimisation count in neither figure.
    if (pool_side() < 0 || raw_side() < 0) {
        state.SkipWithError("embedding failed");
        return;
    }
    std::vector<double> ratios, pool_rates, raw_rates;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            // The order within a pair alternates too, so neither side always runs on a warmer cache.
            double pool_s = 0, raw_s = 0;
            if (pair % 2 == 0) {
                pool_s = pool_side();
                raw_s = raw_side();
            } else {
                raw_s = raw_side();
                pool_s = pool_side();
            }
            if (pool_s <= 0 || raw_s <= 0) {
                state.SkipWithError("embedding failed");
                return;
            }
            ratios.push_back(pool_s / raw_s);
            pool_rates.push_back(kBatchesPerSide * kBatch / pool_s);
            raw_rates.push_back(kBatchesPerSide * kBatch / raw_s);
        }
    }
    auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["pool_seq_per_s"] = median(pool_rates);
    state.counters["raw_seq_per_s"] = median(raw_rates);
    state.counters["pool_over_raw"] = median(ratios);
    state.counters["ratio_min"] = *lowest;
    state.counters["ratio_max"] = *highest;
}

void BM_XlmrTokenizer(benchmark::State& state) {
    static auto tokenizer = embeddings::XlmrTokenizer::load(tokenizer_folder() / "tokenizer.json").value();
    std::mt19937 rng(3);
    const char* syllables[] = {"ra", "mo", "ven", "tas", "in", "for", "me", "pre", "su", "pues", "to", "cla",
                               "se", "re", "u", "nion", "pa", "dres", "cur", "so", "plan", "es", "co", "lar"};
    std::string text;
    for (int w = 0; w < 400; ++w) {
        for (int s = 0; s < 3; ++s) text += syllables[rng() % 24];
        text += w % 12 == 11 ? ". " : " ";
    }
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto ids = tokenizer->encode(text, 1 << 20);
        tokens += ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.counters["tokens_per_s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

// --- hybrid search at 100k chunks --------------------------------------------------------------------------

constexpr std::size_t chunk_count = 100'000;

std::vector<float> unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(384);
    for (auto& x : v) x = normal(rng);
    return embeddings::l2_normalize(v);
}

fs::path bench_db_file() { return fs::temp_directory_path() / "lumora-embed-bench" / "chunks-100k.db"; }

std::shared_ptr<store::DbPool> bench_database() {
    static std::shared_ptr<store::DbPool> pool = [] {
        fs::create_directories(bench_db_file().parent_path());
        store::DbPoolOptions options;
        options.database_file = bench_db_file();
        auto db = store::init_database(options).value();
        auto c = db->acquire().value();
        if (static_cast<std::size_t>(c->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value()) != chunk_count) {
            std::fprintf(stderr, "generating %zu chunks into %s …\n", chunk_count, bench_db_file().c_str());
            c->execute("DELETE FROM unified_embeddings").value();
            c->execute("DELETE FROM unified_vec_embeddings").value();
            c->execute("DELETE FROM unified_chunks_fts").value();
            std::mt19937 rng(42);
            std::geometric_distribution<int> skew(0.01);
            const auto words = made_up_words();
            const char* types[] = {"LocalFile", "Email", "TeamsMessage", "OneNotePage", "OneDriveFile"};
            for (std::size_t first = 0; first < chunk_count; first += 1000) {
                auto tx = c->begin_immediate().value();
                for (std::size_t i = first; i < first + 1000; ++i) {
                    std::string text;
                    for (int w = 0; w < 60; ++w) text += (w ? " " : "") + words[std::size_t(skew(rng)) % words.size()];
                    const auto v = unit_vector(rng);
                    const auto blob = store::vector_to_blob(v);
                    const std::string content = "item-" + std::to_string(i / 5);
                    const char* type = types[(i / 5) % 5];
                    auto row = c->execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, "
                                          "chunk_index, chunk_text, start_token, end_token, vector) VALUES "
                                          "(?, ?, ?, ?, ?, 0, 60, ?)",
                                          {content, type, std::int64_t(i / 5), std::int64_t(i % 5), text, blob})
                                   .value();
                    c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES "
                               "(?, ?, ?)",
                               {row.last_insert_rowid, blob, type})
                        .value();
                    c->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                               "(?, ?, ?, ?)",
                               {row.last_insert_rowid, text, content, type})
                        .value();
                }
                tx.commit().value();
            }
            // The sign index as the writers keep it (bulk, as its migration builds it).
            auto tx = c->begin_immediate().value();
            store::rebuild_vector_signs(*c).value();
            tx.commit().value();
        }
        return db;
    }();
    return pool;
}

// A generator that hands back precomputed query vectors: the query's embedding is not part of this figure.
class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    FixedGenerator() {
        std::mt19937 rng(99);
        for (int i = 0; i < 64; ++i) vectors.push_back(unit_vector(rng));
    }
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return core::fail("unused"); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return vectors[next++ % 64]; }
    std::uint64_t dimension() const override { return 384; }
    std::vector<embeddings::Vector> vectors;
    std::atomic<std::size_t> next{0};
};

std::vector<std::string> queries() {
    const auto words = made_up_words();
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i) out.push_back(words[std::size_t(i * 7) % 200] + " " + words[std::size_t(i * 13) % 400]);
    return out;
}

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

void BM_HybridSearch_vs_RawFtsAndVec0(benchmark::State& state) {
    auto pool = bench_database();
    auto generator = std::make_shared<FixedGenerator>();
    search::HybridSearch service(pool, std::make_shared<store::UnifiedStore>(pool), generator, nullptr);
    sqlite3* db = nullptr;
    sqlite3_open_v2(bench_db_file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    store::load_sqlite_vec(db, store::default_vec0_path().value()).value();
    const std::string fts_sql =
        "SELECT e.content_id, e.source_type, e.local_id, e.chunk_text, e.section_title, e.page_number, "
        "bm25(unified_chunks_fts) as score FROM unified_chunks_fts f JOIN unified_embeddings e ON f.rowid = e.id "
        "WHERE unified_chunks_fts MATCH ? ORDER BY score LIMIT ?";
    const std::string knn_sql =
        "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_text, v.distance FROM unified_vec_embeddings v "
        "JOIN unified_embeddings e ON v.embedding_id = e.id WHERE v.embedding MATCH ? AND k = ? ORDER BY v.distance";
    sqlite3_stmt* fts = nullptr;
    sqlite3_stmt* knn = nullptr;
    sqlite3_prepare_v2(db, fts_sql.c_str(), -1, &fts, nullptr);
    sqlite3_prepare_v2(db, knn_sql.c_str(), -1, &knn, nullptr);
    const auto texts = queries();
    const std::int64_t limit = 10;
    std::vector<double> hybrid_us, fts_us, knn_us;
    std::size_t q = 0;
    auto drain = [](sqlite3_stmt* stmt) {
        while (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, 3));
        sqlite3_reset(stmt);
    };
    for (auto _ : state) {
        const auto& text = texts[q % texts.size()];
        const auto& vector = generator->vectors[q % 64];
        ++q;
        auto t0 = std::chrono::steady_clock::now();
        const std::string expression = store::build_fts_or_query(text);
        sqlite3_bind_text(fts, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(fts, 2, limit * 2);
        drain(fts);
        auto t1 = std::chrono::steady_clock::now();
        sqlite3_bind_blob(knn, 1, vector.data(), 384 * 4, SQLITE_STATIC);
        sqlite3_bind_int64(knn, 2, std::int64_t(store::UnifiedStore::neighbour_count(limit * 2, false, true)));
        drain(knn);
        auto t2 = std::chrono::steady_clock::now();
        generator->next = q - 1;  // the service gets the same vector
        auto outcome = service.search(text, std::nullopt, limit);
        auto t3 = std::chrono::steady_clock::now();
        if (!outcome) state.SkipWithError("search failed");
        fts_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        knn_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        hybrid_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    const double fts_p50 = median(fts_us), knn_p50 = median(knn_us), hybrid_p50 = median(hybrid_us);
    state.counters["raw_fts_p50_us"] = fts_p50;
    state.counters["raw_vec0_p50_us"] = knn_p50;
    state.counters["hybrid_p50_us"] = hybrid_p50;
    state.counters["hybrid_over_sum"] = hybrid_p50 / std::max(1.0, fts_p50 + knn_p50);
    sqlite3_finalize(fts);
    sqlite3_finalize(knn);
    sqlite3_close_v2(db);
}

// The query road of a generator, timed: when the query's embedding was asked for and came back, and when its
// encoder run asked for its turn, got it and ended (on the thread that embeds it, where the turn is taken).
class TimedQueryGenerator final : public embeddings::EmbeddingGenerator {
public:
    using Clock = std::chrono::steady_clock;
    struct Times {
        Clock::time_point called, returned;
        embeddings::EncoderRuns::TurnTimes turn;
    };
    explicit TimedQueryGenerator(std::shared_ptr<embeddings::EmbeddingGenerator> inner) : inner_(std::move(inner)) {}
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                     const core::CancellationToken& token) override {
        return inner_->embed_batch(chunks, token);
    }
    core::Result<embeddings::Vector> embed(std::string_view text) override { return inner_->embed(text); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view query) override {
        Times times;
        times.called = Clock::now();
        auto vector = inner_->embed_cancellable(query);
        times.returned = Clock::now();
        times.turn = embeddings::EncoderRuns::last_turn_on_this_thread();
        std::lock_guard lock(mutex_);
        last_ = times;
        return vector;
    }
    std::uint64_t dimension() const override { return inner_->dimension(); }
    Times last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::shared_ptr<embeddings::EmbeddingGenerator> inner_;
    std::mutex mutex_;
    Times last_;
};

// A search by meaning (HybridSearch::search over the 100k chunks, its query embedded by the 12-layer encoder)
// idle and while a folder is indexed: two workers, as the program's two pool instances, each embedding 30-chunk
// files of about 450 tokens a chunk through the generator, one encoder run at a time. Goal: p95 while indexing at
// most idle p95 + one encoder run (measured idle: as many chunks of 450 tokens as one run holds; and under the
// indexing load: busy time over the runs done). Each query's time is split into its wait for its encoder run, the
// run itself and the rest (tokenizing, the database searches, merging), and indexing throughput is measured with
// no queries.
// Subject: the encoder as the program loads it (runs of up to 2048 tokens, four such chunks, cut short when a
// query asks for the encoder). References in the same run: the same runs never cut (the program's before), the
// same with its threads spinning while they wait for work (the runtime's default, the program's before that),
// runs of 512 tokens never cut (one chunk a run: shorter waits, slower indexing), and, with the subject, the
// query's text sent down the batches' road (embed_texts: rotating instances, the blocking pool's queue, a
// background run), the road queries took before.
struct MeaningSearchFigures {
    double one_run = 0, run_while_indexing = 0, files_per_s = 0;
    std::vector<double> idle, busy, old_road;
    struct Breakdown {
        std::vector<double> wait, run, rest, after_vector;
    } idle_parts, busy_parts;
    std::size_t files = 0;
};

double percentile(std::vector<double> v, double share) {
    if (v.empty()) return 0.0;
    std::ranges::sort(v);
    return v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(share * double(v.size()))) - 1)];
}

std::string load_average() {
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    loadavg >> load;
    return load;
}

core::Result<MeaningSearchFigures> measure_meaning_search(const embeddings::ModelPoolOptions& options,
                                                         bool with_old_road) {
    const auto data = fs::temp_directory_path() / "lumora-embed-bench-data";
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model_folder(), data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::shared_ptr<embeddings::ModelPool> pool(TRY(embeddings::ModelPool::create(data, 2, std::make_shared<core::BlockingPool>(), options)));
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(pool, embeddings::EmbeddingConfig{});
    auto timed = std::make_shared<TimedQueryGenerator>(generator);
    auto db = bench_database();
    search::HybridSearch service(db, std::make_shared<store::UnifiedStore>(db), timed, nullptr);
    const auto texts = queries();
    const std::string chunk_text = text_of_tokens(450);
    using Clock = std::chrono::steady_clock;
    auto between = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    auto ms = [&](auto from) { return between(from, Clock::now()); };
    MeaningSearchFigures figures;
    // One encoder run: as many chunks of 450 tokens as fit one run's tokens (four of 2048, one of 512).
    const std::size_t chunks_per_run = std::max<std::size_t>(1, options.encoder.tokens_per_run / 450);
    const double runs_per_file = std::ceil(30.0 / double(chunks_per_run));
    std::vector<double> run_ms;
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        TRY(pool->embed_texts(std::vector<std::string>(chunks_per_run, chunk_text), nullptr));
        run_ms.push_back(ms(t));
    }
    figures.one_run = median(run_ms);
    auto measure = [&](std::size_t count, std::vector<double>& subject, std::vector<double>* reference,
                       MeaningSearchFigures::Breakdown& parts) -> core::Result<void> {
        for (std::size_t q = 0; q < count; ++q) {
            const auto& text = texts[q % texts.size()];
            auto t = Clock::now();
            TRY(service.search(text, std::nullopt, 10));
            const auto finished = Clock::now();
            subject.push_back(between(t, finished));
            const auto times = timed->last();
            const double wait = between(times.turn.asked, times.turn.granted);
            const double run = between(times.turn.granted, times.turn.ended);
            parts.wait.push_back(wait);
            parts.run.push_back(run);
            parts.rest.push_back(subject.back() - wait - run);
            parts.after_vector.push_back(between(times.returned, finished));
            // The reference waits for seconds: every fourth query is enough to show it.
            if (reference != nullptr && q % 4 == 0) {
                t = Clock::now();
                TRY(pool->embed_texts({"query: " + text}, nullptr));
                reference->push_back(ms(t));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    };
    TRY(measure(40, figures.idle, nullptr, figures.idle_parts));
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> files = 0;
    std::vector<std::thread> workers;
    std::vector<embeddings::TextChunk> file;
    for (std::uint64_t i = 0; i < 30; ++i) file.push_back(embeddings::TextChunk{chunk_text, {}, {}, i, 0, 450});
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            core::CancellationToken token;
            while (!stop) {
                if (generator->embed_batch(file, token)) ++files;
            }
        });
    }
    auto indexed = [&]() -> core::Result<void> {
        while (files == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The encoder is never idle meanwhile, so the busy time over the runs done gives one run's time under the
        // same load as the queries (a file is `runs_per_file` runs).
        const std::size_t files_before = files;
        const auto busy_started = Clock::now();
        TRY(measure(40, figures.busy, with_old_road ? &figures.old_road : nullptr, figures.busy_parts));
        const double busy_ms = ms(busy_started);
        const std::size_t files_during = files - files_before;
        figures.run_while_indexing = files_during > 0 ? busy_ms / (runs_per_file * double(files_during)) : 0.0;
        // Indexing throughput with no queries: the time the next few files take, from the end of one.
        constexpr std::size_t kQuietFiles = 6;
        const std::size_t quiet_from = files + 1;
        while (files < quiet_from) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto quiet_started = Clock::now();
        while (files < quiet_from + kQuietFiles) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        figures.files_per_s = double(kQuietFiles) / (ms(quiet_started) / 1000.0);
        return {};
    };
    auto outcome = indexed();
    stop = true;
    for (auto& worker : workers) worker.join();
    figures.files = files;
    TRY(std::move(outcome));
    return figures;
}

void BM_MeaningSearchWhileIndexing(benchmark::State& state) {
    embeddings::ModelPoolOptions uncut;
    uncut.encoder.cut_for_queries = false;
    embeddings::ModelPoolOptions short_runs = uncut;
    short_runs.encoder.tokens_per_run = 512;
    embeddings::ModelPoolOptions spinning = uncut;
    spinning.encoder.spin_waiting_threads = true;
    const embeddings::ModelPoolOptions program;
    for (auto _ : state) {
        const std::string load_before = load_average();
        auto oldest = measure_meaning_search(spinning, false);
        auto before = oldest ? measure_meaning_search(uncut, false) : std::move(oldest);
        auto split = before ? measure_meaning_search(short_runs, false) : std::move(before);
        auto now = split ? measure_meaning_search(program, true) : std::move(split);
        if (!oldest || !before || !split || !now) {
            state.SkipWithError((!oldest ? oldest : !before ? before : !split ? split : now).error().chain().c_str());
            return;
        }
        auto print = [](const char* name, const MeaningSearchFigures& f) {
            const double idle_p95 = percentile(f.idle, 0.95);
            std::printf("%s: one encoder run %.0f ms idle, %.0f ms while indexing (busy time / runs done)\n"
                        "  idle            p50 %6.0f ms  p95 %6.0f ms\n"
                        "  while indexing  p50 %6.0f ms  p95 %6.0f ms  goal p95 <= %.0f ms (idle p95 + one idle "
                        "run)\n",
                        name, f.one_run, f.run_while_indexing, percentile(f.idle, 0.5), idle_p95,
                        percentile(f.busy, 0.5), percentile(f.busy, 0.95), idle_p95 + f.one_run);
            auto parts = [](const char* phase, const MeaningSearchFigures::Breakdown& b) {
                std::printf("  %-15s wait p50 %4.0f p95 %4.0f | own run p50 %4.0f p95 %4.0f | rest p50 %4.0f p95 %4.0f "
                            "(after its vector p50 %4.0f p95 %4.0f) ms\n",
                            phase, percentile(b.wait, 0.5), percentile(b.wait, 0.95), percentile(b.run, 0.5),
                            percentile(b.run, 0.95), percentile(b.rest, 0.5), percentile(b.rest, 0.95),
                            percentile(b.after_vector, 0.5), percentile(b.after_vector, 0.95));
            };
            parts("idle", f.idle_parts);
            parts("while indexing", f.busy_parts);
            std::printf("  indexing with no queries: %.3f files/s (%zu files embedded in all)\n", f.files_per_s, f.files);
        };
        std::printf("search by meaning, 100k chunks, 12-layer encoder (%d cores, load %s before)\n", cores(),
                    load_before.c_str());
        print("reference, runs of 2048 tokens never cut, the encoder's threads spinning while they wait", *oldest);
        print("reference, runs of 2048 tokens never cut", *before);
        print("reference, runs of 512 tokens never cut", *split);
        print("subject, the program's encoder (runs of 2048 tokens, cut short for a query)", *now);
        std::printf("  reference, the query's embedding alone down the batches' road: p50 %6.0f ms  p95 %6.0f ms\n"
                    "  load at the end %s\n",
                    percentile(now->old_road, 0.5), percentile(now->old_road, 0.95), load_average().c_str());
        std::fflush(stdout);
        state.counters["idle_p95_ms"] = percentile(now->idle, 0.95);
        state.counters["indexing_p95_ms"] = percentile(now->busy, 0.95);
        state.counters["goal_ms"] = percentile(now->idle, 0.95) + now->one_run;
        state.counters["files_per_s"] = now->files_per_s;
        state.counters["uncut_indexing_p95_ms"] = percentile(before->busy, 0.95);
        state.counters["uncut_files_per_s"] = before->files_per_s;
        state.counters["short_runs_indexing_p95_ms"] = percentile(split->busy, 0.95);
        state.counters["short_runs_files_per_s"] = split->files_per_s;
        state.counters["spinning_indexing_p95_ms"] = percentile(oldest->busy, 0.95);
        state.counters["spinning_files_per_s"] = oldest->files_per_s;
    }
}

// Indexing speed by the tokens a run holds: one 30-chunk file of about 450 tokens a chunk embedded through the
// generator by encoders whose runs hold 512 (one such chunk a run), 1024 and 2048 tokens, never cut, and by the
// program's encoder (2048, runs that a query may cut; no query comes), one file each in turn (the order
// rotating), seven rounds; the median seconds a file of each, and each one's median ratio to uncut 2048.
void BM_IndexingSpeedByRunTokens(benchmark::State& state) {
    constexpr std::size_t budgets[] = {512, 1024, 2048, 2048};
    constexpr std::size_t kSides = std::size(budgets);
    constexpr std::size_t kUncut2048 = 2;  // the last side is the program's
    constexpr int kRounds = 7;
    const auto data = fs::temp_directory_path() / "lumora-embed-bench-data";
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model_folder(), data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::vector<std::shared_ptr<embeddings::FastEmbedGenerator>> generators;
    for (std::size_t side = 0; side < kSides; ++side) {
        embeddings::ModelPoolOptions options;
        options.encoder.tokens_per_run = budgets[side];
        options.encoder.cut_for_queries = side + 1 == kSides;
        auto created = embeddings::ModelPool::create(data, 1, std::make_shared<core::BlockingPool>(), options);
        if (!created) {
            state.SkipWithError(created.error().chain().c_str());
            return;
        }
        generators.push_back(std::make_shared<embeddings::FastEmbedGenerator>(
            std::shared_ptr<embeddings::ModelPool>(std::move(*created)), embeddings::EmbeddingConfig{}));
    }
    std::vector<embeddings::TextChunk> file;
    for (std::uint64_t i = 0; i < 30; ++i) file.push_back(embeddings::TextChunk{text_of_tokens(450), {}, {}, i, 0, 450});
    core::CancellationToken token;
    for (auto& generator : generators) (void)generator->embed_batch({file.front()}, token);  // first-run set-up
    std::vector<std::vector<double>> seconds(kSides), ratios(kSides);
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> took(kSides);
            for (std::size_t i = 0; i < kSides; ++i) {
                const std::size_t side = (i + static_cast<std::size_t>(round)) % kSides;
                const auto start = std::chrono::steady_clock::now();
                if (!generators[side]->embed_batch(file, token)) {
                    state.SkipWithError("embedding failed");
                    return;
                }
                took[side] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            for (std::size_t side = 0; side < kSides; ++side) {
                seconds[side].push_back(took[side]);
                ratios[side].push_back(took[side] / took[kUncut2048]);
            }
        }
    }
    std::printf("indexing speed by run tokens (30 chunks of 450 tokens a file, load %s at the end):\n",
                load_average().c_str());
    for (std::size_t side = 0; side < kSides; ++side) {
        const bool program = side + 1 == kSides;
        std::printf("  runs of %4zu tokens%s: %.2f s a file (median), %.3f x the time of uncut runs of 2048 (median "
                    "ratio)\n",
                    budgets[side], program ? ", the program's (may be cut)" : ", never cut", median(seconds[side]),
                    median(ratios[side]));
        const std::string name = program ? "program" : std::to_string(budgets[side]);
        state.counters["s_per_file_" + name] = median(seconds[side]);
        state.counters["ratio_" + name + "_to_2048"] = median(ratios[side]);
    }
}

// ---- peak memory of a session's making ----

constexpr const char* kLoadChildVariable = "LUMORA_EMBED_BENCH_LOAD";

// The encoder of the hub's size, generated once (it takes minutes) and kept between runs.
fs::path hub_sized_model() {
    const auto folder = fs::temp_directory_path() / "lumora-embed-bench" / "hub-sized-model";
    const auto graph = folder / "onnx" / "model.onnx";
    if (fs::exists(graph)) return graph;
    const auto partial = folder.string() + ".partial";
    fs::remove_all(partial);
    const std::string command = "/usr/bin/python3 '" + std::string(LUMORA_SOURCE_DIR) +
                                "/tests/embeddings/make_model_files.py' '" + partial +
                                "' --layers 12 --vocab 250000 --seed 7 > /dev/null";
    if (std::system(command.c_str()) != 0) return {};
    fs::rename(partial, folder);
    return graph;
}

long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// In the child process: makes one session of `graph` the way `how` names and prints the peak resident memory.
int load_child(const std::string& how, const fs::path& graph) {
    if (how == "loader") {
        auto session = embeddings::OnnxSession::load(graph, 1);
        if (!session) return 2;
    } else {
        // The runtime given the whole graph file, mapped, with the loader's options.
        const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
        OrtEnv* env = nullptr;
        OrtSessionOptions* options = nullptr;
        if (api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env) || api->CreateSessionOptions(&options) ||
            api->SetIntraOpNumThreads(options, 1) || api->SetInterOpNumThreads(options, 1) ||
            api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL) || api->DisableCpuMemArena(options) ||
            api->DisableMemPattern(options))
            return 2;
        const int fd = ::open(graph.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) return 2;
        void* bytes = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        OrtSession* session = nullptr;
        if (bytes == MAP_FAILED ||
            api->CreateSessionFromArray(env, bytes, static_cast<std::size_t>(info.st_size), options, &session))
            return 2;
        ::munmap(bytes, static_cast<std::size_t>(info.st_size));
    }
    std::printf("%ld %ld\n", status_kib("VmHWM"), status_kib("VmRSS"));
    return 0;
}

// Peak and final resident memory (MiB) of one session made in a fresh process.
std::optional<std::pair<double, double>> load_in_child(const std::string& how, const fs::path& graph) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string variable = std::string(kLoadChildVariable) + "=" + how + ":" + graph.string();
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    long peak = 0, after = 0;
    if (std::sscanf(text.c_str(), "%ld %ld", &peak, &after) != 2) return std::nullopt;
    return std::pair{peak / 1024.0, after / 1024.0};
}

// The loader (subject) and the runtime handed the mapped graph (reference), alternating, three each. Figures: the
// weights' size, and the median peak and final resident memory of each side.
void BM_SessionPeakMemory(benchmark::State& state) {
    const auto graph = hub_sized_model();
    if (graph.empty()) {
        state.SkipWithError("could not generate the hub-sized encoder");
        return;
    }
    std::vector<double> loader_peak, loader_after, raw_peak, raw_after;
    for (auto _ : state) {
        for (int pair = 0; pair < 3; ++pair) {
            // The order within a pair alternates, so neither side always finds the file's pages cached.
            for (int side = 0; side < 2; ++side) {
                const bool loader = (side == 0) == (pair % 2 == 0);
                auto figures = load_in_child(loader ? "loader" : "raw", graph);
                if (!figures) {
                    state.SkipWithError("a session could not be made");
                    return;
                }
                (loader ? loader_peak : raw_peak).push_back(figures->first);
                (loader ? loader_after : raw_after).push_back(figures->second);
            }
        }
    }
    state.counters["weights_mb"] = static_cast<double>(fs::file_size(graph)) / (1 << 20);
    state.counters["loader_peak_mb"] = median(loader_peak);
    state.counters["loader_after_mb"] = median(loader_after);
    state.counters["raw_peak_mb"] = median(raw_peak);
    state.counters["raw_after_mb"] = median(raw_after);
}

}  // namespace


BENCHMARK(BM_SessionPeakMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EncoderPoolVsRawOrt)->Arg(128)->Arg(256)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_XlmrTokenizer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HybridSearch_vs_RawFtsAndVec0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_MeaningSearchWhileIndexing)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IndexingSpeedByRunTokens)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    // A child started by BM_SessionPeakMemory makes one session and reports its memory.
    if (const char* job = std::getenv(kLoadChildVariable); job != nullptr) {
        const std::string text = job;
        const auto colon = text.find(':');
        return load_child(text.substr(0, colon), text.substr(colon + 1));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
