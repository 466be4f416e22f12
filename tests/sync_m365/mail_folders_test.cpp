// Mail folders as the mail run finds and walks them: by their role in the mailbox, whatever their display names'
// language, and page after page by received time, so mail that leaves a folder's top during the walk moves no other
// mail out of it.
#include <algorithm>
#include <memory>
#include <gtest/gtest.h>

#include "graph/account_fence.h"
#include "m365_fixture.h"

namespace m365_test {
namespace {

using namespace lumora;

class MailFoldersTest : public M365Test {
protected:
    pipeline::PipelineResult sync_mail(testing_support::GraphPeer& graph, config::EmailSyncConfig config = mail_config()) {
        auto options = graph_options();
        options.base_url = graph.base_url();
        auto c = coordinator();
        c->register_provider(std::make_shared<sync::EmailProvider>(std::make_shared<auth::StaticTokenProvider>(graph.token()),
                                                                   pool_, config, options));
        auto result = c->coordinator_run(sync::IntegrationKind::Email);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
    static std::size_t requests_to(const testing_support::GraphPeer& graph, std::string_view path) {
        std::size_t n = 0;
        for (const auto& r : graph.requests()) n += r.path == path;
        return n;
    }
    std::vector<std::string> stored_ids() {
        std::vector<std::string> ids;
        auto connection = pool_->acquire();
        const auto rows = (*connection)->fetch_all("SELECT message_id FROM emails ORDER BY message_id");
        for (const auto& row : *rows) ids.push_back(*row.get<std::string>("message_id"));
        return ids;
    }
};

TEST_F(MailFoldersTest, AFrenchMailboxSyncsItsInboxAndSentByRole) {
    testing_support::GraphPeer french;
    testing_support::M365Peer mailbox(french);
    mailbox.add_folder("fr-inbox", "Boîte de réception", "inbox");
    mailbox.add_folder("fr-sent", "Éléments envoyés", "sentitems");
    mailbox.add_folder("fr-junk", "Courrier indésirable", "junkemail");
    // A user's own folder that bears an English role name is not the Inbox.
    mailbox.add_folder("own", "Inbox");
    for (const auto& [id, folder] : {std::pair{"r1", "fr-inbox"}, {"r2", "fr-inbox"}, {"e1", "fr-sent"},
                                     {"j1", "fr-junk"}, {"o1", "own"}}) {
        mailbox.add_mail(mail(id, 1, folder));
    }

    const auto result = sync_mail(french);
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "r1", "r2"}));
    EXPECT_TRUE(result.skipped.empty()) << result.skipped.front();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders WHERE id = 'fr-inbox' AND folder_type = 'inbox'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders WHERE id = 'fr-sent' AND folder_type = 'sent'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders WHERE id = 'own'"), 0);

    // The roles are asked once for the account, and again once another account owns the data.
    const auto asked = requests_to(french, "/v1.0/me/mailFolders/inbox");
    EXPECT_EQ(asked, 1u);
    sync_mail(french);
    EXPECT_EQ(requests_to(french, "/v1.0/me/mailFolders/sentitems"), 1u);
    ASSERT_TRUE(graph::change_owner_exclusively([] { return core::Result<bool>(true); }));
    sync_mail(french);
    EXPECT_EQ(requests_to(french, "/v1.0/me/mailFolders/inbox"), 2u);
}

// Roles that cannot be read leave the folders known by their names only: a folder whose name is not in the table
// may still be one the user chose, so its stored mails stay (and no role is said to be missing).
TEST_F(MailFoldersTest, UnreadableRolesRemoveNoMailOfAFolderTheNamesDoNotTell) {
    const auto mailbox_of = [this](testing_support::GraphPeer& graph) {
        auto mailbox = std::make_unique<testing_support::M365Peer>(graph);
        mailbox->add_folder("fr-inbox", "Boîte de réception", "inbox");
        mailbox->add_mail(mail("r1", 1, "fr-inbox"));
        return mailbox;
    };
    testing_support::GraphPeer by_role;
    const auto first = mailbox_of(by_role);
    sync_mail(by_role);
    ASSERT_EQ(stored_ids(), std::vector<std::string>{"r1"});
    // The same mailbox at another address, whose roles are refused: nothing tells its folder's type.
    testing_support::GraphPeer refused;
    const auto second = mailbox_of(refused);
    refused.fail("/me/mailFolders/inbox", 503);
    const auto result = sync_mail(refused);
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"r1"});
    for (const auto& skipped : result.skipped)
        EXPECT_EQ(skipped.find("No folder of the mailbox has this role"), std::string::npos) << skipped;
}

// A mailbox whose folder names the table does not know, its roles refused at its first run: the run says it could
// not tell its folders apart and is not recorded as a synchronisation; once the roles answer, the folders sync.
TEST_F(MailFoldersTest, AnUntabledMailboxWhoseRolesFailSaysSoAndIsNotRecordedAsASync) {
    testing_support::GraphPeer french;
    testing_support::M365Peer mailbox(french);
    mailbox.add_folder("fr-inbox", "Boîte de réception", "inbox");
    mailbox.add_folder("fr-sent", "Éléments envoyés", "sentitems");
    mailbox.add_mail(mail("r1", 1, "fr-inbox"));
    const auto synced_at = [this] {
        auto state = sync::SyncState::load(*pool_, sync::IntegrationKind::Email);
        EXPECT_TRUE(state);
        return state && *state ? (*state)->last_sync_at : std::nullopt;
    };
    // Refused once; then answered as the mailbox answers it.
    french.fail("/me/mailFolders/inbox", 503, 1, {}, R"({"id":"fr-inbox","displayName":"Boîte de réception"})");
    const auto refused = sync_mail(french);
    EXPECT_TRUE(stored_ids().empty());
    ASSERT_EQ(refused.skipped.size(), 2u);
    for (const std::string label : {"Folder:Bandeja de entrada: ", "Folder:Elementos enviados: "}) {
        EXPECT_NE(std::find(refused.skipped.begin(), refused.skipped.end(),
                            label + "The roles of the mailbox's folders could not be read and no folder bears a known "
                                    "name of this role"),
                  refused.skipped.end())
            << label;
    }
    EXPECT_FALSE(synced_at().has_value());

    const auto answered = sync_mail(french);
    EXPECT_TRUE(answered.skipped.empty()) << answered.skipped.front();
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"r1"});
    EXPECT_TRUE(synced_at().has_value());
}

// A run that finds no folder for a switched-on role says so in its report; roles that cannot be read fall back to
// the folders' names.
TEST_F(MailFoldersTest, ARoleWithoutAFolderIsReportedAndUnreadableRolesFallBackToNames) {
    testing_support::GraphPeer other;
    testing_support::M365Peer mailbox(other);
    mailbox.add_folder("in", "Postkasten", "inbox");
    mailbox.add_mail(mail("p1", 1, "in"));
    const auto result = sync_mail(other);
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"p1"});
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_NE(result.skipped[0].find("Folder:Elementos enviados"), std::string::npos) << result.skipped[0];
    EXPECT_NE(result.skipped[0].find("No folder of the mailbox has this role"), std::string::npos);

    // The fixture's mailbox, its roles refused: its Spanish and English names still tell its folders.
    tenant_.add_mail(mail("m0", 1));
    tenant_.add_mail(mail("s0", 1, "sent-id"));
    peer_.fail("/me/mailFolders/inbox", 503);
    const auto named = sync_mail(peer_);
    EXPECT_EQ(named.items_synced, 2u);
    EXPECT_TRUE(named.skipped.empty());
}

// Mails leave the folder's top between two pages of its walk: no other mail is missed, and none of the stored
// mails the walk still finds is deleted.
TEST_F(MailFoldersTest, MailsLeavingTheTopBetweenPagesMoveNoOtherMailOut) {
    // Newest first by number, three mails to an instant, so page edges fall inside an instant.
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        auto m = mail(fmt::format("m{:03}", i), 1, "inbox-id");
        m.received = days_ago_text(1, i / 3 * 60);
        ids.push_back(m.id);
        tenant_.add_mail(m);
    }
    sync_mail(peer_);
    ASSERT_EQ(stored_ids(), ids);

    // Five mails of the top leave once the first page is served: by position, the next five would be passed over
    // and deleted as gone.
    tenant_.remove_mails_after_pages("inbox-id", 1, {"m000", "m001", "m002", "m003", "m004"});
    const auto result = sync_mail(peer_);
    EXPECT_EQ(result.items_deleted, 0u);  // listed before they left: the next run removes them
    EXPECT_EQ(result.items_synced, 0u);
    EXPECT_EQ(stored_ids(), ids);
    const auto next = sync_mail(peer_);
    EXPECT_EQ(next.items_deleted, 5u);
    EXPECT_EQ(next.items_synced, 0u);
    EXPECT_EQ(stored_ids(), std::vector<std::string>(ids.begin() + 5, ids.end()));
}

}  // namespace
}  // namespace m365_test
