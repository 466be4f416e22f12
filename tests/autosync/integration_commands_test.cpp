// The integration switches through the command table over a real database and config.json, with the Graph peer
// for the first calendars and notebooks: the switch rules, what switching off removes (and keeps), the tool
// switches, the sign-in check and request, and the last-synchronisation times.
#include <chrono>
#include <filesystem>
#include <future>

#include "auth/token_manager.h"
#include "autosync_fixture.h"
#include "commands/commands_fixture.h"
#include "support/graph_peer.h"
#include "support/recording_event_sink.h"
#include "sync/m365/account_owner.h"
#include "tools/enabled_features.h"

namespace commands_test {
namespace {

// Keeps the tracked events in order, so tests can count them and see that refused or failed
// commands report nothing.
class RecordingTelemetry final : public lumora::auth::TelemetryService {
public:
    void track_event(std::string_view event, const core::Json& properties) override {
        // The name arrives as a view, so it is copied into a string that outlives the call.
        events.emplace_back(std::string(event), properties);
    }
    std::vector<std::pair<std::string, core::Json>> events;
};

// Builds the JSON text of 384 zeros. The first element has no comma before it, which keeps the
// array valid. The tests only count rows, so the values do not matter.
std::string zero_vector() {
    std::string text = "[";
    for (int i = 0; i < 384; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
}

// Connects the command context to members of this fixture. The token manager starts without a
// token, so each test begins signed out until it calls sign_in.
class IntegrationCommandsTest : public CommandsFixture {
protected:
    IntegrationCommandsTest() {
        context.db = db.get();
        context.features = &features;
        context.telemetry = &telemetry;
        context.events = &sink;
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        // Graph requests go to the local peer, which lets a test script the answers and count the
        // requests.
        context.graph_url = peer.base_url();
    }

    void sign_in() {
        // The expiry is measured on the system clock, as this fixture has no fake one; an hour is
        // far longer than a test takes.
        context.token_manager->update_cached_token(peer.token(), std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    // A failed ASSERT leaves this helper only: the test is marked as failed but goes on with its
    // next line.
    void sql(std::string_view statement, lumora::store::Connection::Params params = {}) {
        auto connection = db->acquire();
        auto done = (*connection)->execute(statement, params);
        ASSERT_TRUE(done) << statement << ": " << done.error().message();
    }
    // A failed query gives -1, which no expected row count can equal, so it cannot pass for an
    // empty table.
    std::int64_t count(std::string_view statement) {
        auto connection = db->acquire();
        auto counted = (*connection)->fetch_int(statement);
        EXPECT_TRUE(counted) << statement;
        return counted ? *counted : -1;
    }
    // One chunk of `source_type` in the four index tables (its sign-index row's contents do not matter here).
    void chunk(std::int64_t id, std::string_view source_type) {
        // The same id links the rows of one chunk across the tables, so each chunk in a test needs
        // its own: id 1 gives content id c1, rowid 1 and block 1.
        sql("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, chunk_text, vector) "
            "VALUES (?, ?, ?, 1, 0, 'texto', x'00')",
            {id, "c" + std::to_string(id), source_type});
        sql("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, 'texto', ?, ?)",
            {id, "c" + std::to_string(id), source_type});
        sql("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
            {id, zero_vector(), source_type});
        sql("INSERT INTO unified_vec_signs (block, source_type, entries) VALUES (?, ?, x'00')", {id, source_type});
    }
    // Adds up the rows in the four tables, so one intact chunk counts 4 and 0 means that it is
    // gone from all of them. A value between shows a removal that missed a table.
    std::int64_t chunks_of(std::string_view source_type) {
        const std::string type(source_type);
        return count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = '" + type + "'") +
               count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = '" + type + "'") +
               count("SELECT COUNT(*) FROM unified_vec_embeddings WHERE source_type = '" + type + "'") +
               count("SELECT COUNT(*) FROM unified_vec_signs WHERE source_type = '" + type + "'");
    }
    void switch_on_in_config(std::initializer_list<const char*> names) {
        // enabled_switch gives a pointer into the configuration and the result is not checked, so
        // the names must be ones it knows. The save afterwards makes the file agree with the
        // configuration in memory.
        for (const char* name : names) *config.integrations.enabled_switch(name) = true;
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
    }

    testing_support::TempDir dir{"integration-commands"};
    std::shared_ptr<lumora::store::DbPool> db = autosync_test::open_pool(dir);
    lumora::tools::FeatureSwitches features{lumora::tools::EnabledFeatures{}};
    RecordingTelemetry telemetry;
    testing_support::RecordingEventSink sink;
    testing_support::GraphPeer peer;
};

// Covers the rule that SharePoint cannot be on without OneDrive: where it changes a second switch,
// where it refuses, and that a refusal leaves no trace.
TEST_F(IntegrationCommandsTest, SwitchRulesBetweenOneDriveAndSharePoint) {
    switch_on_in_config({"onedrive", "sharepoint"});
    // Switching OneDrive off takes SharePoint with it, as the pair would otherwise break the rule.
    EXPECT_TRUE(value("update_integration", {{"integration", "onedrive"}, {"enabled", false}}).is_null());
    EXPECT_FALSE(stored_config().integrations.onedrive_enabled);
    EXPECT_FALSE(stored_config().integrations.sharepoint_enabled);

    EXPECT_EQ(error("update_integration", {{"integration", "sharepoint"}, {"enabled", true}}),
              "SharePoint requires OneDrive to be enabled first");
    // Only switching on needs OneDrive. Switching SharePoint off is accepted while both are off.
    EXPECT_TRUE(value("update_integration", {{"integration", "sharepoint"}, {"enabled", false}}).is_null());
    EXPECT_TRUE(value("update_integration", {{"integration", "onedrive"}, {"enabled", true}}).is_null());
    EXPECT_FALSE(stored_config().integrations.sharepoint_enabled);  // switching OneDrive on leaves SharePoint alone

    // A stored pair that breaks the rule is refused without saving anything.
    config.integrations.onedrive_enabled = false;
    // These two are set in memory only and not saved. The request below is about Teams, yet it is
    // refused, because the resulting configuration is checked as a whole.
    config.integrations.sharepoint_enabled = true;
    EXPECT_EQ(error("update_integration", {{"integration", "teams"}, {"enabled", true}}),
              "SharePoint integration requires OneDrive to be enabled first");
    // The refused change must not stay behind in memory either, or a later save would write it.
    EXPECT_FALSE(config.integrations.teams_enabled);

    // Unlike the scheduler's names these are matched exactly, so Teams with a capital is unknown,
    // and the mail source is called outlook here, not email.
    for (const char* refused : {"Teams", "email", ""}) {
        EXPECT_EQ(error("update_integration", {{"integration", refused}, {"enabled", true}}),
                  std::string("Unknown integration: ") + refused);
    }
    // OneDrive off, SharePoint off and OneDrive on are the three; the refused requests add
    // nothing.
    EXPECT_EQ(telemetry.events.size(), 3u);  // the accepted switches only
    EXPECT_EQ(telemetry.events.back().second.dump(), R"({"enabled":true,"integration":"onedrive"})");
}

// Switches two sources off one after the other and checks after each that its own rows are gone
// and the others are untouched.
TEST_F(IntegrationCommandsTest, SwitchingASourceOffRemovesItsDataAndItsTools) {
    switch_on_in_config({"teams", "outlook", "onenote", "calendar"});
    sign_in();
    {
        // The inner scope frees the write lock before the command runs, since the command has to
        // change the same switches. The config helper above does not set them, so they are
        // switched on by hand.
        auto write = features.lock.acquire_write(core::CancellationToken::never());
        features.value.teams = features.value.email = true;
    }
    // Teams has two source types in the index, and both must go with its one switch. The Email and
    // LocalFile chunks show that the removal stops there.
    chunk(1, "TeamsMessage");
    chunk(2, "TeamsChat");
    chunk(3, "Email");
    chunk(4, "LocalFile");
    // The chat starts with include_in_rag at 1, so the 0 found later can only come from switching
    // off.
    sql("INSERT INTO teams_chats (id, chat_type, include_in_rag) VALUES ('chat1', 'group', 1)");
    sql("INSERT INTO teams_messages (id, source_type, source_id, created_date_time) VALUES ('m1', 'chat', 'chat1', "
        "'2025-01-01T00:00:00Z')");
    // Unlike the Teams chat, this folder row is expected to disappear together with its mail.
    sql("INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag) VALUES ('inbox', 'Bandeja', 1, 1)");
    sql("INSERT INTO emails (message_id, subject, folder_id, received_datetime) VALUES ('e1', 'Hola', 'inbox', "
        "'2025-01-01T00:00:00Z')");

    EXPECT_TRUE(value("update_integration", {{"integration", "teams"}, {"enabled", false}}).is_null());
    EXPECT_EQ(chunks_of("TeamsMessage"), 0);
    EXPECT_EQ(chunks_of("TeamsChat"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM teams_messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM teams_chats WHERE include_in_rag = 0"), 1);  // the chat itself stays
    // All four index rows of the mail chunk are still there after Teams has gone.
    EXPECT_EQ(chunks_of("Email"), 4);
    {
        // Only the switch of the source that went off changes: teams is now false and email still
        // true.
        auto read = features.lock.acquire_read(core::CancellationToken::never());
        EXPECT_FALSE(features.value.teams);
        EXPECT_TRUE(features.value.email);
    }

    // The outlook switch stands for the data stored as Email, so the names differ between the
    // request and the index.
    EXPECT_TRUE(value("update_integration", {{"integration", "outlook"}, {"enabled", false}}).is_null());
    EXPECT_EQ(chunks_of("Email"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_folders"), 0);  // recreated switched on by the next synchronisation
    EXPECT_EQ(chunks_of("LocalFile"), 4);
    EXPECT_FALSE(stored_config().integrations.outlook_enabled);

    // Switching on, or switching a file source off, removes nothing.
    EXPECT_TRUE(value("update_integration", {{"integration", "outlook"}, {"enabled", true}}).is_null());
    // OneDrive is a file source, and the LocalFile chunk keeps its four rows when it is switched
    // off.
    EXPECT_TRUE(value("update_integration", {{"integration", "onedrive"}, {"enabled", false}}).is_null());
    EXPECT_EQ(chunks_of("LocalFile"), 4);
}

TEST_F(IntegrationCommandsTest, SwitchingTheCalendarOnKeepsTheFetchedCalendarsOnce) {
    sign_in();
    // The list comes in two pages with one calendar each, so finding both proves that the command
    // follows the paging. The second has no owner, which must not stop it from being stored.
    peer.pages("/me/calendars",
               {R"([{"id":"cal1","name":"Calendario","owner":{"name":"Ana","address":"ana@contoso.com"},"isShared":false}])",
                R"([{"id":"cal2","name":"Equipo","isShared":true}])"});
    EXPECT_TRUE(value("update_integration", {{"integration", "calendar"}, {"enabled", true}}).is_null());
    const auto stored = stored_config().integrations;
    EXPECT_TRUE(stored.calendar_enabled);
    ASSERT_EQ(stored.calendar_sync.enabled_calendars.size(), 2u);
    // The owner's address is taken from the nested owner object of the answer.
    EXPECT_EQ(stored.calendar_sync.enabled_calendars[0].owner_email, "ana@contoso.com");
    EXPECT_TRUE(stored.calendar_sync.enabled_calendars[1].is_shared);
    // A fetched calendar starts switched on, although Graph sends no such field.
    EXPECT_TRUE(stored.calendar_sync.enabled_calendars[1].is_enabled);
    const auto announced = sink.named("calendar-config-updated");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].payload["enabled_calendars"].size(), 2u);

    // With calendars already chosen nothing is fetched again.
    const auto requests = peer.requests().size();
    EXPECT_TRUE(value("update_integration", {{"integration", "calendar"}, {"enabled", true}}).is_null());
    // Compares with the count taken just before, so requests made by the first switching on do not
    // matter.
    EXPECT_EQ(peer.requests().size(), requests);
    EXPECT_EQ(sink.named("calendar-config-updated").size(), 1u);
}

// The calendars fetched on switching on belong to the account they were fetched for: another account signing in
// while the listing is held (which empties the choice) never gets them as its own choice.
TEST_F(IntegrationCommandsTest, CalendarsFetchedDuringAChangeOfAccountAreNotKept) {
    sign_in();
    // Makes account-a the owner of the stored data, so that the later claim by account-b is a real
    // change of owner.
    ASSERT_TRUE(lumora::sync::claim_synced_data(*db, "account-a"));
    std::promise<void> reached;
    std::promise<void> release;
    auto released = release.get_future().share();
    // A promise can be fulfilled only once, and a second set_value would throw. The flag lets the
    // first request alone signal and wait; later ones are answered at once.
    std::atomic<bool> first{true};
    peer.server().route("GET", "/v1.0/me/calendars", [&](const testing_support::RecordedRequest&) {
        if (first.exchange(false)) {
            reached.set_value();
            // The time limit lets the handler finish even if the test fails before it releases the
            // request.
            released.wait_for(std::chrono::seconds(30));
        }
        return testing_support::ScriptedResponse::json(
            R"({"value":[{"id":"cal1","name":"Calendario","owner":{"name":"Ana","address":"ana@contoso.com"}}]})");
    });
    // The command blocks until its listing is answered, so it runs on another thread while this
    // one changes the account.
    auto switched = std::async(std::launch::async, [&] {
        return value("update_integration", {{"integration", "calendar"}, {"enabled", true}});
    });
    // Waits until the request has reached the peer. Changing the account earlier would test a
    // listing that began under the new owner, not one overtaken by the change.
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The sign-in of another account: its data claim moves the owner on (the choice is already empty).
    auto claimed = lumora::sync::claim_synced_data(*db, "account-b");
    // The claim must succeed and also report that the owner changed; without a change the rest
    // would prove nothing.
    ASSERT_TRUE(claimed && *claimed);
    // Only now does the answer go out, so the command gets calendars that were asked for under
    // account-a while account-b owns the data.
    release.set_value();
    EXPECT_TRUE(switched.get().is_null());
    const auto stored = stored_config().integrations;
    // Only the fetched list is dropped; the switch itself is still saved.
    EXPECT_TRUE(stored.calendar_enabled);
    EXPECT_TRUE(stored.calendar_sync.enabled_calendars.empty());
    EXPECT_TRUE(sink.named("calendar-config-updated").empty());

    // Fetched for the account that owns the data now, they are kept.
    EXPECT_TRUE(value("update_integration", {{"integration", "calendar"}, {"enabled", true}}).is_null());
    // The owner stays the same during this second listing, and the handler no longer holds the
    // request, so the one calendar is stored.
    ASSERT_EQ(stored_config().integrations.calendar_sync.enabled_calendars.size(), 1u);
}

TEST_F(IntegrationCommandsTest, ListingFailuresStillSwitchTheSourceOn) {
    // Not signed in: neither list can be fetched, the switch is saved all the same.
    EXPECT_TRUE(value("update_integration", {{"integration", "calendar"}, {"enabled", true}}).is_null());
    // The command reports success here too: fetching the notebooks is an extra step, and its
    // failure is not passed to the caller.
    EXPECT_TRUE(value("update_integration", {{"integration", "onenote"}, {"enabled", true}}).is_null());
    EXPECT_TRUE(stored_config().integrations.calendar_enabled);
    EXPECT_TRUE(stored_config().integrations.onenote_enabled);
    EXPECT_TRUE(stored_config().integrations.calendar_sync.enabled_calendars.empty());
    // No event is sent for a list that could not be fetched, so the window is not told of an empty
    // choice.
    EXPECT_TRUE(sink.named("calendar-config-updated").empty());
}

// Switches OneNote on twice, with a changed answer in between. Notebooks are fetched again each
// time, unlike calendars, which are left alone once chosen.
TEST_F(IntegrationCommandsTest, SwitchingOneNoteOnStoresTheNotebooksAndRefreshesThem) {
    sign_in();
    peer.pages("/me/onenote/notebooks",
               {R"([{"id":"nb1","displayName":"Notas","createdDateTime":"2024-01-01T00:00:00Z",)"
                R"("lastModifiedDateTime":"2024-02-01T00:00:00Z","isDefault":true,"isShared":false}])"});
    EXPECT_TRUE(value("update_integration", {{"integration", "onenote"}, {"enabled", true}}).is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM onenote_notebooks WHERE id = 'nb1' AND display_name = 'Notas'"), 1);
    peer.pages("/me/onenote/notebooks",
               {R"([{"id":"nb1","displayName":"Notas 2","createdDateTime":"2024-01-01T00:00:00Z",)"
                R"("lastModifiedDateTime":"2024-03-01T00:00:00Z","isDefault":true,"isShared":false}])"});
    EXPECT_TRUE(value("update_integration", {{"integration", "onenote"}, {"enabled", true}}).is_null());
    // The row must have the new name and the new modification time, so the second listing updated
    // the stored notebook rather than skipping one it already knew.
    EXPECT_EQ(count("SELECT COUNT(*) FROM onenote_notebooks WHERE display_name = 'Notas 2' AND "
                    "last_modified_date_time = '2024-03-01T00:00:00Z'"),
              1);
}

TEST_F(IntegrationCommandsTest, PermissionsFollowTheSignInAndTheRequestTellsTheWindow) {
    const char* names[] = {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"};
    // Being signed out is answered with false, not with an error.
    for (const char* name : names) EXPECT_EQ(value("check_integration_permissions", {{"integration", name}}), false);
    sign_in();
    // One cached token turns the answer to true for all six names: the check follows the sign-in,
    // not the state of each switch.
    for (const char* name : names) EXPECT_EQ(value("check_integration_permissions", {{"integration", name}}), true);
    EXPECT_EQ(error("check_integration_permissions", {{"integration", "Teams"}}), "Unknown integration: Teams");

    EXPECT_TRUE(value("request_integration_permissions", {{"integration", "teams"}}).is_null());
    EXPECT_EQ(error("request_integration_permissions", {{"integration", "mail"}}), "Unknown integration: mail");
    const auto requested = sink.named("oauth-login-required");
    // One event for two requests: the unknown name is refused before anything is sent to the
    // window.
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].payload.dump(), R"({"integration":"teams"})");
}

// The time is kept as a plain number without a range check, and the switches play no part: both
// sources are off here.
TEST_F(IntegrationCommandsTest, SyncTimesAreStoredAsGiven) {
    EXPECT_TRUE(value("update_integration_sync_time", {{"integration", "sharepoint"}, {"timestamp", -5}}).is_null());
    EXPECT_TRUE(value("update_integration_sync_time", {{"integration", "outlook"}, {"timestamp", 0}}).is_null());
    const auto stored = stored_config().integrations;
    EXPECT_EQ(stored.sharepoint_last_sync, -5);
    // Zero is a stored time and differs from no time at all, which is what Teams still has below.
    EXPECT_EQ(stored.outlook_last_sync, 0);
    EXPECT_FALSE(stored.teams_last_sync);
    EXPECT_EQ(error("update_integration_sync_time", {{"integration", "email"}, {"timestamp", 1}}),
              "Unknown integration: email");
}

// Checks the order of the steps: the configuration has to be saved before data is removed or the
// event is tracked, so a failed save leaves everything as it was.
TEST_F(IntegrationCommandsTest, AFailedSaveChangesNothingAndRemovesNothing) {
    switch_on_in_config({"teams"});
    chunk(1, "TeamsMessage");
    const auto file = *folders.app_config_path();
    std::filesystem::remove(file);
    // The inner folder keeps the path from being an empty directory, which a plain remove could
    // still clear away.
    std::filesystem::create_directories(file / "blocker");  // config.json is now a folder: every save fails

    EXPECT_FALSE(call("update_integration", {{"integration", "teams"}, {"enabled", false}}).ok);
    // The new value must not remain in memory after the failed save, or the running program and
    // the file would disagree.
    EXPECT_TRUE(config.integrations.teams_enabled);
    // The full count of 4 shows that the removal had not begun in any of the index tables.
    EXPECT_EQ(chunks_of("TeamsMessage"), 4);
    EXPECT_TRUE(telemetry.events.empty());

    EXPECT_FALSE(call("update_integration_sync_time", {{"integration", "teams"}, {"timestamp", 7}}).ok);
    // The same holds for the synchronisation time: 7 was refused with the save, so the field is
    // still unset.
    EXPECT_FALSE(config.integrations.teams_last_sync);
}

}  // namespace
}  // namespace commands_test
