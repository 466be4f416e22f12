// The retrieval tables: restoring one vector row per chunk row at start-up (missing vectors, orphan vectors,
// damaged vector blobs) and removing the rows of items.
#include <gtest/gtest.h>

#include "store/embedding_error.h"
#include "store/embedding_rows.h"
#include "store/unified_schema.h"
#include "store/vector_codec.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::ensure_unified_embeddings_schema;

// Runs the start-up schema pass and the per-item deletes against a real database and compares row
// counts. Each test fills the tables through write_chunks, puts them into a damaged or partial
// state with plain SQL, calls the code under test, then reads back the chunk, vector and text
// tables. Equal totals do not prove that rows pair up, so the counts are checked together with
// chunks_without_vector(). Where the outcome is also reported in the log, the tests pin the
// wording and the numbers in it.
class UnifiedTablesTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
    }
    std::int64_t chunks() { return scalar(*pool_, "SELECT COUNT(*) FROM unified_embeddings"); }
    std::int64_t vectors() { return scalar(*pool_, "SELECT COUNT(*) FROM unified_vec_embeddings"); }
    // Looks for unpaired ids rather than comparing totals, so a surplus vector row elsewhere
    // cannot make up for a missing one.
    std::int64_t chunks_without_vector() {
        return scalar(*pool_, "SELECT COUNT(*) FROM unified_embeddings WHERE id NOT IN (SELECT embedding_id FROM "
                              "unified_vec_embeddings)");
    }
    // Chunk indexes run from 0, so tests can pick rows by index in SQL. The angle grows by 0.1 per
    // chunk, which gives the chunks of one item different vectors; a second item repeats the same
    // angles.
    void write_chunks(std::string_view content_id, int count, std::string_view source_type = "LocalFile") {
        for (int i = 0; i < count; ++i) {
            Chunk chunk;
            chunk.content_id = content_id;
            chunk.source_type = source_type;
            chunk.chunk_index = i;
            chunk.text = fmt::format("trozo {} de {}", i, content_id);
            chunk.angle = 0.1 * i;
            write_chunk(*pool_, chunk);
        }
    }
    std::shared_ptr<DbPool> pool_;
};

TEST_F(UnifiedTablesTest, MissingVectorsAreBackfilledFromTheChunkRows) {
    write_chunks("doc", 10);
    // Three of the ten vector rows go while their chunk rows keep the stored blob, which is what
    // the backfill has to work from.
    run(*pool_, "DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings WHERE "
                "chunk_index IN (2, 5, 7))");
    ASSERT_EQ(vectors(), 7);
    ASSERT_TRUE(ensure_unified_embeddings_schema(*pool_));
    EXPECT_EQ(vectors(), 10);
    EXPECT_EQ(chunks_without_vector(), 0);
    // The log must name the 3 missing rows, not the 10 chunks: rows that already have a vector are
    // not counted as work.
    EXPECT_EQ(count_log_lines({"Backfilling 3 embeddings into vec0 table"}), 1u);
    EXPECT_EQ(count_log_lines({"Backfill complete: 3 embeddings migrated to vec0"}), 1u);
    // The backfilled vectors are the stored ones, under the chunk's source type.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_vec_embeddings v JOIN unified_embeddings e ON "
                             "v.embedding_id = e.id WHERE v.source_type = e.source_type AND "
                             "vec_to_json(v.embedding) = vec_to_json(e.vector)"),
              10);
}

TEST_F(UnifiedTablesTest, OrphanVectorsAreRemovedAndCannotHideMissingOnes) {
    write_chunks("doc", 4);
    // As many vector rows as chunk rows, but two of them belong to chunks that are gone.
    run(*pool_, "DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings WHERE "
                "chunk_index < 2)");
    {
        // The inner scope gives the connection back before the counts and the schema pass borrow
        // from the pool again.
        auto c = pool_->acquire().value();
        // These ids must stay above those of the four real chunks, because the last check treats
        // every id from 900 up as an orphan.
        for (std::int64_t orphan : {900, 901}) {
            ASSERT_TRUE(c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES "
                                   "(?, ?, 'LocalFile')",
                                   {orphan, lumora::store::vector_to_json(unit_vector(0))}));
        }
    }
    // Two real vectors plus two orphans equal four chunks, so a check that only compared the
    // totals would find nothing to repair.
    ASSERT_EQ(vectors(), chunks());
    ASSERT_TRUE(ensure_unified_embeddings_schema(*pool_));
    EXPECT_EQ(vectors(), 4);
    EXPECT_EQ(chunks_without_vector(), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id >= 900"), 0);
}

TEST_F(UnifiedTablesTest, DamagedVectorBlobsAreSkippedWithoutFailingStartUp) {
    write_chunks("doc", 5);
    run(*pool_, "DELETE FROM unified_vec_embeddings");
    // Lengths that are not exactly 384 floats, including whole multiples of 4.
    run(*pool_, "UPDATE unified_embeddings SET vector = zeroblob(1535) WHERE chunk_index = 1");
    // A vector takes 384 * 4 = 1536 bytes. The three blobs are one byte short (1535), one float
    // short (1532, or 383 floats) and twice the length (3072, or 768 floats).
    run(*pool_, "UPDATE unified_embeddings SET vector = zeroblob(1532) WHERE chunk_index = 2");
    run(*pool_, "UPDATE unified_embeddings SET vector = zeroblob(3072) WHERE chunk_index = 3");
    // The test's hold on the first pool is dropped so that the schema is opened anew over the same
    // data, as in a restart.
    pool_.reset();
    auto restarted = open_schema();  // start-up succeeds
    ASSERT_TRUE(restarted);
    pool_ = restarted;
    // Only chunks 0 and 4 still have a blob of the right length; the other three stay without a
    // vector row.
    EXPECT_EQ(vectors(), 2);
    EXPECT_EQ(count_log_lines({"WARN", "Skipping embedding", "expected 1536"}), 3u);
    EXPECT_EQ(count_log_lines({"Backfill complete: 2 embeddings migrated to vec0"}), 1u);
}

TEST_F(UnifiedTablesTest, DeletingAnItemRemovesAllItsRowsAndNothingElse) {
    // The same content id under two source types, and another id sharing the type Email: a delete
    // that matched on only one of the two columns would take too much. Of 5 + 2 + 3 = 10 chunks, 5
    // must remain.
    write_chunks("shared-id", 5, "Email");
    write_chunks("shared-id", 2, "TeamsMessage");
    write_chunks("other", 3, "Email");
    auto deleted = lumora::store::delete_content_embeddings(*pool_, "shared-id", "Email");
    ASSERT_TRUE(deleted);
    // The result counts chunk rows only, not the vector and text rows removed with them.
    EXPECT_EQ(*deleted, 5u);
    EXPECT_EQ(chunks(), 5);
    EXPECT_EQ(vectors(), 5);
    EXPECT_EQ(chunks_without_vector(), 0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_fts WHERE content_id = 'shared-id' AND "
                             "source_type = 'Email'"),
              0);
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_fts"), 5);
    // An item without rows is a success with a count of 0, not an error.
    EXPECT_EQ(lumora::store::delete_content_embeddings(*pool_, "nothing", "Email").value(), 0u);
}

TEST_F(UnifiedTablesTest, AFailedDeleteChangesNothingAndReportsItself) {
    write_chunks("doc", 3);
    // Without the text table one of the delete's statements must fail, whichever rows it has
    // removed by then.
    run(*pool_, "DROP TABLE unified_chunks_fts");
    auto deleted = lumora::store::delete_content_embeddings(*pool_, "doc", "LocalFile");
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().is(lumora::store::EmbeddingError::Database));
    // rfind with position 0 can only match at the start, so this checks the prefix of the message.
    EXPECT_EQ(deleted.error().message().rfind("Database error: ", 0), 0u) << deleted.error().message();
    // The vector and chunk deletes that ran before the failure were rolled back with it.
    EXPECT_EQ(chunks(), 3);
    EXPECT_EQ(vectors(), 3);
}

TEST_F(UnifiedTablesTest, ClearingSeveralItemsSumsTheDeletedChunks) {
    write_chunks("a", 2, "OneNotePage");
    write_chunks("b", 3, "OneNotePage");
    const std::vector<std::string> ids = {"a", "missing", "b"};
    // 2 + 0 + 3: an id without chunks adds nothing and does not stop the ids after it.
    EXPECT_EQ(lumora::store::clear_embeddings_for_contents(*pool_, ids, "OneNotePage"), 5u);
    EXPECT_EQ(chunks(), 0);
    EXPECT_EQ(lumora::store::clear_embeddings_for_contents(*pool_, {}, "OneNotePage"), 0u);
}

TEST_F(UnifiedTablesTest, ClearingLogsAFailureAndGoesOn) {
    write_chunks("a", 2, "OneNotePage");
    run(*pool_, "DROP TABLE unified_chunks_fts");
    const std::vector<std::string> ids = {"a"};
    // The function returns a plain count, so a failed item shows up only as 0 here and as the
    // warning checked below.
    EXPECT_EQ(lumora::store::clear_embeddings_for_contents(*pool_, ids, "OneNotePage"), 0u);
    EXPECT_EQ(count_log_lines({"WARN", "Failed to clear embeddings for content_id=a, source_type=OneNotePage: Database "
                               "error: no such table"}),
              1u);
}

}  // namespace
}  // namespace store_test
