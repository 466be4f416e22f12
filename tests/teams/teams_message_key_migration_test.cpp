// A database written when Teams messages were keyed by their Graph id alone is brought to the key that names the
// conversation, with its chunk, keyword and vector rows still leading to their messages.
#include <gtest/gtest.h>

#include "store/schema.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

TEST(TeamsMessageKeyMigration, OldRowsChunksAndKeywordRowsTakeTheConversationKey) {
    TeamsDatabase db;
    // The stored form of older versions: the Graph id as the key, the chunk named by it.
    db.exec("INSERT INTO teams_chats (id, chat_type) VALUES ('chat-1', 'group')");
    db.exec("INSERT INTO teams_messages (id, source_type, source_id, body_content, created_date_time, has_embeddings, "
            "needs_embedding) VALUES ('1700000000000', 'chat', 'chat-1', '<p>Presupuesto de marzo</p>', "
            "'2024-05-01T10:00:00Z', 1, 0), ('1700000000001', 'channel', 'chan-1', '<p>Inventario</p>', "
            "'2024-05-01T10:00:00Z', 1, 0)");
    db.exec("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) SELECT "
            "id, 'TeamsMessage', rowid, 0, body_content, zeroblob(1536) FROM teams_messages");
    // A chunk whose row number was never recorded (an older command-side writer) is found through its id.
    db.exec("UPDATE unified_embeddings SET local_id = 0 WHERE content_id = '1700000000001'");
    db.exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) SELECT id, "
            "chunk_text, content_id, source_type, section_title FROM unified_embeddings");
    db.exec("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) SELECT id, vector, source_type "
            "FROM unified_embeddings");
    const auto rowid = db.count("SELECT rowid FROM teams_messages WHERE id = '1700000000000'");
    db.exec("PRAGMA user_version = 3");

    ASSERT_TRUE(lumora::store::initialize_schema(*db.pool));

    EXPECT_EQ(db.count("SELECT rowid FROM teams_messages WHERE id = 'chat-1/1700000000000' AND remote_id = "
                       "'1700000000000' AND has_embeddings = 1"),
              rowid);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM teams_messages WHERE id = 'chan-1/1700000000001' AND remote_id = "
                       "'1700000000001'"),
              1);
    for (const std::string key : {"chat-1/1700000000000", "chan-1/1700000000001"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM unified_embeddings e JOIN teams_messages m ON m.rowid = e.local_id "
                           "WHERE e.content_id = ? AND m.id = ?",
                           {key, key}),
                  1);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid "
                           "WHERE f.content_id = ? AND e.content_id = ?",
                           {key, key}),
                  1);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM unified_vec_embeddings v JOIN unified_embeddings e ON e.id = "
                           "v.embedding_id WHERE e.content_id = ?",
                           {key}),
                  1);
    }
    // Keyword search still reaches the message.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'Presupuesto' AND "
                       "content_id = 'chat-1/1700000000000'"),
              1);

    // Opening it again changes nothing.
    ASSERT_TRUE(lumora::store::initialize_schema(*db.pool));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM teams_messages WHERE id = 'chat-1/1700000000000'"), 1);
}

}  // namespace
}  // namespace teams_test
