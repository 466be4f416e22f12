// A real database in a temporary folder with the full schema (the retrieval tables included), and a generator whose
// vectors are bags of words: texts that share words are near each other, so semantic hits can be foreseen.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/text/white_space.h"
#include "embeddings/embedding_generator.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace embeddings_test {

inline std::shared_ptr<lumora::store::DbPool> open_index(const testing_support::TempDir& dir) {
    lumora::store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = lumora::store::DbPool::open(options);
    if (!pool) {
        ADD_FAILURE() << pool.error().chain();
        return nullptr;
    }
    auto schema = lumora::store::initialize_schema(**pool);
    if (!schema) ADD_FAILURE() << schema.error().chain();
    return *pool;
}

inline std::int64_t scalar(lumora::store::DbPool& pool, std::string_view sql) {
    auto connection = pool.acquire();
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value) << sql;
    return value.value_or(-1);
}

inline lumora::embeddings::Vector bag_of_words(std::string_view text) {
    lumora::embeddings::Vector v(384, 0.0F);
    for (auto word : core::split_white_space(text)) {
        if (word == "passage:" || word == "query:") continue;
        v[std::hash<std::string_view>{}(word) % 384] += 1.0F;
    }
    return lumora::embeddings::l2_normalize(v);
}

class WordGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>& chunks, const core::CancellationToken&) override {
        std::vector<lumora::embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token,
                           bag_of_words(c.text)});
        }
        return out;
    }
    core::Result<lumora::embeddings::Vector> embed(std::string_view text) override { return bag_of_words(text); }
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view query) override {
        if (fail_queries) return core::fail("model unavailable");
        return bag_of_words(query);
    }
    std::uint64_t dimension() const override { return 384; }
    bool fail_queries = false;
};

}  // namespace embeddings_test
