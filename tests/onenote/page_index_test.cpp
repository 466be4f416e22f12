// Page chunks in the unified tables: token windows, the pipeline's row shape (local id, vector row, keyword row
// keyed by the chunk id), skipped chunks, replacement of a page's old rows, and the keyword rebuild.
#include <string>
#include <utility>

#include "onenote/page_index.h"
#include "onenote_fixture.h"

namespace onenote_test {
namespace {

using lumora::onenote::embed_onenote_page;
using lumora::onenote::rebuild_onenote_fts_entries;

// p1's stored content is "texto". Tests that embed some other text pass content_of("p1") as the
// last argument, so the check against the stored row still holds.
class PageIndexTest : public OneNoteFixture {
protected:
    PageIndexTest() {
        notebook("nb", "Libreta");
        section("s1", "nb", "Sección");
        page("p1", "s1", "nb", "Plan", "texto");
    }
};

// A page whose text a sync rewrites while it is embedded gets neither the old text's chunks nor a mark; the page
// left alone gets both together.
TEST_F(PageIndexTest, APageRewrittenWhileItIsEmbeddedGetsNeitherChunksNorMark) {
    // Confirms the starting point: the row must hold the text that the call below claims to have
    // read.
    ASSERT_EQ(count("SELECT COUNT(*) FROM onenote_pages WHERE id = 'p1' AND content = 'texto'"), 1);
    // The rewrite happens inside the embedding call, after the text was handed over and before
    // anything is stored. std::exchange returns the old flag and sets it, so only the first call
    // rewrites; mutable lets the lambda change its own copy.
    generator->on_embed = [this, rewritten = false]() mutable {
        if (!std::exchange(rewritten, true)) exec("UPDATE onenote_pages SET content = 'texto nuevo' WHERE id = 'p1'");
    };
    // The first "texto" is what gets embedded, the second the content the caller read. By the time
    // of storing, the row says "texto nuevo", so the two no longer agree.
    auto held = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "texto", "texto");
    ASSERT_TRUE(held) << held.error().message();
    // Being overtaken is a normal outcome reported in the result, not an error, so callers have to
    // look at superseded as well as at success.
    EXPECT_TRUE(held->superseded);
    EXPECT_EQ(held->stored, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    // The mark may be NULL on a page that was never embedded; COALESCE reads that as 0.
    EXPECT_EQ(count("SELECT COALESCE(has_embeddings, 0) FROM onenote_pages WHERE id = 'p1'"), 0);

    generator->on_embed = nullptr;
    auto again =
        embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "texto nuevo", "texto nuevo");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(again->superseded);
    EXPECT_EQ(again->stored, 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE chunk_text = 'texto nuevo'"), 1);
    EXPECT_EQ(count("SELECT has_embeddings FROM onenote_pages WHERE id = 'p1'"), 1);
}

// Each window starts 1500 - 150 = 1350 tokens after the one before. The second window already
// reaches the end of the text, so no third is made at 2700.
TEST_F(PageIndexTest, WindowsOf1500TokensOverlapBy150AndRowsTakeThePipelinesShape) {
    // Byte tokens: 1600 bytes make [0,1500) and [1350,1600).
    const std::string text = std::string(1500, 'a') + std::string(100, 'b');
    auto stored = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", text, content_of("p1"));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->stored, 2u);
    // Joins index, start and end into one text per row; the end is exclusive, so 1350-1600 holds
    // 250 tokens.
    EXPECT_EQ(texts("SELECT chunk_index || ':' || start_token || '-' || end_token FROM unified_embeddings ORDER BY "
                    "chunk_index"),
              (std::vector<std::string>{"0:0-1500", "1:1350-1600"}));
    // local_id is the page's rowid; the keyword row id is the chunk id; every chunk has its vector.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings e JOIN onenote_pages p ON p.rowid = e.local_id WHERE "
                    "p.id = 'p1' AND e.source_type = 'OneNotePage'"),
              2);
    // Joining on both the id and the text proves that each keyword row sits under its own chunk,
    // which a plain count would not.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid AND "
                    "e.chunk_text = f.chunk_text"),
              2);
    EXPECT_EQ(index_rows("p1"), "2/2/2");
}

TEST_F(PageIndexTest, AFailingChunkLeavesAGapAndTheOthersAreStored) {
    generator->refused = {"MID"};
    // The text is 1400 + 200 + 3 + 1300 = 2903 tokens, cut into [0,1500), [1350,2850) and
    // [2700,2903). "MID" begins at 1600, outside both overlaps, so only the middle window is
    // refused.
    const std::string text = std::string(1400, 'a') + std::string(200, 'M') + "MID" + std::string(1300, 'c');
    auto stored = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", text, content_of("p1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->stored, 2u);
    // The chunks after a failure keep their own index instead of moving up, so index 1 stays free,
    // and stored counts only the two that were written.
    EXPECT_EQ(texts("SELECT chunk_index FROM unified_embeddings ORDER BY chunk_index"),
              (std::vector<std::string>{"0", "2"}));
}

TEST_F(PageIndexTest, EmbeddingAgainReplacesThePagesRowsAndAnEmptyTextRemovesThem) {
    // 3000 tokens give three windows: [0,1500), [1350,2850) and [2700,3000).
    ASSERT_TRUE(embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", std::string(3000, 'x'), content_of("p1")));
    EXPECT_EQ(index_rows("p1"), "3/3/3");
    auto again = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "nuevo texto", content_of("p1"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stored, 1u);
    // The new text has a single chunk, yet all three old ones must go from all three tables;
    // overwriting by index would leave chunks 1 and 2 behind.
    EXPECT_EQ(index_rows("p1"), "1/1/1");
    EXPECT_EQ(texts("SELECT chunk_text FROM unified_embeddings"), (std::vector<std::string>{"nuevo texto"}));

    // An empty text is valid input: it makes no chunks but still clears the old rows, and the call
    // succeeds with stored at 0.
    auto empty = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "", content_of("p1"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->stored, 0u);
    EXPECT_EQ(index_rows("p1"), "0/0/0");
}

// The page's rowid is looked up before any text is embedded, so an unknown id fails without a
// single model call, as the count of 0 shows.
TEST_F(PageIndexTest, AnUnknownPageWritesNothing) {
    auto stored = embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "nope", "algo de texto", content_of("nope"));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message().starts_with("Failed to get page rowid: ")) << stored.error().message();
    EXPECT_EQ(generator->calls, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
}

TEST_F(PageIndexTest, TheRebuildMakesOneKeywordEntryPerOneNoteChunkAndLeavesOtherSourcesAlone) {
    // With no chunks at all the rebuild succeeds and reports 0 entries.
    auto empty = rebuild_onenote_fts_entries(*pool);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0);

    ASSERT_TRUE(embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", std::string(1600, 'z'), content_of("p1")));
    // Row 900 is far from the ids of the two chunks, so this entry does not collide with them; the
    // next test covers a collision.
    exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (900, 'hola', 'm1', "
         "'Email')");
    // Removes the page's keyword rows but leaves its chunks, which are what the rebuild works
    // from.
    exec("DELETE FROM unified_chunks_fts WHERE source_type = 'OneNotePage'");
    auto rebuilt = rebuild_onenote_fts_entries(*pool);
    ASSERT_TRUE(rebuilt);
    // The result counts the entries written, one for each chunk of the 1600-token page, and not
    // the Email row.
    EXPECT_EQ(*rebuilt, 2);
    EXPECT_EQ(index_rows("p1"), "2/2/2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email'"), 1);
}

TEST_F(PageIndexTest, ARebuildReplacesAStrayEntryOnAChunksId) {
    page("p2", "s1", "nb", "Otra", "texto");
    ASSERT_TRUE(embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "uno dos", content_of("p1")));
    ASSERT_TRUE(embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p2", "tres cuatro", content_of("p2")));
    // A stray entry of another source sitting on p2's chunk id: p2's own entry takes its place.
    const auto p2_chunk = texts("SELECT id FROM unified_embeddings WHERE content_id = 'p2'").at(0);
    // p2's own entry has to go first, since a row id can be used only once in the keyword table.
    exec("DELETE FROM unified_chunks_fts WHERE content_id = 'p2'");
    exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (" + p2_chunk +
         ", 'x', 'm1', 'Email')");
    auto rebuilt = rebuild_onenote_fts_entries(*pool);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    // Both pages count, p1 too, although its entry was intact: it is replaced, not doubled, as its
    // single keyword row below confirms.
    EXPECT_EQ(*rebuilt, 2);
    EXPECT_EQ(index_rows("p1"), "1/1/1");
    EXPECT_EQ(index_rows("p2"), "1/1/1");
}

}  // namespace
}  // namespace onenote_test
