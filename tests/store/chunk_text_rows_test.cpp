// Full-text rows of chunks are keyed by their chunk's id: removal of one item's rows goes through that key, and
// databases whose rows were numbered on their own are rekeyed once at start-up. Also the OneNote page texts.
#include <gtest/gtest.h>

#include "store/embedding_rows.h"
#include "store/onenote_text.h"
#include "store_fixture.h"

namespace store_test {
namespace {

TEST_F(StoreTest, RemovingAnItemTakesExactlyItsChunkTextRows) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    for (int i = 0; i < 3; ++i) {
        write_chunk(*pool, {.content_id = "a", .source_type = "Email", .chunk_index = i, .text = "alfa común"});
        write_chunk(*pool, {.content_id = "b", .source_type = "Email", .chunk_index = i, .text = "beta común"});
    }
    EXPECT_EQ(lumora::store::delete_content_embeddings(*pool, "a", "Email").value(), 3u);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'comun'"), 3);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid "
                            "WHERE e.content_id = 'b' AND f.content_id = 'b'"),
              3);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_vec_embeddings"), 3);
}

TEST_F(StoreTest, ChunkTextRowsNumberedOnTheirOwnAreRekeyedOnce) {
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        write_chunk(*pool, {.content_id = "a", .source_type = "Email", .text = "alfa"});
        write_chunk(*pool, {.content_id = "b", .source_type = "Email", .text = "beta"});
        // As an older version wrote them: in another order, numbered by SQLite.
        run(*pool, "DELETE FROM unified_chunks_fts");
        run(*pool, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (7, 'beta', "
                   "'b', 'Email'), (8, 'alfa', 'a', 'Email')");
        run(*pool, "PRAGMA user_version = 2");
    }
    const auto rekeyed = count_log_lines({"unified_chunks_fts rows now keyed by chunk id"});
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid "
                            "AND e.content_id = f.content_id"),
              2);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts"), 2);
    EXPECT_EQ(count_log_lines({"unified_chunks_fts rows now keyed by chunk id"}) - rekeyed, 1u);
}

TEST_F(StoreTest, OneNotePageTextAndPreview) {
    using lumora::store::onenote_html_to_text;
    using lumora::store::onenote_text_preview;
    EXPECT_EQ(onenote_html_to_text("<html><body><p>  uno </p>\n\n<div>\tdos</div></body></html>"), "uno\ndos");
    const std::size_t warnings = count_log_lines({"WARN", "Empty HTML content provided"});
    EXPECT_EQ(onenote_html_to_text(" \t\n"), "");
    EXPECT_EQ(onenote_text_preview(""), "");
    EXPECT_EQ(count_log_lines({"WARN", "Empty HTML content provided"}) - warnings, 2u);
    EXPECT_EQ(count_log_lines({"Extracted 7 chars of text from"}), 1u);  // "uno\ndos": characters, not bytes

    const std::string exact(500, 'a');
    const std::string words = std::string(490, 'b') + " cc " + std::string(20, 'd');  // the 500th is a "d"
    const std::string accented = std::string(240, 'x') + " " + std::string(300, 'e') ;  // no cut inside "e"s
    std::string accented_utf8 = std::string(240, 'x') + " ";
    for (int i = 0; i < 300; ++i) {
        accented_utf8 += "é";
    }
    const std::pair<std::string, std::string> previews[] = {
        {exact, exact},
        {exact + "a", exact + "..."},                                        // no white space: 500 characters
        {words, std::string(490, 'b') + " cc..."},                           // cut at the last space within 500
        {std::string(490, 'f') + "  \t  " + std::string(20, 'g'), std::string(490, 'f') + "..."},  // trimmed
        {accented, std::string(240, 'x') + "..."},
        {accented_utf8, std::string(240, 'x') + "..."},                      // counted in characters
    };
    for (const auto& [text, preview] : previews) {
        EXPECT_EQ(onenote_text_preview("<pre>" + text + "</pre>"), preview) << text.size();
    }
}

}  // namespace
}  // namespace store_test
