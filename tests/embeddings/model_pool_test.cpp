#include "embeddings/model_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <latch>
#include <thread>

#include "embeddings/model_files.h"
#include "model_folder.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::embeddings;

float length_of(const Vector& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return static_cast<float>(std::sqrt(sum));
}

void copy_model(const fs::path& to) {
    fs::create_directories(to);
    fs::copy(embeddings_test::test_model_folder(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

TEST(L2Normalize, UnitLengthExceptWhenThereIsNothingToScale) {
    EXPECT_NEAR(length_of(l2_normalize(std::vector<float>{3, 4})), 1.0F, 1e-6);
    EXPECT_EQ(l2_normalize(std::vector<float>{3, 4}), (Vector{0.6F, 0.8F}));
    EXPECT_EQ(l2_normalize(std::vector<float>{0, 0, 0}), (Vector{0, 0, 0}));
    EXPECT_TRUE(l2_normalize(std::vector<float>{}).empty());
    const auto with_nan = l2_normalize(std::vector<float>{NAN, 1});
    EXPECT_TRUE(std::isnan(with_nan[0]));
    EXPECT_EQ(with_nan[1], 1.0F);
}

TEST(TextEmbedder, RealModelGivesOneVectorPerTextUnaffectedByBatchPadding) {
    auto embedder = TextEmbedder::load(embeddings_test::test_model_folder(), 1);
    ASSERT_TRUE(embedder) << embedder.error().chain();
    const std::vector<std::string> alone = {"Hola mundo."};
    const std::vector<std::string> batch = {"Hola mundo.", "Grüße aus Köln und ein viel längerer Satz para El niño"};
    auto single = (*embedder)->embed(alone, 32);
    auto padded = (*embedder)->embed(batch, 32);
    auto one_by_one = (*embedder)->embed(batch, 1);
    ASSERT_TRUE(single && padded && one_by_one);
    ASSERT_EQ(single->size(), 1U);
    ASSERT_EQ(padded->size(), 2U);
    ASSERT_EQ((*single)[0].size(), 384U);
    for (std::size_t i = 0; i < 384; ++i) {
        // Padding positions are masked out of attention and pooling.
        EXPECT_NEAR((*single)[0][i], (*padded)[0][i], 1e-4) << i;
        EXPECT_NEAR((*one_by_one)[1][i], (*padded)[1][i], 1e-4) << i;
    }
    EXPECT_NE((*padded)[0], (*padded)[1]);
}

// "Hola" is one piece of the test vocabulary, so n-2 of them make n ids with <s> and </s>.
std::string text_of_tokens(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i + 2 < n; ++i) text += i == 0 ? "Hola" : " Hola";
    return text;
}

// By default a run holds four texts of the model's full length, or many more short ones.
TEST(TextEmbedder, RunsTakeTextsShortestFirstWhileTheirPaddedTokensFitTheBudget) {
    using Runs = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::size_t budget;
        Runs expected;
    };
    const std::size_t full = embedding_model_max_tokens;
    const std::size_t by_default = EncoderOptions{}.tokens_per_run;
    const std::vector<Case> cases = {
        {"five full-length texts by default", {full, full, full, full, full}, by_default, {{0, 1, 2, 3}, {4}}},
        {"full-length and short texts by default", {full, 20, full, 30, full, full}, by_default,
         {{1, 3, 0, 2}, {4, 5}}},
        {"short texts share one run by default", std::vector<std::size_t>(32, 16), by_default,
         {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
           29, 30, 31}}},
        {"cut where the next text's padding passes the budget", {40, 3, 200, 12}, 256, {{1, 3, 0}, {2}}},
        {"a text longer than the budget runs alone", {150, 10, 10}, 100, {{1, 2}, {0}}},
        {"a budget of nothing still runs every text", {5, 5}, 0, {{0}, {1}}},
        {"no texts", {}, by_default, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_encoder_runs(c.lengths, c.budget), c.expected) << c.name;
    }
}

TEST(TextEmbedder, RunsOfSimilarLengthsUnderATokenBudgetGiveEachTextItsOwnVectorInOrder) {
    std::vector<std::string> texts;
    for (std::size_t n : {40, 3, 200, 12, 12, 90, 5, 600}) texts.push_back(text_of_tokens(n));
    texts.push_back("Grüße aus Köln, El niño come.");
    auto alone = TextEmbedder::load(embeddings_test::test_model_folder(), 1);
    ASSERT_TRUE(alone) << alone.error().chain();
    std::vector<Vector> expected;
    for (const auto& text : texts) expected.push_back((*alone)->embed(std::span(&text, 1), 1).value().at(0));
    // A budget below one text (each runs alone), one that splits the batch, and one that takes it whole.
    for (std::size_t budget : {1, 256, 1 << 20}) {
        EncoderOptions options;
        options.intra_op_threads = 1;
        options.tokens_per_run = budget;
        auto embedder = TextEmbedder::load(embeddings_test::test_model_folder(), options);
        ASSERT_TRUE(embedder) << embedder.error().chain();
        for (std::size_t batch : {3, 32}) {
            auto vectors = (*embedder)->embed(texts, batch);
            ASSERT_TRUE(vectors) << vectors.error().chain();
            ASSERT_EQ(vectors->size(), texts.size());
            for (std::size_t t = 0; t < texts.size(); ++t) {
                for (std::size_t i = 0; i < 384; i += 7) {
                    ASSERT_NEAR((*vectors)[t][i], expected[t][i], 1e-4) << "budget " << budget << " batch " << batch
                                                                        << " text " << t << " value " << i;
                }
            }
        }
    }
}

// An indexing run cut short for a query fails as stopped, and the same run once the stop is cleared gives the
// vectors a run without a stop gives.
TEST(OnnxSession, ARunStoppedEarlyFailsAndRunsWholeOnceCleared) {
    auto session = OnnxSession::load(embeddings_test::test_model_folder() / "onnx" / "model.onnx", 1);
    ASSERT_TRUE(session) << session.error().chain();
    const std::vector<std::int64_t> ids = {0, 5, 5, 5, 2, 0, 5, 2, 1, 1};
    const std::vector<std::int64_t> mask = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    auto plain = (*session)->mean_pooled(ids, mask, 2, 5);
    ASSERT_TRUE(plain) << plain.error().chain();
    auto stop = (*session)->make_run_stop();
    ASSERT_TRUE(stop) << stop.error().chain();
    (*stop)->request();
    EXPECT_FALSE((*session)->mean_pooled(ids, mask, 2, 5, stop->get()));
    EXPECT_TRUE((*stop)->requested());
    (*stop)->clear();
    auto again = (*session)->mean_pooled(ids, mask, 2, 5, stop->get());
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_FALSE((*stop)->requested());
    EXPECT_EQ(*again, *plain);
}

TEST(TextEmbedder, CallsFromSeveralThreadsUnderARunLimitEachGetTheirOwnVectors) {
    std::vector<std::vector<std::string>> calls;
    for (std::size_t n : {30, 300, 7, 120}) calls.push_back({text_of_tokens(n), "Grüße aus Köln.", text_of_tokens(n + 40)});
    auto alone = TextEmbedder::load(embeddings_test::test_model_folder(), 1);
    ASSERT_TRUE(alone) << alone.error().chain();
    std::vector<std::vector<Vector>> expected;
    for (const auto& call : calls) expected.push_back((*alone)->embed(call, 32).value());
    // No limit, one run at a time (callers queue for the encoder), and a limit above one.
    for (std::size_t limit : {0, 1, 2}) {
        EncoderOptions options;
        options.intra_op_threads = 1;
        options.tokens_per_run = 256;
        options.concurrent_runs = limit;
        auto loaded = TextEmbedder::load(embeddings_test::test_model_folder(), options);
        ASSERT_TRUE(loaded) << loaded.error().chain();
        const TextEmbedder& embedder = **loaded;
        std::vector<core::Result<std::vector<Vector>>> results(calls.size(), core::fail("not run"));
        std::latch start(static_cast<std::ptrdiff_t>(calls.size()));
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < calls.size(); ++c) {
            threads.emplace_back([&, c] {
                start.arrive_and_wait();
                // Twice, so that calls also meet a run slot freed by another thread's call; the first call's runs
                // go as a user's query's, before the others'.
                const auto priority = c == 0 ? RunPriority::Interactive : RunPriority::Background;
                for (int round = 0; round < 2; ++round) results[c] = embedder.embed(calls[c], 32, priority);
            });
        }
        for (auto& thread : threads) thread.join();
        for (std::size_t c = 0; c < calls.size(); ++c) {
            ASSERT_TRUE(results[c]) << "limit " << limit << " call " << c << ": " << results[c].error().chain();
            ASSERT_EQ(results[c]->size(), expected[c].size());
            for (std::size_t t = 0; t < expected[c].size(); ++t) {
                for (std::size_t i = 0; i < 384; i += 11) {
                    ASSERT_NEAR((*results[c])[t][i], expected[c][t][i], 1e-4) << "limit " << limit << " call " << c;
                }
            }
        }
    }
}

// The process's resident and peak resident sizes (MB), and a fresh start of the peak.
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1;
}

TEST(ModelPool, ALongDocumentsCallDoesNotGrowTheProcessByGigabytes) {
    testing_support::TempDir data;
    copy_model(fastembed_cache_dir(data.path()));
    auto blocking = std::make_shared<core::BlockingPool>(2);
    auto pool = ModelPool::create(data.path(), 1, blocking);
    ASSERT_TRUE(pool) << pool.error().chain();
    // One call of 30 chunks of the model's 512 tokens: the most an item sends. The first call, on one such text,
    // loads what the runtime loads once.
    ASSERT_TRUE((*pool)->embed_texts({text_of_tokens(512)}, nullptr));
    const std::vector<std::string> chunks(30, text_of_tokens(512));
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const double before = status_mb("VmRSS");
    auto vectors = (*pool)->embed_texts(chunks, nullptr);
    const double peak = status_mb("VmHWM");
    const double after = status_mb("VmRSS");
    ASSERT_TRUE(vectors) << vectors.error().chain();
    ASSERT_EQ(vectors->size(), 30U);
    // Each run's working memory is bounded by its tokens and handed back once the call ends (one run of all 30
    // would take about a gigabyte and keep it).
    EXPECT_LT(peak - before, 300.0) << "before " << before << " MB, peak " << peak << " MB";
    EXPECT_LT(after - before, 100.0) << "before " << before << " MB, after " << after << " MB";
}

TEST(ModelPool, LoadsFromTheCacheAndNormalisesWithPrefixedQueries) {
    testing_support::TempDir data;
    copy_model(fastembed_cache_dir(data.path()));
    auto blocking = std::make_shared<core::BlockingPool>(2);
    auto pool = ModelPool::create(data.path(), 1, blocking);
    ASSERT_TRUE(pool) << pool.error().chain();
    EXPECT_TRUE(model_files_present(data.path()));

    auto query = (*pool)->embed_query("Hola mundo");
    auto again = (*pool)->embed_query("Hola mundo");
    auto as_text = (*pool)->embed_texts({"Hola mundo"}, nullptr);
    auto as_query_text = (*pool)->embed_texts({"query: Hola mundo"}, nullptr);
    ASSERT_TRUE(query && again && as_text && as_query_text);
    EXPECT_NEAR(length_of(*query), 1.0F, 1e-5);
    EXPECT_NEAR(length_of((*as_text)[0]), 1.0F, 1e-5);
    EXPECT_EQ(*query, *again);
    EXPECT_NE(*query, (*as_text)[0]);
    EXPECT_EQ(*query, (*as_query_text)[0]);
}

TEST(ModelPool, MissingOrBrokenModelIsAnErrorNotACrash) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& cache)> prepare;
        bool present;
    };
    const std::vector<Case> cases = {
        {"no files", [](const fs::path&) {}, false},
        {"empty hub folder", [](const fs::path& cache) { fs::create_directories(cache / embedding_model_hub_folder); },
         false},
        {"model file missing", [](const fs::path& cache) { copy_model(cache); fs::remove(cache / "onnx/model.onnx"); },
         false},
        {"corrupt model",
         [](const fs::path& cache) {
             copy_model(cache);
             testing_support::write_file(cache / "onnx/model.onnx", "not a model");
         },
         true},
    };
    for (const auto& c : cases) {
        testing_support::TempDir data;
        c.prepare(fastembed_cache_dir(data.path()));
        EXPECT_EQ(model_files_present(data.path()), c.present) << c.name;
        auto pool = ModelPool::create(data.path(), 2, std::make_shared<core::BlockingPool>(1));
        ASSERT_FALSE(pool) << c.name;
        EXPECT_EQ(pool.error().message(), "Failed to initialize embedding model instance 0") << c.name;
        ASSERT_NE(pool.error().cause(), nullptr);
        if (!c.present) {
            EXPECT_TRUE(pool.error().cause()->message().starts_with("El modelo de embeddings no está instalado"))
                << c.name;
        }
    }
    auto no_data = ModelPool::create(core::fail("APPDATA is not set"), 1, std::make_shared<core::BlockingPool>(1));
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error().message(), "Failed to get app data directory");
}

TEST(ModelPool, HubSnapshotLayoutIsFoundToo) {
    testing_support::TempDir data;
    const auto cache = fastembed_cache_dir(data.path());
    copy_model(cache / embedding_model_hub_folder / "snapshots" / "abc123");
    EXPECT_EQ(embedding_model_files(cache), cache / embedding_model_hub_folder / "snapshots" / "abc123");
    EXPECT_TRUE(model_files_present(data.path()));
}

// The model's files are the program's own: what is planted at the tokenizer's, the graph's or the graph's
// external data's name is refused (no link followed, no FIFO waited on), and the model counts as not installed.
TEST(ModelPool, WhatIsPlantedAtAModelFileIsNeitherFollowedNorWaitedOn) {
    testing_support::TempDir data;
    const testing_support::Outside outside(data.path());
    const auto cache = fastembed_cache_dir(data.path());
    for (const char* name : {"tokenizer.json", "onnx/model.onnx", "onnx/model.onnx.data"}) {
        for (const auto& c : testing_support::planted_cases()) {
            SCOPED_TRACE(std::string(name) + ": " + c.label);
            fs::remove_all(cache);
            copy_model(cache);
            outside.reset();
            testing_support::plant(cache / name, c.kind, outside);
            const auto loaded = testing_support::within_ceiling([&] { return TextEmbedder::load(cache, 1); });
            ASSERT_TRUE(loaded.has_value()) << "the load blocked";
            EXPECT_FALSE(*loaded);
            if (std::string_view(name) != "onnx/model.onnx.data") {
                EXPECT_FALSE(embedding_model_files(cache));
                EXPECT_FALSE(embedding_model_fingerprint(cache));
            }
            EXPECT_TRUE(outside.untouched());
        }
    }
    fs::remove_all(cache);
    copy_model(cache);
    EXPECT_TRUE(TextEmbedder::load(cache, 1));
    EXPECT_TRUE(embedding_model_fingerprint(cache));
}

// A hub snapshot links its entries to the blobs beside it: those links are followed, one leading out is not.
TEST(ModelPool, AHubSnapshotsLinksAreFollowedOnlyInsideItsModelFolder) {
    testing_support::TempDir data;
    const auto cache = fastembed_cache_dir(data.path());
    const auto hub = cache / embedding_model_hub_folder;
    const auto snapshot = hub / "snapshots" / "abc123";
    copy_model(hub / "blobs");
    fs::create_directories(snapshot / "onnx");
    for (auto name : embedding_model_file_names)
        fs::create_symlink(fs::path(std::string(name).find('/') == std::string::npos ? "../../blobs" : "../../../blobs") / name,
                           snapshot / name);
    EXPECT_EQ(embedding_model_files(cache), snapshot);
    EXPECT_TRUE(TextEmbedder::load(snapshot, 1));

    copy_model(data.path() / "elsewhere");
    fs::remove(snapshot / "tokenizer.json");
    fs::create_symlink(data.path() / "elsewhere" / "tokenizer.json", snapshot / "tokenizer.json");
    EXPECT_FALSE(embedding_model_files(cache));
    auto loaded = TextEmbedder::load(snapshot, 1);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().chain().find("tokenizer.json"), std::string::npos) << loaded.error().chain();
}

// A runner that records which instance served a call and can be held until released.
class RecordingRunner final : public EmbeddingRunner {
public:
    RecordingRunner(int index, std::vector<int>* calls, std::mutex* mutex, std::latch* hold = nullptr)
        : index_(index), calls_(calls), mutex_(mutex), hold_(hold) {}
    core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t, RunPriority) override {
        if (hold_ != nullptr) hold_->wait();
        {
            std::lock_guard lock(*mutex_);
            calls_->push_back(index_);
        }
        return std::vector<Vector>(texts.size(), Vector{3, 4});
    }

private:
    int index_;
    std::vector<int>* calls_;
    std::mutex* mutex_;
    std::latch* hold_;
};

TEST(ModelPool, BatchesRotateAndQueriesStayOnTheFirstInstance) {
    std::vector<int> calls;
    std::mutex mutex;
    std::vector<std::unique_ptr<EmbeddingRunner>> runners;
    runners.push_back(std::make_unique<RecordingRunner>(0, &calls, &mutex));
    runners.push_back(std::make_unique<RecordingRunner>(1, &calls, &mutex));
    ModelPool pool(std::move(runners), std::make_shared<core::BlockingPool>(2));
    ASSERT_TRUE(pool.embed_texts({"a"}, nullptr));
    ASSERT_TRUE(pool.embed_query("q"));
    ASSERT_TRUE(pool.embed_texts({"b"}, nullptr));
    ASSERT_TRUE(pool.embed_texts({"c"}, nullptr));
    auto last = pool.embed_texts({"d"}, nullptr);
    ASSERT_TRUE(last);
    EXPECT_EQ(calls, (std::vector<int>{0, 0, 1, 0, 1}));
    EXPECT_EQ((*last)[0], (Vector{0.6F, 0.8F}));
}

TEST(ModelPool, CancelReturnsAtOnceAndTheNextBatchWaitsForTheAbandonedOne) {
    std::vector<int> calls;
    std::mutex mutex;
    std::latch hold(1);
    std::vector<std::unique_ptr<EmbeddingRunner>> runners;
    runners.push_back(std::make_unique<RecordingRunner>(0, &calls, &mutex, &hold));
    ModelPool pool(std::move(runners), std::make_shared<core::BlockingPool>(2));
    core::CancellationToken token;
    std::thread canceller([&] { token.cancel(); });
    auto cancelled = pool.embed_texts({"a"}, &token);
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "Embedding cancelled");
    std::thread releaser([&] { hold.count_down(); });
    auto next = pool.embed_texts({"b"}, nullptr);
    releaser.join();
    ASSERT_TRUE(next);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), 2U);
}

}  // namespace
