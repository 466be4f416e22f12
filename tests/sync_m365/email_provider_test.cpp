// The e-mail provider against a scripted mailbox on the loopback Graph peer, through the pipeline's run.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "m365_fixture.h"
#include "pipeline/pipeline_run_task.h"
#include "support/recording_event_sink.h"
#include "sync/m365/account_owner.h"
#include "sync/sync_contract.h"

namespace m365_test {
namespace {

using namespace lumora;

class EmailProviderTest : public M365Test {
protected:
    sync::DiscoveryResult discover(const sync::EmailProvider& provider) {
        auto result = provider.discover(sync::SyncState::fresh(sync::IntegrationKind::Email),
                                        core::CancellationToken::never());
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? std::move(*result) : sync::DiscoveryResult{};
    }
    pipeline::PipelineResult sync_mail() {
        auto c = coordinator();
        c->register_provider(email_provider());
        auto result = c->coordinator_run(sync::IntegrationKind::Email);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
};

TEST_F(EmailProviderTest, FirstRunStoresAndEmbedsEnabledFoldersThenFindsNothingNew) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    tenant_.add_mail(mail("sent1", 2, "sent-id"));
    tenant_.add_mail(mail("junk1", 2, "junk-id"));
    tenant_.add_mail(mail("old", 60));  // outside the 30-day window

    const auto result = sync_mail();
    EXPECT_EQ(result.items_synced, 4u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE message_id IN ('junk1', 'old')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders WHERE sync_enabled = 1"), 2);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), 0);
    // Recipients in one form: a JSON array, display names with ";" intact.
    {
        auto connection = pool_->acquire();
        auto to =
            (*connection)->fetch_optional("SELECT to_recipients, embedding_content FROM emails WHERE message_id = 'm0'");
        ASSERT_TRUE(to && *to);
        EXPECT_EQ(*(*to)->get<std::string>("to_recipients"), R"(["Ana; jefa <ana@example.com>","bo@example.com"])");
        EXPECT_NE((*to)->get<std::string>("embedding_content")->find("Carpeta: Bandeja de entrada"), std::string::npos);
    }

    const auto again = discover(*email_provider());
    EXPECT_TRUE(again.new_items.empty());
    EXPECT_TRUE(again.deleted_items.empty());
    EXPECT_EQ(again.unchanged_count, 4u);
}

// More new mails in the window than a run reads: the next runs read back from the oldest one listed until they
// meet the mails stored before, even while new mail keeps arriving; the cursor never stands above a mail not stored.
TEST_F(EmailProviderTest, AFolderPastARunsBoundIsReadBackUntilItMeetsTheMailsStoredBefore) {
    for (int i = 0; i < 20; ++i) {
        auto m = mail(fmt::format("p{}", i), 20);
        m.received = days_ago_text(20, i * 60);
        tenant_.add_mail(std::move(m));
    }
    sync_mail();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM emails"), 20);
    std::vector<std::string> burst;  // received times, newest first
    for (int i = 0; i < 700; ++i) {
        auto m = mail(fmt::format("n{}", i), 0);
        m.received = days_ago_text(0, 60 + i * 600);
        burst.push_back(m.received);
        tenant_.add_mail(std::move(m));
    }
    const auto cursor = [this] { return text("SELECT read_back_before AS v FROM email_folders WHERE id = 'inbox-id'"); };
    const auto stored_new = [this] { return scalar("SELECT COUNT(*) FROM emails WHERE message_id LIKE 'n%'"); };

    const auto first = sync_mail();
    ASSERT_EQ(first.skipped.size(), 1u);
    EXPECT_EQ(first.skipped[0],
              "Folder:Bandeja de entrada: still being read: 500 mails listed in this run, older ones follow in the next "
              "runs");
    EXPECT_EQ(stored_new(), 500);
    EXPECT_EQ(cursor(), burst[499]);

    // Mail arriving meanwhile: the newest mails are read, then the older stretch from the cursor.
    auto late = mail("late", 0);
    late.received = days_ago_text(0, 1);
    tenant_.add_mail(std::move(late));
    const auto second = sync_mail();
    EXPECT_TRUE(second.skipped.empty()) << second.skipped[0];
    EXPECT_EQ(stored_new(), 700);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 721);
    EXPECT_EQ(cursor(), "");
    EXPECT_TRUE(sync_mail().skipped.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 721);
    EXPECT_EQ(index_faults(), "");
}

// Mails received at one instant on both sides of where a run stopped: the read-back asks for that instant too, so
// none of them is passed over, and the ones stored already are not stored twice.
TEST_F(EmailProviderTest, MailsSharingTheEdgesTimeAreAllReadBack) {
    const std::string edge = days_ago_text(0, 60 + 490 * 600);
    for (int i = 0; i < 560; ++i) {
        auto m = mail(fmt::format("n{}", i), 0);
        m.received = i >= 490 && i < 510 ? edge : days_ago_text(0, 60 + i * 600);  // the bound of 500 falls among these
        tenant_.add_mail(std::move(m));
    }
    const auto first = sync_mail();
    ASSERT_EQ(first.skipped.size(), 1u);
    EXPECT_EQ(text("SELECT read_back_before AS v FROM email_folders WHERE id = 'inbox-id'"), edge);
    EXPECT_LT(scalar("SELECT COUNT(*) FROM emails"), 510);
    const auto second = sync_mail();
    EXPECT_TRUE(second.skipped.empty()) << second.skipped[0];
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 560);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT message_id) FROM emails"), 560);
    EXPECT_EQ(text("SELECT read_back_before AS v FROM email_folders WHERE id = 'inbox-id'"), "");
    EXPECT_EQ(index_faults(), "");
}

// The walk of a folder's newest mails stops at the first page that reaches below the window: the older mails are
// never listed, and the listed part still vouches for the window (a mail removed inside it is deleted).
TEST_F(EmailProviderTest, TheNewestFirstWalkStopsBelowTheWindow) {
    for (int i = 0; i < 10; ++i) tenant_.add_mail(mail("m" + std::to_string(i), 1));
    for (int i = 0; i < 300; ++i) tenant_.add_mail(mail("old" + std::to_string(i), 60 + i % 30));
    const auto pages = [this] {
        std::size_t n = 0;
        for (const auto& r : peer_.requests()) n += r.path == "/v1.0/me/mailFolders/inbox-id/messages";
        return n;
    };
    EXPECT_EQ(sync_mail().items_synced, 10u);
    tenant_.remove_mail("m3");
    const auto before = pages();
    const auto found = discover(*email_provider());
    EXPECT_EQ(pages() - before, 1u);  // 50 a page: the first reaches below the window (the folder's end: 7 pages)
    ASSERT_EQ(found.deleted_items.size(), 1u);
    EXPECT_EQ(found.deleted_items[0].key, "m3");
    EXPECT_EQ(found.unchanged_count, 9u);
}

// More mails received at one instant than a run's bound of 500: a read-back at or before that instant would list the
// same 500 again for ever, so the walk goes on through it and the folder is whole within a few runs.
TEST_F(EmailProviderTest, MailsOfOneInstantBeyondTheBoundAreAllStored) {
    const std::string instant = days_ago_text(1);
    for (int i = 0; i < 600; ++i) {
        auto m = mail(fmt::format("t{}", i), 1);
        m.received = instant;
        tenant_.add_mail(std::move(m));
    }
    for (int i = 0; i < 20; ++i) tenant_.add_mail(mail(fmt::format("o{}", i), 2 + i % 5));
    int runs = 0;
    do {
        sync_mail();
    } while (++runs < 4 && !text("SELECT read_back_before AS v FROM email_folders WHERE id = 'inbox-id'").empty());
    EXPECT_LE(runs, 2);
    EXPECT_EQ(text("SELECT read_back_before AS v FROM email_folders WHERE id = 'inbox-id'"), "");
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT message_id) FROM emails WHERE folder_id = 'inbox-id'"), 620);
}

TEST_F(EmailProviderTest, MailRemovedFromAFullyListedFolderIsDeleted) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    sync_mail();
    tenant_.remove_mail("m1");
    const auto result = sync_mail();
    EXPECT_EQ(result.items_deleted, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE message_id = 'm1'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 2);
}

// A folder switched off in the settings takes its mails and their chunks out of the index in that same run; the
// other folders keep theirs.
TEST_F(EmailProviderTest, AFolderSwitchedOffLeavesTheIndexInThatRun) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    for (int i = 0; i < 4; ++i) tenant_.add_mail(mail("s" + std::to_string(i), i + 1, "sent-id"));
    sync_mail();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE folder_id = 'sent-id' AND has_embeddings = 1"), 4);

    auto config = mail_config();
    config.include_sent = false;
    auto c = coordinator();
    c->register_provider(email_provider(config));
    const auto result = c->coordinator_run(sync::IntegrationKind::Email);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(result->items_deleted, 4u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE folder_id = 'sent-id'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE folder_id = 'inbox-id'"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email' AND content_id LIKE 's%'"), 0);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email' AND content_id LIKE 'm%'"), 0);
    EXPECT_EQ(index_faults(), "");
}

// A renamed folder's stored mails take its new name in their text and chunks.
TEST_F(EmailProviderTest, ARenamedFolderIsNamedAnewInItsMailsText) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    sync_mail();
    tenant_.rename_folder("inbox-id", "Inbox");
    const auto result = sync_mail();
    EXPECT_EQ(result.items_synced, 3u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE instr(embedding_content, 'Carpeta: Inbox') > 0"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email' AND "
                     "instr(chunk_text, 'Bandeja de entrada') > 0"),
              0);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email' AND "
                     "instr(chunk_text, 'Carpeta: Inbox') > 0"),
              0);
    // Stored under the new name, the mails are unchanged for the run after, which stores the folder's new name.
    EXPECT_EQ(sync_mail().items_synced, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders WHERE id = 'inbox-id' AND display_name = 'Inbox'"), 1);
    EXPECT_EQ(index_faults(), "");
}

// A run stopped after its listing, before the renamed folder's mails were stored again: the next run still finds
// them, however many listings came between.
TEST_F(EmailProviderTest, ARenamedFolderIsFoundAgainAfterARunStoppedBeforeStoringItsMails) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    sync_mail();
    tenant_.rename_folder("inbox-id", "Inbox");
    for (int stopped = 0; stopped < 2; ++stopped) {
        EXPECT_EQ(discover(*email_provider()).updated_items.size(), 3u) << stopped;
    }
    EXPECT_EQ(sync_mail().items_synced, 3u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE instr(embedding_content, 'Carpeta: Inbox') > 0"), 3);
    EXPECT_EQ(sync_mail().items_synced, 0u);
    EXPECT_TRUE(discover(*email_provider()).updated_items.empty());
}

// The folder listing carries each message's change key: a changed mail is fetched, stored and embedded again,
// and the chunks of its old text are gone.
TEST_F(EmailProviderTest, AChangedMailIsStoredAndEmbeddedAgain) {
    for (int i = 0; i < 2; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    sync_mail();
    const auto chunks_before = scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'");
    tenant_.edit_mail("m0", "Presupuesto revisado", "<p>Nuevo importe acordado con el cliente</p>");

    const auto found = discover(*email_provider());
    ASSERT_EQ(found.updated_items.size(), 1u);
    EXPECT_EQ(found.updated_items[0].key, "m0");
    EXPECT_EQ(found.unchanged_count, 1u);

    const auto result = sync_mail();
    EXPECT_EQ(result.items_synced, 1u);
    EXPECT_EQ(result.items_embedded, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE message_id = 'm0' AND subject = 'Presupuesto revisado' AND "
                     "has_embeddings = 1"),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'importe' AND "
                     "content_id = 'm0'"),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm0' AND chunk_text LIKE '%Asunto m"
                     "0%'"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), chunks_before);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id NOT IN (SELECT id FROM "
                     "unified_embeddings)"),
              0);
    // Stored with its new marker: nothing left for the next run.
    EXPECT_TRUE(discover(*email_provider()).updated_items.empty());

    // Fetched again with the same text (its marker moved on): its chunks stay current and it waits for none.
    run("UPDATE emails SET change_key = 'older' WHERE message_id = 'm1'");
    ASSERT_EQ(discover(*email_provider()).updated_items.size(), 1u);
    EXPECT_EQ(sync_mail().items_embedded, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1 AND needs_embedding = 0"), 2);
}

TEST_F(EmailProviderTest, AFolderWhoseListingFailsDeletesNothing) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    tenant_.add_mail(mail("s0", 1, "sent-id"));
    sync_mail();

    tenant_.fail_folder("inbox-id", 503);
    const auto failed = discover(*email_provider());
    EXPECT_TRUE(failed.deleted_items.empty());
    ASSERT_EQ(failed.skipped.size(), 1u);
    EXPECT_EQ(failed.skipped[0].label, "Folder:Bandeja de entrada");
    EXPECT_EQ(failed.unchanged_count, 1u);  // the sent folder still listed

    // A listing that fails on its second page vouches only for what its first page covered.
    tenant_.fail_folder("inbox-id", std::nullopt);
    for (int i = 10; i < 70; ++i) tenant_.add_mail(mail("n" + std::to_string(i), 1));
    sync_mail();
    tenant_.fail_folder("inbox-id", 503, 1);
    tenant_.remove_mail("m2");
    const auto partial = discover(*email_provider());
    EXPECT_TRUE(partial.deleted_items.empty());
    EXPECT_EQ(partial.skipped.size(), 1u);

    // The folder list itself failing fails the discovery: nothing is deleted.
    peer_.fail("/me/mailFolders", 503);
    auto none = email_provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::Email),
                                           core::CancellationToken::never());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(sync::SyncError::Provider));
}

TEST_F(EmailProviderTest, AnUnreadableStoredRowIsSkippedAndHealed) {
    for (int i = 0; i < 2; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    sync_mail();
    run("UPDATE emails SET received_datetime = '2026-03-05' WHERE message_id = 'm0'");
    const auto result = discover(*email_provider());
    ASSERT_EQ(result.new_items.size(), 1u);  // listed again: its row is rewritten
    EXPECT_EQ(result.new_items[0].key, "m0");
    EXPECT_EQ(result.new_items[0].locator, "Email|inbox-id|Bandeja de entrada");
    EXPECT_EQ(result.unchanged_count, 1u);
    EXPECT_TRUE(result.deleted_items.empty());
}

TEST_F(EmailProviderTest, FolderTypesAreExactAndFollowTheSwitches) {
    auto config = mail_config();
    config.include_sent = false;
    const auto provider = email_provider(config);
    EXPECT_EQ(provider->enabled_folder_type("Inbox"), "inbox");
    EXPECT_EQ(provider->enabled_folder_type("Archivo"), std::nullopt);  // archive off by default
    EXPECT_EQ(provider->enabled_folder_type("Sent Items"), std::nullopt);
    EXPECT_EQ(provider->enabled_folder_type("inbox"), std::nullopt);
    EXPECT_EQ(provider->enabled_folder_type("Inbox "), std::nullopt);
    EXPECT_TRUE(provider->in_sync_window(""));
    EXPECT_FALSE(provider->in_sync_window(days_ago_text(31)));
    config.history_days = 0;
    EXPECT_TRUE(email_provider(config)->in_sync_window("2001-01-01T00:00:00Z"));
}

TEST_F(EmailProviderTest, ProcessingGroupsByFolderAndCountsFailures) {
    tenant_.add_mail(mail("a", 1));
    tenant_.add_mail(mail("b", 2, "sent-id"));
    const auto provider = email_provider();
    auto found = discover(*provider);
    found.new_items.push_back({std::nullopt, "ghost", "inbox-id", "Email|inbox-id|Bandeja de entrada", {}, {}});
    peer_.json("/me/messages/b", "{}", 500);
    auto progress = std::make_shared<sync::SyncProgress>();
    auto items = provider->process(found.new_items, progress, core::CancellationToken::never());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 1u);
    EXPECT_EQ(progress->total(), 2u);
    EXPECT_EQ(progress->processed(), 2u);
    EXPECT_EQ(progress->failed(), 1u);
    EXPECT_EQ((*items)[0]->title(), "Asunto a");
}

TEST_F(EmailProviderTest, CancellationEndsDiscoveryAndProcessing) {
    tenant_.add_mail(mail("a", 1));
    const auto provider = email_provider();
    core::CancellationToken token;
    token.cancel();
    auto result = provider->discover(sync::SyncState::fresh(sync::IntegrationKind::Email), token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "cancelled");
    const auto found = discover(*provider);
    auto items = provider->process(found.new_items, std::make_shared<sync::SyncProgress>(), token);
    ASSERT_FALSE(items);
    EXPECT_TRUE(items.error().is(sync::SyncError::Cancelled));
}

}  // namespace
}  // namespace m365_test

#include "pipeline/provider_registration.h"
#include "sync/m365/m365_registration.h"

namespace m365_test {
namespace {

TEST_F(EmailProviderTest, FactoriesRefuseSwitchedOffIntegrationsAndRunTheEnabledOnes) {
    tenant_.add_mail(mail("a", 1));
    lumora::pipeline::ProviderRegistrations registrations;
    lumora::sync::M365ProviderSettings settings;
    settings.graph_options = [this] { return core::Result<lumora::graph::GraphClientOptions>(graph_options()); };
    lumora::sync::install_m365_provider_factories(
        registrations, std::make_shared<lumora::auth::StaticTokenProvider>(peer_.token()), settings);
    lumora::pipeline::ProviderInputs inputs;
    inputs.pool = pool_;
    inputs.config.integrations.email_sync = mail_config();
    auto c = coordinator();
    for (auto kind : {lumora::sync::IntegrationKind::Email, lumora::sync::IntegrationKind::Teams}) {
        auto refused = registrations.register_integration_provider(*c, kind, inputs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), lumora::sync::integration_disabled_text(kind));
    }
    EXPECT_EQ(lumora::sync::integration_disabled_text(lumora::sync::IntegrationKind::Email),
              "Integration 'email' is disabled");
    inputs.config.integrations.outlook_enabled = true;
    ASSERT_TRUE(registrations.register_integration_provider(*c, lumora::sync::IntegrationKind::Email, inputs));
    auto run = c->coordinator_run(lumora::sync::IntegrationKind::Email);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->items_synced, 1u);
}

// The session's token; while the run looks up its account, another account signs in (its data claim moves the
// owner on) the first time `sign_in_at` requests for the token have been made.
class SignInDuringLookup final : public lumora::auth::TokenProvider {
public:
    SignInDuringLookup(std::string token, int sign_in_at, std::function<void()> sign_in)
        : token_(std::move(token)), sign_in_at_(sign_in_at), sign_in_(std::move(sign_in)) {}
    core::Result<std::string> get_token() override {
        if (++calls_ == sign_in_at_) sign_in_();
        return token_;
    }
    core::Result<std::string> force_refresh() override { return token_; }

private:
    std::string token_;
    int sign_in_at_;
    std::function<void()> sign_in_;
    std::atomic<int> calls_{0};
};

// Another account signing in while a run looks up its own account stops the run, as a change during the run does:
// the window hears of a cancelled run, not of a failure.
class AccountLookupTest : public EmailProviderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccountLookupTest, AChangeOfAccountWhileTheRunLooksUpItsAccountStopsTheRun) {
    tenant_.add_mail(mail("a", 1));
    ASSERT_TRUE(lumora::sync::claim_synced_data(*pool_, "account-a"));
    const auto sign_in = [this] {
        auto claimed = lumora::sync::claim_synced_data(*pool_, "account-b");
        EXPECT_TRUE(claimed && *claimed);
    };
    lumora::pipeline::ProviderRegistrations registrations;
    lumora::sync::M365ProviderSettings settings;
    settings.graph_options = [this] { return core::Result<lumora::graph::GraphClientOptions>(graph_options()); };
    // Before the lookup's request is sent (the first request for the token checks the session, the second is the
    // lookup's), or once the service answered it.
    const bool before_request = GetParam();
    auto tokens = std::make_shared<SignInDuringLookup>(peer_.token(), before_request ? 2 : 0, sign_in);
    if (!before_request) {
        peer_.server().route("GET", "/v1.0/me", [&](const testing_support::RecordedRequest&) {
            sign_in();
            return testing_support::ScriptedResponse::json(R"({"id":"me-1","displayName":"Ana"})");
        });
    }
    lumora::sync::install_m365_provider_factories(registrations, tokens, settings);
    lumora::pipeline::ProviderInputs inputs;
    inputs.pool = pool_;
    inputs.config.integrations.outlook_enabled = true;
    inputs.config.integrations.email_sync = mail_config();
    auto c = coordinator();
    testing_support::RecordingEventSink events;
    lumora::pipeline::RunTaskContext context{
        .coordinator = c.get(),
        .events = &events,
        .task_pool = nullptr,
        .register_provider = [&](lumora::pipeline::PipelineCoordinator& coordinator, lumora::sync::IntegrationKind kind) {
            return registrations.register_integration_provider(coordinator, kind, inputs);
        },
    };
    auto run = lumora::pipeline::run_pipeline_task(context, lumora::sync::IntegrationKind::Email,
                                                   lumora::pipeline::PipelineTrigger::Command);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is(lumora::pipeline::PipelineError::Cancelled)) << run.error().message();
    EXPECT_EQ(events.named("pipeline://cancelled").size(), 1u);
    EXPECT_TRUE(events.named("pipeline://failed").empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterTheLookup, AccountLookupTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BeforeItsRequest") : std::string("AfterItsAnswer");
                         });

}  // namespace
}  // namespace m365_test

#include <fstream>

#include "log/logger.h"

namespace m365_test {
namespace {

TEST_F(EmailProviderTest, InfoLogLinesNeverCarryAddressesSubjectsOrBodies) {
    tenant_.add_mail(mail("private", 1));
    sync_mail();
    const auto path = lumora::log::lock_logger()->path();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t info_lines = 0;
    while (std::getline(in, line)) {
        if (line.find(R"("level":"INFO")") == std::string::npos) continue;
        ++info_lines;
        for (std::string_view secret : {"vaz@example.com", "ana@example.com", "Asunto private", "Presupuesto del"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    EXPECT_GT(info_lines, 0u);
}

}  // namespace
}  // namespace m365_test
