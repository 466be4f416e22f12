// The start of a stored text read without the rest: the text each file was chunked from, as a search preview
// reads it, bounded and cut at a whole character, and without loading a large text's later pages.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "store/connection.h"
#include "store/indexer_columns.h"
#include "store/text_heads.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::Connection;

// The schema with the indexing columns the pipeline adds (the embedding content among them).
class TextHeadsTest : public StoreTest {
protected:
    std::shared_ptr<DbPool> open_indexed() {
        auto pool = open_schema();
        if (pool) {
            EXPECT_TRUE(lumora::store::ensure_indexer_columns(*pool, lumora::store::SourceType::LocalFile));
        }
        return pool;
    }
};

TEST_F(TextHeadsTest, AFilesIndexedTextIsItsEmbeddingContentElseItsExcerptCutAtAWholeCharacter) {
    auto pool = open_indexed();
    ASSERT_TRUE(pool);
    struct Case {
        const char* what;
        std::optional<std::string> excerpt;
        std::optional<std::string> content;
        std::size_t bound;
        std::optional<std::string> expected;
    };
    const std::string spanish = "añoñ";  // "ñ" is two bytes: a bound of 2 or 4 falls inside one
    const std::vector<Case> cases = {
        {"content first", "excerpt", "content", 100, "content"},
        {"excerpt when no content", "excerpt", std::nullopt, 100, "excerpt"},
        {"an empty content is the text", "excerpt", "", 100, ""},
        {"neither", std::nullopt, std::nullopt, 100, std::nullopt},
        {"cut at the bound", "abcdef", std::nullopt, 4, "abcd"},
        {"exactly the bound", "abcd", std::nullopt, 4, "abcd"},
        {"bound inside a character", std::nullopt, spanish, 2, "a"},
        {"bound inside the last character", std::nullopt, spanish, 5, "año"},
        {"bound after a character", std::nullopt, spanish, 3, "añ"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& test = cases[i];
        SCOPED_TRACE(test.what);
        const auto id = insert_file(*pool, {.path = "/d/" + std::to_string(i), .text_excerpt = test.excerpt});
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("UPDATE files SET embedding_content = ? WHERE id = ?", {test.content, id}));
        const std::int64_t ids[] = {id, id, 999'999};  // a repeated id and one without a row
        auto heads = lumora::store::file_indexed_text_heads(**connection, ids, test.bound);
        ASSERT_TRUE(heads) << heads.error().message();
        if (!test.expected) {
            EXPECT_TRUE(heads->empty());
        } else {
            ASSERT_EQ(heads->size(), 1u);
            EXPECT_EQ(heads->at(id), *test.expected);
        }
    }
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(lumora::store::read_text_head(**connection, "files", "no_such_column", 1, 10));
}

TEST_F(TextHeadsTest, TheStartOfALargeTextIsReadWithoutItsLaterPages) {
    auto pool = open_indexed();
    ASSERT_TRUE(pool);
    const std::string large(4 << 20, 'x');  // a thousand pages
    const auto id = insert_file(*pool, {.path = "/d/grande.txt", .text_excerpt = large});
    auto connection = Connection::open(db_file(), std::chrono::milliseconds(1000));
    ASSERT_TRUE(connection);
    auto misses = [&] {
        int current = 0, highest = 0;
        sqlite3_db_status((*connection)->handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
        return current;
    };
    const int before = misses();
    const std::int64_t ids[] = {id};
    auto heads = lumora::store::file_indexed_text_heads(**connection, ids);
    ASSERT_TRUE(heads) << heads.error().message();
    ASSERT_EQ(heads->at(id).size(), lumora::store::preview_text_bytes);
    // The bound's own pages and the way to them; the whole text would be over a thousand.
    EXPECT_LT(misses() - before, 100);
}

}  // namespace
}  // namespace store_test
