// The program's embedding pool handle: loads on first use once the model's files are there, puts items off while
// they are not, and does not reload a model that failed until its files change.
#include "embeddings/lazy_model_pool.h"

#include <gtest/gtest.h>

#include "embeddings/embedding_generator.h"
#include "store/embedding_error.h"

namespace {

using namespace lumora::embeddings;

class ConstantPool final : public EmbeddingsManager {
public:
    core::Result<std::vector<Vector>> embed_texts(std::vector<std::string> texts, const core::CancellationToken*) override {
        return std::vector<Vector>(texts.size(), Vector(384, 0.5f));
    }
    core::Result<Vector> embed_query(std::string_view) override { return Vector(384, 0.5f); }
};

struct Files {
    std::optional<std::string> state;
    int loads = 0;
    bool load_fails = false;
};

std::shared_ptr<LazyModelPool> lazy_pool(Files& files) {
    EmbeddingsManager::New factory = [&files](std::uint32_t) -> core::Result<std::unique_ptr<EmbeddingsManager>> {
        ++files.loads;
        if (files.load_fails) return core::fail("Failed to initialize embedding model instance 0");
        return std::unique_ptr<EmbeddingsManager>(std::make_unique<ConstantPool>());
    };
    return std::make_shared<LazyModelPool>(factory, 1, [&files] { return files.state; });
}

TEST(LazyModelPool, LoadsOnceTheFilesArriveWithoutARestart) {
    Files files;
    auto pool = lazy_pool(files);
    auto missing = pool->embed_query("hola");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_model_not_installed(missing.error()));
    EXPECT_EQ(missing.error().message(), model_not_installed_text);
    EXPECT_EQ(files.loads, 0);

    files.state = "v1";
    ASSERT_TRUE(pool->embed_query("hola"));
    ASSERT_TRUE(pool->embed_texts({"a", "b"}, nullptr));
    EXPECT_EQ(files.loads, 1);
    EXPECT_TRUE(pool->loaded());
}

TEST(LazyModelPool, AFailedLoadIsRetriedOnlyWhenTheFilesChange) {
    Files files{"v1", 0, true};
    auto pool = lazy_pool(files);
    EXPECT_FALSE(pool->embed_query("a"));
    EXPECT_FALSE(pool->embed_query("b"));
    EXPECT_EQ(files.loads, 1);
    files.load_fails = false;
    files.state = "v2";
    EXPECT_TRUE(pool->embed_query("c"));
    EXPECT_EQ(files.loads, 2);
}

TEST(LazyModelPool, AMissingModelPutsTheItemOffInsteadOfFailingIt) {
    Files files;
    FastEmbedGenerator generator(lazy_pool(files), EmbeddingConfig{});
    core::CancellationToken token;
    auto batch = generator.embed_batch({TextChunk{.text = "hola"}}, token);
    ASSERT_FALSE(batch);
    // Cancelled leaves the item pending for the next run; Model would mark it failed for good.
    EXPECT_TRUE(batch.error().is(lumora::store::EmbeddingError::Cancelled)) << batch.error().chain();
    EXPECT_FALSE(batch.error().is(lumora::store::EmbeddingError::Model));
}

}  // namespace
