// The removals of the settings (a mail folder, a OneNote notebook, the Teams chats or channels switched off) stopped
// part-way leave only whole items: a row left keeps its chunks and its embedded mark, no chunk outlives its row, and
// the same removal asked again finishes the job. A row that refuses to go (a trigger) stands for the stop.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "store/source_type.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/onenote_provider.h"
#include "sync/m365/teams_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

class BulkRemovalTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        for (int i = 0; i < 4; ++i) tenant_.add_mail(mail("s" + std::to_string(i), i + 1, "sent-id"));
        tenant_.add_mail(mail("m0", 1));
        tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1), {"Vaz", "Eva"});
        tenant_.add_chat_message("chat-1", {"c1", "Vaz", "<p>Hola equipo</p>", days_ago_text(2), std::nullopt});
        tenant_.add_chat_message("chat-1", {"c2", "Eva", "<p>Revisad el informe</p>", days_ago_text(1), std::nullopt});
        tenant_.add_notebook("nb-1", "Trabajo");
        tenant_.add_section("nb-1", "sec-1", "Q1");
        tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan de ventas</p>", days_ago_text(1));
        tenant_.add_page("sec-1", "p2", "Actas", "<p>Acta del lunes</p>", days_ago_text(2));
        tenant_.add_page("sec-1", "p3", "Ideas", "<p>Ideas sueltas</p>", days_ago_text(3));
    }
    void sync(sync::IntegrationKind kind) {
        auto c = coordinator();
        if (kind == sync::IntegrationKind::Email) {
            c->register_provider(email_provider());
        } else if (kind == sync::IntegrationKind::Teams) {
            config::TeamsSyncConfig config;
            config.include_channels = false;
            c->register_provider(teams_provider(config));
        } else {
            config::OneNoteSyncConfig config;
            config.history_days = 30;
            auto graph = std::make_shared<const graph::GraphClient>(
                std::make_shared<auth::StaticTokenProvider>(peer_.token()), graph_options());
            c->register_provider(std::make_shared<sync::OneNoteProvider>(pool_, graph, config));
        }
        auto result = c->coordinator_run(kind);
        ASSERT_TRUE(result) << result.error().chain();
        ASSERT_EQ(index_faults(), "");
    }
};

TEST_F(BulkRemovalTest, ARemovalStoppedPartWayLeavesWholeItemsAndFinishesWhenAskedAgain) {
    struct Case {
        std::string name;
        sync::IntegrationKind kind;
        std::string refuse;  // the table and the condition on OLD of the row that refuses to go
        std::string left;    // rows of the choice switched off
        std::function<core::Result<std::size_t>()> remove;
    };
    const std::vector<Case> cases = {
        {"mail folder", sync::IntegrationKind::Email, "emails WHEN OLD.message_id = 's2'",
         "SELECT COUNT(*) FROM emails WHERE folder_id = 'sent-id'",
         [this] { return sync::take_out_mail_folder_types(*pool_, {"sent"}); }},
        {"notebook", sync::IntegrationKind::OneNote, "onenote_pages WHEN OLD.id = 'p2'",
         "SELECT COUNT(*) FROM onenote_pages WHERE notebook_id = 'nb-1'",
         [this] { return sync::take_out_notebooks(*pool_, {"nb-1"}); }},
        {"chats", sync::IntegrationKind::Teams, "teams_messages WHEN OLD.remote_id = 'c2'",
         "SELECT (SELECT COUNT(*) FROM teams_messages) + (SELECT COUNT(*) FROM teams_chats)",
         [this] { return sync::take_out_teams_kind(*pool_, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync(c.kind);
        ASSERT_GT(scalar(c.left), 0);
        run(fmt::format("CREATE TRIGGER refuse_removal BEFORE DELETE ON {} BEGIN SELECT RAISE(ABORT, 'kept'); END",
                        c.refuse));
        EXPECT_FALSE(c.remove());
        EXPECT_GT(scalar(c.left), 0);
        EXPECT_EQ(index_faults(), "");
        run("DROP TRIGGER refuse_removal");
        ASSERT_TRUE(c.remove());
        EXPECT_EQ(scalar(c.left), 0);
        EXPECT_EQ(index_faults(), "");
    }
    // What was not switched off keeps its place in the index.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE folder_id = 'inbox-id' AND has_embeddings = 1"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_notebooks WHERE id = 'nb-1'"), 1);  // listed in the settings
}

// A run's own removal of an item whose chunks do not go keeps the item whole and its state unsaved, so the next run
// removes both.
TEST_F(BulkRemovalTest, AnItemWhoseChunksDoNotGoKeepsItsRowUntilTheNextRun) {
    sync(sync::IntegrationKind::Teams);
    run("CREATE TRIGGER refuse_removal BEFORE DELETE ON unified_embeddings WHEN OLD.content_id = 'chat-1/c2' BEGIN "
        "SELECT RAISE(ABORT, 'kept'); END");
    config::TeamsSyncConfig off;
    off.include_chats = false;
    off.include_channels = false;
    const auto removal = [&] {
        auto c = coordinator();
        c->register_provider(teams_provider(off));
        auto result = c->coordinator_run(sync::IntegrationKind::Teams);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
    };
    removal();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE id = 'chat-1/c2' AND has_embeddings = 1"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE id = 'chat-1/c1'"), 0);
    EXPECT_EQ(index_faults(), "");
    run("DROP TRIGGER refuse_removal");
    removal();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 0);
    EXPECT_EQ(index_faults(), "");
}

// A bulk removal commits its transactions one by one: the ones before a stop are gone for good, the one it stopped
// in is left whole. With no time for a second slice, each transaction holds one slice.
TEST_F(BulkRemovalTest, EachBatchGoesInItsOwnTransaction) {
    sync(sync::IntegrationKind::Email);
    run("CREATE TRIGGER refuse_removal BEFORE DELETE ON emails WHEN OLD.message_id = 's2' BEGIN SELECT RAISE(ABORT, "
        "'kept'); END");
    const auto removed = [this] {
        return sync::remove_items_in_batches(sync::RunOwner{}, *pool_,
                                             "SELECT message_id FROM emails WHERE folder_id = ? ORDER BY message_id",
                                             {std::string("sent-id")},
                                             "DELETE FROM emails WHERE message_id = ? AND folder_id = ?",
                                             store::source_type_name(store::SourceType::Email), 2,
                                             store::BatchPacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    };
    EXPECT_FALSE(removed());
    const auto left = [this] {
        std::string ids;
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto rows = (*connection)->fetch_all("SELECT message_id FROM emails WHERE folder_id = 'sent-id' ORDER BY 1");
        EXPECT_TRUE(rows);
        for (const auto& row : *rows) ids += row.get<std::string>("message_id").value_or("?") + " ";
        return ids;
    };
    EXPECT_EQ(left(), "s2 s3 ");
    EXPECT_EQ(index_faults(), "");
    run("DROP TRIGGER refuse_removal");
    const auto rest = removed();
    ASSERT_TRUE(rest) << rest.error().message();
    EXPECT_EQ(*rest, 2u);
    EXPECT_EQ(left(), "");
    EXPECT_EQ(index_faults(), "");
}

}  // namespace
}  // namespace m365_test
