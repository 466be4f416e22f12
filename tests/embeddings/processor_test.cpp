#include "embeddings/embedding_processor.h"

#include <gtest/gtest.h>

#include "byte_tokenizer.h"
#include "embeddings/model_files.h"
#include "embeddings/model_pool.h"
#include "index_fixture.h"
#include "model_folder.h"
#include "store/embedding_error.h"
#include "store/vector_codec.h"

namespace {

using namespace lumora::embeddings;
using lumora::store::EmbeddingError;
using lumora::store::EmbeddingJob;
using lumora::store::SourceType;

// A generator that hands back whatever vectors a test wants, or waits until its token is cancelled.
class ScriptedGenerator final : public EmbeddingGenerator {
public:
    std::function<Vector(std::size_t)> vector_for = [](std::size_t) { return Vector(384, 0.05F); };
    bool hang = false;
    core::Result<std::vector<EmbeddedChunk>> embed_batch(const std::vector<TextChunk>& chunks,
                                                         const core::CancellationToken& token) override {
        if (hang) {
            token.wait_for(std::chrono::seconds(20));
            return core::fail(lumora::store::embedding_cancelled());
        }
        std::vector<EmbeddedChunk> out;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& c = chunks[i];
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token,
                           vector_for(i)});
        }
        return out;
    }
    core::Result<Vector> embed(std::string_view) override { return Vector(384, 0.05F); }
    core::Result<Vector> embed_cancellable(std::string_view) override { return Vector(384, 0.05F); }
    std::uint64_t dimension() const override { return 384; }
};

struct ProcessorTest : ::testing::Test {
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool = embeddings_test::open_index(dir);
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    std::shared_ptr<SmartChunker> chunker =
        std::make_shared<SmartChunker>(std::make_shared<embeddings_test::ByteTokenizer>());

    EmbeddingProcessor make(std::shared_ptr<EmbeddingGenerator> generator, std::uint64_t timeout_ms = 0) {
        EmbeddingConfig config;
        config.timeout_ms = timeout_ms;
        return EmbeddingProcessor(nullptr, pool, chunker, std::move(generator), blocking, config);
    }
    std::int64_t rows(std::string_view table, std::string_view content = "doc") {
        return embeddings_test::scalar(
            *pool, std::string("SELECT COUNT(*) FROM ") + std::string(table) + " WHERE content_id = '" +
                       std::string(content) + "'");
    }
    std::int64_t vec_rows() { return embeddings_test::scalar(*pool, "SELECT COUNT(*) FROM unified_vec_embeddings"); }
};

std::string teams_of(int chunks_wanted) {
    // One Teams message is one chunk; many sentences in a file make many chunks.
    std::string text;
    for (int i = 0; i < chunks_wanted * 16; ++i) text += "Sentence number " + std::to_string(i) + " is here. ";
    return text;
}

TEST_F(ProcessorTest, KeepsThirtyChunksAndReplacesOldRowsWhole) {
    auto processor = make(std::make_shared<embeddings_test::WordGenerator>());
    auto first = processor.process_embedding_job(
        EmbeddingJob{"doc", "", teams_of(40), 7, 0, SourceType::LocalFile}, core::CancellationToken());
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_GT(first->chunk_count, 30U);
    EXPECT_EQ(rows("unified_embeddings"), 30);
    EXPECT_EQ(rows("unified_chunks_fts"), 30);
    EXPECT_EQ(vec_rows(), 30);
    // The full-text row id is the chunk id.
    EXPECT_EQ(embeddings_test::scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e "
                                             "ON f.rowid = e.id AND f.chunk_text = e.chunk_text"),
              30);

    auto second = processor.embed_content_immediately("doc", teams_of(5), 7, SourceType::LocalFile);
    ASSERT_TRUE(second);
    EXPECT_EQ(rows("unified_embeddings"), second->chunk_count);
    EXPECT_EQ(rows("unified_chunks_fts"), second->chunk_count);
    EXPECT_EQ(vec_rows(), second->chunk_count);

    // The BLOB and the vector row (written as JSON text, read back as floats) hold the same numbers.
    auto connection = pool->acquire();
    auto pairs = (*connection)->fetch_all(
        "SELECT e.vector, v.embedding FROM unified_embeddings e JOIN unified_vec_embeddings v ON v.embedding_id = e.id");
    ASSERT_TRUE(pairs);
    for (const auto& row : *pairs) {
        const auto& blob = std::get<lumora::store::Blob>(row.at(0));
        ASSERT_EQ(blob.size(), 1536U);
        const auto& indexed = std::get<lumora::store::Blob>(row.at(1));
        EXPECT_EQ(lumora::store::vector_from_blob(blob), lumora::store::vector_from_blob(indexed));
    }
}

TEST_F(ProcessorTest, MalformedVectorsNeverReachTheIndex) {
    struct Case {
        const char* name;
        std::function<Vector(std::size_t)> vector_for;
    };
    const std::vector<Case> cases = {
        {"wrong length", [](std::size_t) { return Vector(768, 0.01F); }},
        {"not a number", [](std::size_t i) { Vector v(384, 0.05F); if (i == 1) v[3] = NAN; return v; }},
        {"infinite", [](std::size_t i) { Vector v(384, 0.05F); if (i == 1) v[0] = INFINITY; return v; }},
    };
    auto good = make(std::make_shared<embeddings_test::WordGenerator>());
    ASSERT_TRUE(good.embed_content_immediately("doc", teams_of(3), 1, SourceType::LocalFile));
    const auto before = rows("unified_embeddings");
    for (const auto& c : cases) {
        auto generator = std::make_shared<ScriptedGenerator>();
        generator->vector_for = c.vector_for;
        auto processor = make(generator);
        auto result = processor.embed_content_immediately("doc", teams_of(3), 1, SourceType::LocalFile);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().is(EmbeddingError::Storage)) << c.name << ": " << result.error().message();
        // The item keeps its previous rows.
        EXPECT_EQ(rows("unified_embeddings"), before) << c.name;
        EXPECT_EQ(vec_rows(), before) << c.name;
    }
}

TEST_F(ProcessorTest, CancelAndTimeLimit) {
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->hang = true;
    {
        auto processor = make(generator);
        core::CancellationToken token;
        std::thread canceller([token] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            token.cancel();
        });
        auto result = processor.process_embedding_job(EmbeddingJob{"doc", "", "texto", 1, 0, SourceType::LocalFile}, token);
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(EmbeddingError::Cancelled));
    }
    {
        auto processor = make(generator, 1);
        auto result = processor.embed_content_immediately("abc", "texto", 1, SourceType::LocalFile);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Timeout processing: abc");
    }
    auto empty = make(generator).embed_content_immediately("doc", "  \n", 1, SourceType::LocalFile);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().is(EmbeddingError::EmptyContent));
}

struct StoredChunk {
    std::string content_id;
    std::int64_t chunk_index;
    std::string text;
    Vector vector;
};

std::vector<StoredChunk> stored_chunks(lumora::store::DbPool& pool) {
    auto connection = pool.acquire();
    auto rows = (*connection)->fetch_all(
        "SELECT content_id, chunk_index, chunk_text, vector FROM unified_embeddings ORDER BY content_id, chunk_index");
    EXPECT_TRUE(rows);
    std::vector<StoredChunk> out;
    for (const auto& row : rows.value_or(std::vector<lumora::store::Row>{})) {
        out.push_back({std::get<std::string>(row.at(0)), std::get<std::int64_t>(row.at(1)),
                       std::get<std::string>(row.at(2)),
                       lumora::store::vector_from_blob(std::get<lumora::store::Blob>(row.at(3))).value_or(Vector{})});
    }
    return out;
}

// Items of different lengths, so that one shared call pads most of them.
const std::vector<EmbeddingJob> mixed_jobs = {
    {"uno", "", "Hola.", 1, 0, SourceType::LocalFile},
    {"dos", "", teams_of(3), 2, 0, SourceType::LocalFile},
    {"tres", "", teams_of(1) + " Fin del documento tres.", 3, 0, SourceType::LocalFile},
    {"cuatro", "", "Grüße aus Köln, y un niño que lee.", 4, 0, SourceType::LocalFile},
};

TEST_F(ProcessorTest, ChunksEmbeddedAcrossItemsGetTheVectorsTheyGetAlone) {
    testing_support::TempDir data;
    std::filesystem::create_directories(fastembed_cache_dir(data.path()));
    std::filesystem::copy(embeddings_test::test_model_folder(), fastembed_cache_dir(data.path()),
                          std::filesystem::copy_options::recursive);
    auto models = ModelPool::create(data.path(), 1, blocking);
    ASSERT_TRUE(models) << models.error().chain();
    auto generator = std::make_shared<FastEmbedGenerator>(
        std::shared_ptr<EmbeddingsManager>(std::move(*models)), EmbeddingConfig{});

    auto together = make(generator);
    std::vector<PreparedItem> items;
    for (const auto& job : mixed_jobs) {
        auto item = together.prepare(job, core::CancellationToken());
        ASSERT_TRUE(item) << item.error().chain();
        items.push_back(std::move(*item));
    }
    auto results = together.embed_and_store(items, core::CancellationToken());
    ASSERT_TRUE(results) << results.error().chain();
    for (const auto& result : *results) ASSERT_TRUE(result) << result.error().chain();

    testing_support::TempDir other;
    auto alone_pool = embeddings_test::open_index(other);
    EmbeddingConfig config;
    config.timeout_ms = 0;
    EmbeddingProcessor alone(nullptr, alone_pool, chunker, generator, blocking, config);
    for (const auto& job : mixed_jobs) ASSERT_TRUE(alone.process_embedding_job(job, core::CancellationToken()));

    const auto batched = stored_chunks(*pool);
    const auto single = stored_chunks(*alone_pool);
    ASSERT_EQ(batched.size(), single.size());
    EXPECT_GT(batched.size(), mixed_jobs.size());
    for (std::size_t i = 0; i < batched.size(); ++i) {
        EXPECT_EQ(batched[i].content_id, single[i].content_id);
        EXPECT_EQ(batched[i].chunk_index, single[i].chunk_index);
        EXPECT_EQ(batched[i].text, single[i].text);
        ASSERT_EQ(batched[i].vector.size(), 384U);
        // Padding may move the last bits of the sums, nothing more.
        for (std::size_t d = 0; d < 384; ++d) {
            ASSERT_NEAR(batched[i].vector[d], single[i].vector[d], 1e-5) << batched[i].content_id << " " << d;
        }
    }
}

TEST_F(ProcessorTest, OneItemsStorageFailureKeepsTheOthersVectors) {
    {
        auto connection = pool->acquire();
        ASSERT_TRUE((*connection)->execute("CREATE TRIGGER refuse_dos BEFORE INSERT ON unified_embeddings "
                                           "WHEN NEW.content_id = 'dos' BEGIN SELECT RAISE(ABORT, 'disk refused'); END"));
    }
    auto processor = make(std::make_shared<embeddings_test::WordGenerator>());
    ASSERT_TRUE(processor.embed_content_immediately("tres", "Texto anterior de tres.", 3, SourceType::LocalFile));
    std::vector<PreparedItem> items;
    for (const auto& job : mixed_jobs) items.push_back(processor.prepare(job, core::CancellationToken()).value());
    auto results = processor.embed_and_store(items, core::CancellationToken());
    ASSERT_TRUE(results) << results.error().chain();
    ASSERT_EQ(results->size(), mixed_jobs.size());
    for (std::size_t i = 0; i < mixed_jobs.size(); ++i) {
        const bool refused = mixed_jobs[i].content_id == "dos";
        ASSERT_EQ(static_cast<bool>((*results)[i]), !refused) << mixed_jobs[i].content_id;
        EXPECT_EQ(rows("unified_embeddings", mixed_jobs[i].content_id), refused ? 0 : std::int64_t(items[i].chunks.size()))
            << mixed_jobs[i].content_id;
    }
    EXPECT_TRUE((*results)[1].error().is(EmbeddingError::Database)) << (*results)[1].error().chain();
    // Every stored chunk sits with its own item and carries its own text's vector.
    for (const auto& chunk : stored_chunks(*pool)) {
        const auto& item = items[chunk.content_id == "uno" ? 0 : chunk.content_id == "tres" ? 2 : 3];
        ASSERT_EQ(item.job->content_id, chunk.content_id);
        EXPECT_EQ(item.chunks.at(static_cast<std::size_t>(chunk.chunk_index)).text, chunk.text);
        EXPECT_EQ(chunk.vector, embeddings_test::bag_of_words(chunk.text));
    }
    EXPECT_EQ(vec_rows(), embeddings_test::scalar(*pool, "SELECT COUNT(*) FROM unified_embeddings"));
}

TEST_F(ProcessorTest, ASharedCallThatFailsOrAnswersShortServesNoItem) {
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->hang = true;
    auto timed = make(generator, 1);
    std::vector<PreparedItem> items;
    for (const auto& job : mixed_jobs) items.push_back(timed.prepare(job, core::CancellationToken()).value());
    auto late = timed.embed_and_store(items, core::CancellationToken());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "Timeout processing: uno");

    // A generator that leaves a vector off would shift every later chunk onto the wrong item.
    class ShortGenerator final : public EmbeddingGenerator {
    public:
        core::Result<std::vector<EmbeddedChunk>> embed_batch(const std::vector<TextChunk>& chunks,
                                                             const core::CancellationToken&) override {
            std::vector<EmbeddedChunk> out;
            for (std::size_t i = 1; i < chunks.size(); ++i) {
                const auto& c = chunks[i];
                out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token,
                               Vector(384, 0.05F)});
            }
            return out;
        }
        core::Result<Vector> embed(std::string_view) override { return Vector(384, 0.05F); }
        core::Result<Vector> embed_cancellable(std::string_view) override { return Vector(384, 0.05F); }
        std::uint64_t dimension() const override { return 384; }
    };
    auto short_answer = make(std::make_shared<ShortGenerator>()).embed_and_store(items, core::CancellationToken());
    ASSERT_FALSE(short_answer);
    EXPECT_TRUE(short_answer.error().is(EmbeddingError::Model));
    EXPECT_EQ(embeddings_test::scalar(*pool, "SELECT COUNT(*) FROM unified_embeddings"), 0);
}

TEST(Pow2, Powers) {
    EXPECT_EQ(pow2(0), 1U);
    EXPECT_EQ(pow2(1), 2U);
    EXPECT_EQ(pow2(10), 1024U);
    EXPECT_EQ(pow2(63), 1ULL << 63);
}

}  // namespace
