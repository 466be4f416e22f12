#include "embeddings/embedding_generator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/embedding_error.h"

namespace {

using namespace lumora::embeddings;
using lumora::store::EmbeddingError;

class FakeManager final : public EmbeddingsManager {
public:
    std::vector<std::vector<std::string>> calls;
    std::size_t dimension = 384;
    std::size_t drop = 0;  // vectors left off each answer
    core::CancellationToken* cancel_during_call = nullptr;
    core::Result<std::vector<Vector>> embed_texts(std::vector<std::string> texts,
                                                  const core::CancellationToken* token) override {
        calls.push_back(texts);
        if (cancel_during_call != nullptr) {
            cancel_during_call->cancel();
            return core::fail("Embedding cancelled");
        }
        return std::vector<Vector>(texts.size() - std::min(drop, texts.size()), Vector(dimension, 0.05F));
    }
    std::vector<std::string> queries;
    core::Result<Vector> embed_query(std::string_view query) override {
        queries.emplace_back(query);
        return Vector(dimension, 0.05F);
    }
};

std::vector<TextChunk> chunks(std::size_t n) {
    std::vector<TextChunk> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(TextChunk{"chunk " + std::to_string(i), {}, {}, i, 0, 1});
    return out;
}

TEST(FastEmbedGenerator, BatchesOfFortyEightWithThePassagePrefix) {
    auto manager = std::make_shared<FakeManager>();
    FastEmbedGenerator generator(manager, EmbeddingConfig{});
    auto embedded = generator.embed_batch(chunks(100), core::CancellationToken());
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->size(), 100U);
    ASSERT_EQ(manager->calls.size(), 3U);
    EXPECT_EQ(manager->calls[0].size(), 48U);
    EXPECT_EQ(manager->calls[2].size(), 4U);
    EXPECT_EQ(manager->calls[0][0], "passage: chunk 0");
    EXPECT_EQ((*embedded)[99].chunk_index, 99U);
    // A query takes the pool's query road (which adds "query: "), not the batches'.
    ASSERT_TRUE(generator.embed_cancellable("hola"));
    EXPECT_EQ(manager->queries, (std::vector<std::string>{"hola"}));
    EXPECT_EQ(manager->calls.size(), 3U);
    EXPECT_TRUE(generator.embed_batch({}, core::CancellationToken())->empty());
}

TEST(FastEmbedGenerator, CancellationIsNeverAModelFault) {
    auto manager = std::make_shared<FakeManager>();
    FastEmbedGenerator generator(manager, EmbeddingConfig{});
    core::CancellationToken before;
    before.cancel();
    auto early = generator.embed_batch(chunks(3), before);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "Processing cancelled");
    EXPECT_TRUE(manager->calls.empty());

    // Cancelled while the pool works on the batch.
    core::CancellationToken during;
    manager->cancel_during_call = &during;
    auto late = generator.embed_batch(chunks(3), during);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(EmbeddingError::Cancelled));
}

TEST(FastEmbedGenerator, WrongLengthFailsTheBatchOnly) {
    auto manager = std::make_shared<FakeManager>();
    manager->dimension = 768;
    FastEmbedGenerator generator(manager, EmbeddingConfig{});
    auto batch = generator.embed_batch(chunks(2), core::CancellationToken());
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "Invalid embedding dimension: expected 384, got 768");
    EXPECT_EQ(generator.embed("texto")->size(), 768U);
    EXPECT_EQ(generator.embed_cancellable("consulta")->size(), 768U);
}

TEST(FastEmbedGenerator, AShortAnswerFailsInsteadOfLosingChunks) {
    auto manager = std::make_shared<FakeManager>();
    manager->drop = 1;
    FastEmbedGenerator generator(manager, EmbeddingConfig{});
    auto batch = generator.embed_batch(chunks(3), core::CancellationToken());
    ASSERT_FALSE(batch);
    EXPECT_TRUE(batch.error().is(EmbeddingError::Model));
}

TEST(EmbeddingErrors, Texts) {
    using namespace lumora::store;
    EXPECT_EQ(embedding_timeout("abc").message(), "Timeout processing: abc");
    EXPECT_EQ(embedding_content_not_found(SourceType::Email, "m1").message(), "Content not found: Email m1");
    EXPECT_EQ(embedding_queue_full(5).message(), "Queue full: 5 items pending");
    EXPECT_TRUE(is_transient_embedding_error(embedding_timeout("x")));
    EXPECT_TRUE(is_permanent_embedding_error(embedding_empty_content()));
    EXPECT_FALSE(is_transient_embedding_error(embedding_cancelled()));
    EXPECT_FALSE(is_permanent_embedding_error(embedding_cancelled()));
}

}  // namespace
