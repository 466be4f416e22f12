// The sign-in commands reach the sign-in library through the table with the page's arguments and result forms.
#include <algorithm>

#include "auth/oauth_callback_server.h"
#include "auth/sign_in_test_support.h"
#include "commands_fixture.h"
#include "config/sign_in_build_settings.h"
#include "core/http/client.h"
#include "llm/client_factory.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "store/init_database.h"
#include "support/held_executor.h"
#include "support/temp_dir.h"
#include "sync/m365/account_owner.h"

namespace commands_test {
namespace {

// Gives the tests a sign-in harness and points the command context at it, so that each command
// called by name acts on state the test can inspect.
class SignInThroughTableTest : public CommandsFixture {
protected:
    // The constructor body runs once harness is built, so the stored address refers to a finished
    // object.
    SignInThroughTableTest() { context.sign_in = &harness.context; }
    lumora::auth::testing::SignInHarness harness;
};

TEST_F(SignInThroughTableTest, TheSignInCommandsAnswerThroughTheHost) {
    // Nobody has signed in yet, so the status carries a null user rather than leaving the key out.
    EXPECT_EQ(value("check_auth_status").dump(), R"({"is_authenticated":false,"user":null,"has_stored_tokens":false})");
    EXPECT_TRUE(value("get_current_user").is_null());
    // The address is built from the first domain in the build settings, so the test follows
    // whichever domain the build accepts.
    const std::string address = "ana@" + std::string(lumora::config::build::default_sign_in_domains[0]);
    const std::string url = value("start_microsoft_login", {{"email", address}}).get<std::string>();
    EXPECT_TRUE(url.starts_with(harness.peer.identity_url())) << url;
    // Only state is passed, so the error must name code, the absent key, both as the argument and
    // in the detail.
    EXPECT_EQ(error("complete_microsoft_login", {{"state", "s"}}),
              "invalid args `code` for command `complete_microsoft_login`: command complete_microsoft_login missing "
              "required key code");
    // No session has been stored at this point, so restoring one fails, while signing out on the
    // next line still succeeds with null.
    EXPECT_FALSE(call("restore_microsoft_session").ok);
    EXPECT_TRUE(value("logout_microsoft").is_null());
}

// Signing out replaces the model client only when the active selection is a system model. A custom
// model does not depend on the account, so its client stays.
TEST_F(SignInThroughTableTest, SigningOutPutsThePlaceholderBackForTheOrganisationsModels) {
    lumora::config::AIModelEntry entry;
    entry.model_id = "m";
    // The test reads only the client's model name, so nothing has to listen at this address.
    entry.provider_config.value = lumora::config::ProviderConfig::OpenAI{"http://127.0.0.1:1/v1", "k"};
    struct Case {
        bool system_selected;
        const char* expected_model;
    };
    for (const Case c : {Case{true, "pending-auth"}, Case{false, "m"}}) {
        SCOPED_TRACE(c.system_selected);
        config.ai_models.active_selection = {c.system_selected ? "system-gpt-4o" : "custom-1", c.system_selected};
        // Installed anew on each pass, because the first sign-out leaves pending-auth in place.
        // Without this the second case would start from the placeholder and could not find m.
        model.install(lumora::llm::create_client_from_model_entry(entry).value(), client_ready);
        EXPECT_TRUE(value("logout_microsoft").is_null());
        EXPECT_EQ(model.get()->model_name(), c.expected_model);
    }
}

TEST_F(SignInThroughTableTest, TheRemoteConfigurationCommandsAnswerThroughTheHost) {
    // The flags are an empty object until the refetch below brings in voice_mode.
    EXPECT_EQ(value("get_feature_flags"), core::Json::object());
    EXPECT_TRUE(value("refetch_system_models").is_null());
    EXPECT_EQ(harness.events.named("system-models-updated").size(), 1u);
    EXPECT_EQ(value("get_feature_flags").dump(), R"({"voice_mode":true})");
    // The refetch alone supplies no voice key, so this command fails until key_on_fetch is set on
    // the next line.
    EXPECT_EQ(error("ensure_voice_credentials"), "No se pudieron obtener las credenciales de voz del servidor");
    harness.remote_config.key_on_fetch = true;
    EXPECT_TRUE(value("ensure_voice_credentials").is_null());
}

// Signing in with another account leaves nothing of the previous one to show or search, at once rather than at
// the new account's first run, and forgets the folder and notebook choices that named the previous account's items.
// The command answers before the old rows go: they go in the background.
TEST_F(SignInThroughTableTest, AnotherAccountSigningInRemovesThePreviousAccountsData) {
    // Declared before the database so that it is destroyed after it; locals go in reverse order.
    testing_support::TempDir data{"lumora-account"};
    lumora::store::DbPoolOptions options;
    options.database_file = data.path() / "lumora.db";
    auto db = lumora::store::init_database(options).value();
    context.db = db.get();
    // A missing connection or a failed query yields -1, so a broken query cannot pass for a count
    // of 0.
    const auto scalar = [&](const std::string& sql) {
        auto c = db->acquire();
        return c ? (*c)->fetch_int(sql).value_or(-1) : -1;
    };
    // A failed assertion here returns from the lambda only, and the test carries on. The statement
    // is printed to show which one failed.
    const auto exec = [&](const std::string& sql) {
        auto c = db->acquire();
        ASSERT_TRUE(c && (*c)->execute(sql)) << sql;
    };
    // Records an owner before signing in, so that the account arriving later differs from it and
    // the removal is triggered.
    ASSERT_TRUE(lumora::sync::claim_synced_data(*db, "previous-user"));
    // Keeps background work waiting until release(), which lets the test look at the state between
    // the command's answer and the removal.
    test_support::HeldExecutor held(pool);
    context.removals = std::make_shared<lumora::store::BackgroundRemovals>(db, held, core::CancellationToken());
    exec("INSERT INTO email_folders (id, display_name) VALUES ('inbox', 'Inbox')");
    exec("INSERT INTO emails (message_id, subject, received_datetime, folder_id) VALUES ('m1', 'Nóminas', "
         "'2026-12-01T10:00:00Z', 'inbox')");
    exec("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) VALUES "
         "('m1', 'Email', 1, 0, 'Nóminas de diciembre', zeroblob(1536))");
    // The index row takes the embedding's id as its rowid, which ties the two together.
    exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) SELECT id, chunk_text, "
         "content_id, source_type FROM unified_embeddings");
    exec("INSERT INTO graph_cache (cache_key, namespace, data_json, expires_at, last_refreshed_at) VALUES ("
         "'calendar:calendars', "
         "'calendar', '[]', 9999999999, 0)");
    // Every list checked at the end starts with an entry, so finding it empty later shows that
    // signing in cleared it.
    lumora::config::OneDriveSyncedFolder folder;
    folder.id = "folder-1";
    folder.path = "/Documentos";
    folder.name = "Documentos";
    config.integrations.onedrive_sync.synced_folders = {folder};
    config.integrations.onenote_sync.enabled_notebook_ids = {"nb-1"};
    config.integrations.onenote_sync.gone_notebooks = {"Casa"};
    config.integrations.onedrive_sync.gone_folders = {"Fotos"};
    config.integrations.calendar_sync.enabled_calendars = {lumora::config::CalendarSelection{.id = "cal-1", .name = "Calendario", .is_enabled = true}};

    const std::string address = "ana@" + std::string(lumora::config::build::default_sign_in_domains[0]);
    const std::string url = value("start_microsoft_login", {{"email", address}}).get<std::string>();
    std::string state;
    // The state issued for this attempt is read out of the sign-in address, because the callback
    // has to return the same one.
    for (auto& [k, v] : lumora::auth::parse_callback_query(url.substr(url.find('?') + 1))) {
        if (k == "state") state = v;
    }
    const int port = harness.callback_server.wait_bound_ports()[0];
    core::http::Client browser;
    // The client stands in for the browser that the identity page would redirect to the local
    // callback server.
    auto page = browser.send(core::http::Request::get(
        fmt::format("http://127.0.0.1:{}/auth/callback?code=the-code&state={}", port, state)));
    ASSERT_TRUE(page && page->status == 200);
    // The event must have arrived before back() is called below, since back() on an empty list is
    // undefined.
    ASSERT_TRUE(harness.events.wait_for("microsoft-oauth-callback"));
    const auto payload = harness.events.named("microsoft-oauth-callback").back().payload;
    const auto user = value("complete_microsoft_login", {{"code", payload["code"]}, {"state", payload["state"]}});
    // Rules out an empty id, with which the owner comparison below would prove little.
    ASSERT_FALSE(user["id"].get<std::string>().empty());

    // From here until release() nothing held has run, so these checks see what the command itself
    // did.
    EXPECT_EQ(lumora::sync::synced_data_owner(*db).value(), user["id"].get<std::string>());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM email_folders"), 0);
    {
        // Its chunks are left out of every search until the background removes them.
        auto reader = db->acquire();
        ASSERT_TRUE(reader);
        const auto fenced = lumora::store::fenced_source_types(**reader);
        ASSERT_TRUE(fenced);
        EXPECT_NE(std::ranges::find(*fenced, lumora::store::SourceType::Email), fenced->end());
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM graph_cache"), 0);
    EXPECT_TRUE(config.integrations.onedrive_sync.synced_folders.empty());
    EXPECT_TRUE(config.integrations.onenote_sync.enabled_notebook_ids.empty());
    // An empty choice then means every notebook again, not every chosen one gone.
    EXPECT_TRUE(config.integrations.onenote_sync.gone_notebooks.empty());
    EXPECT_TRUE(config.integrations.onedrive_sync.gone_folders.empty());
    EXPECT_TRUE(config.integrations.calendar_sync.enabled_calendars.empty());
    // The saved configuration is checked as well as the one in memory; otherwise the old folders
    // could return on the next load.
    EXPECT_TRUE(stored_config().integrations.onedrive_sync.synced_folders.empty());

    EXPECT_EQ(held.spawned(), 1);
    // The outstanding work is recorded in the database while it waits, and both tables must be
    // empty once it has finished.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM retirement_records"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 1);
    // Must come before the wait, because held work cannot finish and the wait would run to its
    // deadline.
    held.release();
    ASSERT_TRUE(context.removals->wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings"), 0);
    // Asks the index for a word from the old chunk, so a leftover term would be found.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'diciembre'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM retirement_records"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
    // An underscore is a wildcard in LIKE, so it is escaped: retired_1 would count, retiredx would
    // not. The doubled backslash is a single one in the SQL.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'retired\\_%' ESCAPE '\\'"), 0);
    // The fixture's context outlives this test's locals, so the removals built on held are let go
    // before held is destroyed.
    context.removals.reset();
}

}  // namespace
}  // namespace commands_test
