// The retrieval switches of chats and channels and the embedding runs over their messages.
#include <utility>

#include "support/unit_embedder.h"
#include "teams/teams_retrieval.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

using namespace lumora::teams;

class TeamsRetrievalTest : public ::testing::Test, public TeamsDatabase {
protected:
    TeamsRetrievalTest() {
        team("t1", "Ventas");
        channel("ch1", "t1", "General");
        chat("c1");
    }
    std::int64_t chunks(const std::string& id) {
        return count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = ? AND source_type = 'TeamsMessage'",
                     {id});
    }
    core::Result<std::int64_t> run(Conversation kind, EmbeddingRun what, const std::string& id) {
        return run_conversation_embeddings(*pool, &embedder, kind, what, id);
    }

    TeamsEmbedder embedder{std::make_shared<testing_support::ByteChunkTokenizer>(),
                           std::make_shared<testing_support::UnitVectorGenerator>()};
};

TEST_F(TeamsRetrievalTest, GenerateEmbedsMessagesNotYetEmbeddedAndChannelsApplyTheContentRule) {
    for (const char* source : {"c1", "ch1"}) {
        const bool is_chat = std::string(source) == "c1";
        const std::string p = is_chat ? "chat-" : "channel-";
        message({.id = p + "short", .source_type = is_chat ? "chat" : "channel", .source_id = source,
                 .body_content = std::string("corto 9ch")});
        message({.id = p + "long", .source_type = is_chat ? "chat" : "channel", .source_id = source,
                 .body_content = std::string("<p>mensaje largo con texto</p>")});
        message({.id = p + "system", .source_type = is_chat ? "chat" : "channel", .source_id = source,
                 .body_content = std::string("<systemEventMessage/>")});
    }
    EXPECT_EQ(run(Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 2);  // the system event has no text
    EXPECT_EQ(chunks("chat-short"), 1);
    EXPECT_EQ(run(Conversation::Channel, EmbeddingRun::Generate, "ch1").value(), 1);
    EXPECT_EQ(chunks("channel-short"), 0);
    EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = 'channel-long'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'TeamsMessage'"), 3);
    // Embedded messages are not read again.
    EXPECT_EQ(run(Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 0);
}

// A message a sync rewrites while its embedding runs: nothing of the old body is stored and the message stays
// without embeddings; the next run embeds and marks the new body.
TEST_F(TeamsRetrievalTest, AMessageRewrittenWhileItIsEmbeddedGetsNothingAndTheNextRunEmbedsItsNewBody) {
    class RewritingGenerator final : public lumora::embeddings::EmbeddingGenerator {
    public:
        explicit RewritingGenerator(std::function<void()> rewrite) : rewrite_(std::move(rewrite)) {}
        core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
            const std::vector<lumora::embeddings::TextChunk>&, const core::CancellationToken&) override {
            return core::fail("not used");
        }
        core::Result<lumora::embeddings::Vector> embed(std::string_view) override {
            if (auto rewrite = std::exchange(rewrite_, nullptr)) rewrite();
            return testing_support::unit_vector();
        }
        core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view) override {
            return testing_support::unit_vector();
        }
        std::uint64_t dimension() const override { return 384; }

    private:
        std::function<void()> rewrite_;
    };
    message({.id = "a", .source_id = "c1", .body_content = std::string("<p>mensaje antiguo del chat</p>")});
    TeamsEmbedder rewriting{std::make_shared<testing_support::ByteChunkTokenizer>(),
                            std::make_shared<RewritingGenerator>([this] {
                                exec("UPDATE teams_messages SET body_content = '<p>mensaje nuevo del chat</p>', "
                                     "has_embeddings = 0 WHERE id = 'a'");
                            })};
    EXPECT_EQ(run_conversation_embeddings(*pool, &rewriting, Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 0);
    EXPECT_EQ(chunks("a"), 0);
    EXPECT_EQ(count("SELECT COALESCE(has_embeddings, 0) FROM teams_messages WHERE id = 'a'"), 0);

    EXPECT_EQ(run(Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'a' AND chunk_text LIKE '%nuevo%'"), 1);
    EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = 'a'"), 1);
}

TEST_F(TeamsRetrievalTest, RegenerateReplacesRowsAndDeleteCountsWhatWasThere) {
    message({.id = "a", .source_id = "c1", .body_content = std::string("<p>primer mensaje del chat</p>")});
    message({.id = "blank", .source_id = "c1", .body_content = std::string("<systemEventMessage/>")});
    ASSERT_EQ(run(Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 1);
    exec("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
         "VALUES ('blank', 'TeamsMessage', 1, 0, 'antiguo', x'00')");

    EXPECT_EQ(run(Conversation::Chat, EmbeddingRun::Regenerate, "c1").value(), 1);
    EXPECT_EQ(chunks("a"), 1);
    EXPECT_EQ(chunks("blank"), 1);  // a message without text keeps its rows

    EXPECT_EQ(run(Conversation::Chat, EmbeddingRun::Delete, "c1").value(), 2);
    EXPECT_EQ(chunks("a") + chunks("blank"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'TeamsMessage'"), 0);
    EXPECT_EQ(run(Conversation::Channel, EmbeddingRun::Delete, "ch1").value(), 0);
}

TEST_F(TeamsRetrievalTest, EmbeddingRunsNeedAnEmbedderButDeletionDoesNot) {
    EXPECT_EQ(run_conversation_embeddings(*pool, nullptr, Conversation::Chat, EmbeddingRun::Generate, "c1")
                  .error()
                  .message(),
              "Embeddings manager not available");
    EXPECT_EQ(run_conversation_embeddings(*pool, nullptr, Conversation::Chat, EmbeddingRun::Delete, "c1").value(), 0);
}

TEST_F(TeamsRetrievalTest, SwitchingOffRemovesTheChunksOfEmbeddedMessages) {
    message({.id = "a", .source_type = "channel", .source_id = "ch1", .body_content = std::string("<p>texto del canal</p>")});
    message({.id = "b", .source_id = "c1", .body_content = std::string("<p>texto del chat</p>")});
    ASSERT_EQ(run(Conversation::Channel, EmbeddingRun::Generate, "ch1").value(), 1);
    ASSERT_EQ(run(Conversation::Chat, EmbeddingRun::Generate, "c1").value(), 1);

    ASSERT_TRUE(set_conversation_rag_enabled(*pool, Conversation::Channel, "ch1", true));
    EXPECT_EQ(count("SELECT include_in_rag FROM teams_channels WHERE id = 'ch1'"), 1);
    EXPECT_EQ(chunks("a"), 1);

    ASSERT_TRUE(set_conversation_rag_enabled(*pool, Conversation::Channel, "ch1", false));
    EXPECT_EQ(count("SELECT include_in_rag FROM teams_channels WHERE id = 'ch1'"), 0);
    EXPECT_EQ(chunks("a"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), 1);
    EXPECT_EQ(count("SELECT has_embeddings FROM teams_messages WHERE id = 'a'"), 0);
    EXPECT_EQ(chunks("b"), 1);

    ASSERT_TRUE(set_conversation_rag_enabled(*pool, Conversation::Chat, "no-such-chat", false));
}

}  // namespace
}  // namespace teams_test
