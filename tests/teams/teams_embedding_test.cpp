// Chunk rows of single messages: token windows, skipped chunks, rows of the pipeline's shape (row number as local
// id, vector and keyword rows), removal, the keyword rebuild and the quoting of user words.
#include <atomic>
#include <functional>
#include <utility>

#include "support/unit_embedder.h"
#include "teams/teams_embedding.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

using namespace lumora::teams;

// Fails the embedding of the chunks whose number (counted from 0 over the generator's life) is listed.
class FlakyGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    // The optional hook lets a test change the database in the middle of an embedding.
    explicit FlakyGenerator(std::vector<int> failing, std::function<void()> during = {})
        : failing_(std::move(failing)), during_(std::move(during)) {}
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>&, const core::CancellationToken&) override {
        // Chunks have to be embedded one at a time for a single one to fail; an embedder that used
        // the batch call would store nothing in these tests.
        return core::fail("unused");
    }
    core::Result<lumora::embeddings::Vector> embed(std::string_view) override {
        // The number is taken before the count rises, and failed calls count too: with {1} listed,
        // the first call succeeds and the second fails.
        const int n = calls_++;
        // The exchange empties the member before the hook runs, so later calls find nothing to
        // run. The hook finishes before this call returns its vector, hence before that chunk can
        // be stored.
        if (during_) std::exchange(during_, nullptr)();
        if (std::ranges::find(failing_, n) != failing_.end()) return core::fail("model busy");
        // Every chunk gets the same vector, since these tests look at which rows exist and not at
        // similarity.
        return testing_support::unit_vector(1);
    }
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view text) override { return embed(text); }
    std::uint64_t dimension() const override { return 384; }

private:
    std::vector<int> failing_;
    std::function<void()> during_;  // run once, at the first call
    std::atomic<int> calls_{0};
};

class TeamsEmbeddingTest : public ::testing::Test, public TeamsDatabase {
protected:
    // Each call builds a new generator, so chunk numbers start again at 0 and the hook can run
    // once per embedder.
    TeamsEmbedder embedder(std::vector<int> failing = {}, std::function<void()> during = {}) {
        return {std::make_shared<testing_support::ByteChunkTokenizer>(),
                std::make_shared<FlakyGenerator>(failing, std::move(during))};
    }
    std::vector<std::int64_t> chunk_indexes(const std::string& id) {
        auto connection = pool->acquire();
        // Ordered by index, so a chunk that was skipped shows as a gap in the result.
        auto rows = (*connection)->fetch_all(
            "SELECT chunk_index FROM unified_embeddings WHERE content_id = ? AND source_type = 'TeamsMessage' "
            "ORDER BY chunk_index",
            {id});
        std::vector<std::int64_t> out;
        for (const auto& row : rows.value()) out.push_back(std::get<std::int64_t>(row.at(0)));
        return out;
    }
};

TEST_F(TeamsEmbeddingTest, ChunkRowsCarryTheMessagesRowNumberWithVectorAndKeywordRows) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    // Read from the table rather than assumed, because the chunk rows must carry this number as
    // their local id.
    const std::int64_t rowid = count("SELECT rowid FROM teams_messages WHERE id = 'm1'");

    EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", std::string(1501, 'a'), stored_body), 2u);
    EXPECT_EQ(chunk_indexes("m1"), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm1' AND local_id = ?", {rowid}), 2);
    // The join counts only vector rows that point at an existing chunk row, so 2 means both chunks
    // can be reached from their vectors. The next check does the same for keyword rows, whose
    // rowid must equal the chunk's id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings v JOIN unified_embeddings e ON v.embedding_id = e.id "
                    "WHERE e.content_id = 'm1'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON f.rowid = e.id "
                    "WHERE e.content_id = 'm1'"),
              2);
    // The 1501 characters are split into two chunks and the shorter one spans 151 tokens, so a
    // change to the window or its step shows up here.
    EXPECT_EQ(count("SELECT MIN(end_token - start_token) FROM unified_embeddings WHERE content_id = 'm1'"), 151);
    EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = 'm1'"), 1);
}

TEST_F(TeamsEmbeddingTest, AChunkThatCannotBeEmbeddedLeavesAGapAndTheOthersAreStored) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    // The text makes three chunks and the call numbered 1 fails. The result counts the chunks
    // stored, 2, and the survivors keep indexes 0 and 2 instead of being renumbered.
    EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder({1}), "m1", std::string(3000, 'b'), stored_body), 2u);
    EXPECT_EQ(chunk_indexes("m1"), (std::vector<std::int64_t>{0, 2}));
}

TEST_F(TeamsEmbeddingTest, NothingIsStoredForEmptyTextsUnknownMessagesOrWhenEveryChunkFails) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", "", stored_body), 0u);
    // The text could be embedded, but there is no message row to attach it to, so nothing is
    // stored.
    EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "not-stored", "texto", stored_body), 0u);
    // The old rows stay when the new text yields nothing storable.
    ASSERT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", "texto del mensaje", stored_body), 1u);
    EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder({0}), "m1", "otro texto", stored_body), 0u);
    EXPECT_EQ(chunk_indexes("m1"), (std::vector<std::int64_t>{0}));
    // The index check alone would also pass if the new text had replaced the old one, since both
    // have a single chunk 0; the stored text settles it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text = 'texto del mensaje'"), 1);
}

// A message is marked with its chunks only while its row (by row number and id) still holds what its texts are
// made of: the body the caller read, its prepared text and its sender.
TEST_F(TeamsEmbeddingTest, AMessageChangedOrReplacedBeforeItsChunksAreStoredGetsNeitherChunksNorMark) {
    chat("c1");
    struct Case {
        const char* name;
        // The body the caller claims to have read. In the second case it differs from the stored
        // one from the start, so no change during the embedding is needed.
        std::string read_body;
        std::string meanwhile;  // run while the message is embedded; "{id}" is the message
        bool stored;
    };
    const std::vector<Case> cases = {
        {"left alone", stored_body, "", true},
        {"the body read is no longer stored", "<p>otro cuerpo</p>", "", false},
        {"rewritten body", stored_body, "UPDATE teams_messages SET body_content = '<p>nuevo</p>' WHERE id = '{id}'", false},
        {"another sender", stored_body, "UPDATE teams_messages SET from_user_name = 'Luis' WHERE id = '{id}'", false},
        {"new prepared text", stored_body, "UPDATE teams_messages SET embedding_content = 'otro' WHERE id = '{id}'", false},
        {"removed, its row number taken by another message", stored_body,
         "DELETE FROM teams_messages WHERE id = '{id}'", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh message for each case, m1 to m6, so chunks and marks from an earlier case cannot
        // affect a later one.
        const std::string id = "m" + std::to_string(++n);
        const std::string other = id + "-otro";
        message({.id = id, .source_id = "c1"});
        // Taken before the embedding, because the removal case later compares it with the row
        // number of the replacement.
        const std::int64_t rowid = count("SELECT rowid FROM teams_messages WHERE id = ?", {id});
        std::string sql = c.meanwhile;
        // Replaces the first placeholder only, 4 being its length, so a statement may name the
        // message once.
        if (const auto at = sql.find("{id}"); at != std::string::npos) sql.replace(at, 4, id);
        // Decided by the statement's first word: a removal case has to begin with DELETE to get
        // its replacement message.
        const bool removed = sql.starts_with("DELETE");
        // The statement and the flag are copied, while the ids are held by reference; that works
        // because the hook runs inside the embedding call of the same loop pass.
        auto during = [&, sql, removed] {
            if (sql.empty()) return;
            exec(sql);
            // The same row number for a new message, with the same body.
            if (removed) message({.id = other, .source_id = "c1"});
        };
        const auto got = embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder({}, during), id,
                                             "texto del mensaje", c.read_body);
        EXPECT_EQ(got, c.stored ? 1u : 0u) << c.name;
        EXPECT_EQ(chunk_indexes(id).size(), c.stored ? 1u : 0u) << c.name;
        // Storing must set one flag and clear the other. In the refused cases the count is 0
        // because the row is unmarked or gone.
        EXPECT_EQ(count("SELECT COUNT(*) FROM teams_messages WHERE id = ? AND has_embeddings = 1 AND "
                        "needs_embedding = 0",
                        {id}),
                  c.stored ? 1 : 0)
            << c.name;
        if (removed) {
            // Confirms that the case is really set up: SQLite gives a new row the highest number
            // plus one, so the number is reused only because the removed message was the newest.
            EXPECT_EQ(count("SELECT rowid FROM teams_messages WHERE id = ?", {other}), rowid) << c.name;
            // The replacement has the same row number and the same body, so only the check of the
            // id keeps the old message's chunks and mark away from it.
            EXPECT_TRUE(chunk_indexes(other).empty()) << c.name;
            EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = ?", {other}), 0) << c.name;
        }
    }
}

TEST_F(TeamsEmbeddingTest, RemovingAMessagesRowsLeavesNoChunkVectorOrKeywordRow) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    message({.id = "m2", .source_id = "c1"});
    ASSERT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", std::string(1600, 'c'), stored_body), 2u);
    ASSERT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m2", "queda", stored_body), 1u);

    // Returns the number of chunks removed; a second call finds none and returns 0, so repeating
    // it does no harm.
    EXPECT_EQ(delete_teams_message_embeddings(*pool, "m1"), 2);
    EXPECT_EQ(delete_teams_message_embeddings(*pool, "m1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm1'"), 0);
    // Looked up by content id and without a join, because the chunk rows are already gone and a
    // join would hide leftovers.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE content_id = 'm1'"), 0);
    // Counts the whole table: the one vector left belongs to m2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), 1);
    EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = 'm1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm2'"), 1);
}

TEST_F(TeamsEmbeddingTest, TheRebuildLeavesOneKeywordEntryPerTeamsChunkAndOtherSourcesAlone) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    ASSERT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", std::string(1600, 'd'), stored_body), 2u);
    exec("INSERT INTO unified_chunks_fts (chunk_text, content_id, source_type) VALUES ('correo', 'e1', 'Email')");
    // A keyword entry with no chunk behind it, which the rebuild has to drop; the Email entry
    // above must survive.
    exec("INSERT INTO unified_chunks_fts (chunk_text, content_id, source_type) VALUES ('viejo', 'old', 'TeamsMessage')");

    // The result counts the entries written, one for each of the two Teams chunks.
    EXPECT_EQ(rebuild_teams_fts_entries(*pool).value(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE content_id = 'old'"), 0);
    // The rebuilt entries must again use the chunk ids as their rowids, or searches could not be
    // joined back to the chunks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON f.rowid = e.id "
                    "WHERE f.source_type = 'TeamsMessage'"),
              2);
}

TEST_F(TeamsEmbeddingTest, ARebuildReplacesAStrayRowOnAChunksId) {
    chat("c1");
    message({.id = "m1", .source_id = "c1"});
    ASSERT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder(), "m1", "informe trimestral", stored_body), 1u);
    // A keyword row of another source sitting on a Teams chunk's id: the chunk's own row takes its place.
    exec("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
         "VALUES ('x', 'TeamsMessage', 1, 0, 'choca', x'00')");
    const std::int64_t id = count("SELECT id FROM unified_embeddings WHERE content_id = 'x'");
    // Takes the rowid that the chunk's own entry needs. Clearing only the Teams entries would
    // leave this one in place, and inserting the chunk's entry would then collide with it.
    exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, 'otro', 'y', 'Email')",
         {id});
    auto rebuilt = rebuild_teams_fts_entries(*pool);
    // Stops the test here on failure, before the value is read below.
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    // Two entries: the chunk of m1 and the one inserted by hand as x.
    EXPECT_EQ(*rebuilt, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'TeamsMessage'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE chunk_text = 'choca' AND content_id = 'x'"), 1);
}

TEST_F(TeamsEmbeddingTest, UserWordsAreQuotedAndOperatorWordsNeverReachTheExpression) {
    struct Case {
        const char* query;
        const char* expected;
    };
    // The words AND and NOT are dropped, and the remaining words are quoted and joined with OR.
    // NEAR stays, but in quotes, so it is searched as plain text and its parenthesis only
    // separates words. Input with no usable word gives an empty expression.
    const Case cases[] = {
        {"informe AND ventas", R"("informe" OR "ventas")"},
        {"NOT", ""},
        {"NEAR(informe)", R"("NEAR" OR "informe")"},
        {"... ,,", ""},
    };
    for (const Case& c : cases) {
        // Names the query in a failure message, since all cases share one check.
        SCOPED_TRACE(c.query);
        EXPECT_EQ(quoted_fts_query(c.query), c.expected);
    }
}

}  // namespace
}  // namespace teams_test
