// The local mail mirror's commands through the table: folder runs against a scripted mailbox (paging, the history
// window, the stored row), the full run as a background task (folder defaults, progress, exclusivity,
// cancellation, failures), the stored list, the settings, the status figures and opening a stored e-mail.
#include <fmt/format.h>

#include <chrono>

#include "core/text/time_format.h"
#include "email_commands_fixture.h"
#include "mail/mail_mirror.h"
#include "support/recording_event_sink.h"

namespace commands_test {
namespace {

using testing_support::M365Peer;
using testing_support::ScriptedMail;
using testing_support::ScriptedResponse;

constexpr std::int64_t now_seconds = 1'700'000'000;  // the fixture's clock: 2023-11-14T22:13:20Z

// Graph's time text of `hours` hours before the fixture's now.
std::string hours_ago(std::int64_t hours, std::int64_t extra_seconds = 0) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(now_seconds - hours * 3600 - extra_seconds));
    return core::format_rfc3339(t, core::SecondsDigits::Secs, true);
}

ScriptedMail mail(std::string id, std::string folder, std::string received) {
    return ScriptedMail{.id = id,
                        .folder_id = std::move(folder),
                        .subject = "Asunto " + id,
                        .from_name = "Ana",
                        .from_address = "ana@example.com",
                        .to = {{"Bo", "bo@example.com"}},
                        .body_html = "<p>Hola " + id + "</p>",
                        .received = std::move(received),
                        .is_read = true};
}

class EmailSyncCommandsTest : public EmailCommandsTest {
protected:
    EmailSyncCommandsTest() : mailbox(peer) {}

    // The folder as a full run would have recorded it (stored e-mails must name a known folder).
    void known_folder(const std::string& id, const std::string& name) {
        mailbox.add_folder(id, name);
        exec(fmt::format("INSERT INTO email_folders (id, display_name) VALUES ('{}', '{}')", id, name));
    }
    void add_mails(const std::string& folder, int n, std::int64_t first_hour = 1) {
        for (int i = 0; i < n; ++i) mailbox.add_mail(mail(fmt::format("{}-{:03}", folder, i), folder, hours_ago(first_hour + i)));
    }

    M365Peer mailbox;
};

TEST_F(EmailSyncCommandsTest, AFolderRunStoresEveryMessageOfAFolderListedInPagesOfFifty) {
    sign_in();
    known_folder("inbox", "Inbox");
    add_mails("inbox", 150);

    EXPECT_EQ(value("email_sync_folder", {{"folderId", "inbox"}}), 150);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE folder_id = 'inbox'"), 150);
    // The listing answers 50 of the 100 asked for; the next page starts at the oldest time the last one gave (by
    // time, not by position, so mail leaving the top in between moves nothing past the edge).
    const auto pages = listings("inbox");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].find("$filter="), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("$filter=receivedDateTime%20le%20"), std::string::npos) << pages[1];
    EXPECT_EQ(pages[1].find("$skip="), std::string::npos) << pages[1];
}

TEST_F(EmailSyncCommandsTest, AFolderRunEndsAtTheFirstMessageOlderThanTheHistoryWindow) {
    sign_in();
    known_folder("inbox", "Inbox");
    ASSERT_EQ(value("email_set_history_days", {{"days", 3}}), nullptr);
    add_mails("inbox", 55);  // 1 to 55 hours back
    mailbox.add_mail(mail("edge", "inbox", hours_ago(72)));           // exactly at the window's start: kept
    mailbox.add_mail(mail("old-1", "inbox", hours_ago(72, 1)));       // a second older: the end
    for (int i = 0; i < 60; ++i) mailbox.add_mail(mail(fmt::format("old-{:03}", i + 2), "inbox", hours_ago(80 + i)));

    EXPECT_EQ(value("email_sync_folder", {{"folderId", "inbox"}}), 56);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id = 'edge'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id LIKE 'old-%'"), 0);
    // Two pages reach the window's end; the rest of the folder is not listed.
    EXPECT_EQ(listings("inbox").size(), 2u);
    // Every full fetch was for a message inside the window.
    for (const auto& r : peer.requests()) EXPECT_EQ(r.path.find("/v1.0/me/messages/old"), std::string::npos) << r.path;
}

TEST_F(EmailSyncCommandsTest, TheCapIsTestedBetweenPages) {
    sign_in();
    known_folder("inbox", "Inbox");
    add_mails("inbox", 150);
    struct Case {
        int cap;
        int written;
    };
    // Pages of 50 from the listing: the run stops after the first page that reaches the cap; a cap of 0 or below
    // asks for one message.
    for (const Case c : {Case{60, 100}, Case{50, 50}, Case{0, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.cap);
        exec("DELETE FROM emails");
        EXPECT_EQ(value("email_sync_folder", {{"folderId", "inbox"}, {"maxEmails", c.cap}}), c.written);
    }
}

TEST_F(EmailSyncCommandsTest, TheStoredRowKeepsTheReadStateRecipientsAndPlainBodyAndFollowsAMovedMessage) {
    sign_in();
    known_folder("inbox", "Inbox");
    known_folder("archive", "Archive");
    ScriptedMail unread = mail("m1", "inbox", hours_ago(2));
    unread.is_read = false;
    unread.to = {{"Bo", "bo@example.com"}, {"", "cy@example.com"}};
    unread.body_html = "<p>Primera l&iacute;nea</p><p>" + std::string(300, 'x') + "</p>";
    mailbox.add_mail(unread);

    EXPECT_EQ(value("email_sync_folder", {{"folderId", "inbox"}}), 1);
    EXPECT_EQ(text("SELECT is_read FROM emails WHERE message_id = 'm1'"), "0");
    EXPECT_EQ(text("SELECT to_recipients FROM emails"), R"(["Bo <bo@example.com>","cy@example.com"])");
    EXPECT_EQ(text("SELECT body_content FROM emails"), "Primera línea\n" + std::string(300, 'x'));
    EXPECT_EQ(text("SELECT body_preview FROM emails"), ("Primera línea\n" + std::string(300, 'x')).substr(0, 201));
    EXPECT_EQ(text("SELECT web_link FROM emails"), "https://outlook.example/m1");
    EXPECT_EQ(text("SELECT last_sync FROM email_folders WHERE id = 'inbox'"), std::to_string(now_seconds));
    EXPECT_EQ(text("SELECT last_sync FROM email_folders WHERE id = 'archive'"), "NULL");

    // Read, renamed and moved to the archive: the next run over the archive refreshes the same row.
    unread.is_read = true;
    unread.subject = "Nuevo asunto";
    unread.folder_id = "archive";
    mailbox.add_mail(unread);
    EXPECT_EQ(value("email_sync_folder", {{"folderId", "archive"}}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails"), 1);
    EXPECT_EQ(text("SELECT folder_id || '|' || is_read || '|' || subject FROM emails"), "archive|1|Nuevo asunto");
}

TEST_F(EmailSyncCommandsTest, AFullRunRecordsFoldersSynchronisesTheEnabledOnesAndKeepsTheUsersChoices) {
    sign_in();
    mailbox.add_folder("inbox", "Bandeja de entrada");
    mailbox.add_folder("sent", "Sent Items");
    mailbox.add_folder("archive", "Archive");
    mailbox.add_folder("junk", "Junk Email");
    add_mails("inbox", 3);
    add_mails("sent", 2);
    add_mails("archive", 4);

    EXPECT_EQ(value("email_sync_all"), 5);
    EXPECT_EQ(text("SELECT group_concat(id || ':' || sync_enabled || include_in_rag || ':' || COALESCE(folder_type, "
                   "'-'), ' ') FROM (SELECT * FROM email_folders ORDER BY id)"),
              "archive:00:archive inbox:11:inbox junk:00:junk sent:11:sent");
    EXPECT_EQ(text("SELECT is_syncing || '|' || last_sync FROM email_sync_status"), fmt::format("0|{}", now_seconds));
    const auto all = tasks.get_all_tasks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, lumora::tasks::TaskStatus::Completed);
    EXPECT_EQ(all[0].display_name, "Sincronizando correos");
    EXPECT_EQ(lumora::tasks::task_type_text(all[0].task_type), "generateembeddings");

    // The user switches the inbox off and the archive on; a second full run keeps both choices.
    ASSERT_EQ(value("email_set_folder_sync", {{"folderId", "inbox"}, {"syncEnabled", false}, {"includeInRag", true}}), nullptr);
    ASSERT_EQ(value("email_set_folder_sync", {{"folderId", "archive"}, {"syncEnabled", true}, {"includeInRag", true}}), nullptr);
    EXPECT_EQ(value("email_sync_all"), 6);  // sent 2 + archive 4
    EXPECT_EQ(text("SELECT sync_enabled FROM email_folders WHERE id = 'inbox'"), "0");
    EXPECT_EQ(text("SELECT sync_enabled FROM email_folders WHERE id = 'archive'"), "1");
}

TEST_F(EmailSyncCommandsTest, FullRunProgressStepsThroughTheEnabledFolders) {
    sign_in();
    for (const char* name : {"Inbox", "Sent Items", "Drafts"}) mailbox.add_folder(name, name);
    auto events = std::make_shared<testing_support::RecordingEventSink>();
    lumora::tasks::TaskManager reporting(events);
    context.tasks = &reporting;

    EXPECT_EQ(value("email_sync_all"), 0);
    std::vector<std::string> steps;
    for (const auto& e : events->events()) {
        if (e.name != "task-status-update" || e.payload["status"] != "running") continue;
        const auto& progress = e.payload["progress"];
        if (progress.is_null()) continue;
        steps.push_back(fmt::format("{} {}", progress["current"].get<int>(), progress["message"].get<std::string>()));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"0 Obteniendo información del buzón...", "10 Actualizando carpetas...",
                                               "10 Sincronizando Drafts...", "36 Sincronizando Inbox...",
                                               "63 Sincronizando Sent Items..."}));
}

TEST_F(EmailSyncCommandsTest, OnlyOneFullRunAtATime) {
    sign_in();
    const auto running = tasks.create_task(lumora::tasks::TaskType::GenerateEmbeddings, "Sincronizando correos", true);
    EXPECT_EQ(error("email_sync_all"), "Ya hay una sincronización de correos en progreso");
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(text("SELECT is_syncing FROM email_sync_status"), "0");
    EXPECT_EQ(tasks.get_all_tasks().size(), 1u);

    // Once that one has ended a new run starts.
    tasks.update_status(running, lumora::tasks::TaskStatus::Completed);
    EXPECT_EQ(value("email_sync_all"), 0);
}

TEST_F(EmailSyncCommandsTest, ACancelledFullRunStopsBetweenMessagesAndEndsCancelled) {
    sign_in();
    mailbox.add_folder("inbox", "Inbox");
    mailbox.add_folder("sent", "Sent Items");
    add_mails("inbox", 5);
    add_mails("sent", 5);
    // The user cancels while the first message is being fetched.
    peer.server().route("GET", "/v1.0/me/messages/inbox-000", [this](const testing_support::RecordedRequest&) {
        for (const auto& t : tasks.get_active_tasks()) tasks.cancel_task(t.id);
        return ScriptedResponse::json(R"({"id":"inbox-000","subject":"s","receivedDateTime":"2023-11-14T21:00:00Z"})");
    });

    EXPECT_EQ(value("email_sync_all"), 1);
    EXPECT_EQ(tasks.get_all_tasks().at(0).status, lumora::tasks::TaskStatus::Cancelled);
    EXPECT_EQ(text("SELECT is_syncing || '|' || COALESCE(last_sync, 'none') FROM email_sync_status"), "0|none");
    EXPECT_TRUE(listings("sent").empty());
}

TEST_F(EmailSyncCommandsTest, AFullRunThatCannotStartFailsItsTask) {
    EXPECT_EQ(error("email_sync_all"), "User not authenticated. Please sign in with Microsoft.");
    auto all = tasks.get_all_tasks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, lumora::tasks::TaskStatus::Failed);
    EXPECT_EQ(all[0].error, "Error de autenticación: User not authenticated. Please sign in with Microsoft.");
    EXPECT_EQ(text("SELECT is_syncing FROM email_sync_status"), "0");

    sign_in();
    peer.server().route("GET", "/v1.0/me/mailFolders",
                        ScriptedResponse::json(testing_support::odata_error("ServiceUnavailable", "later"), 503));
    const std::string failure = error("email_sync_all");
    // Worded as the providers' Graph failures: the status with the service's message, no raw JSON body.
    const std::string refused = "Failed to fetch mail folders: Graph API returned error: 503 Service Unavailable - later";
    EXPECT_EQ(failure, "Failed to get mailbox info: " + refused);
    int failed_on_mailbox = 0;
    for (const auto& t : tasks.get_all_tasks()) failed_on_mailbox += t.error == "Error al obtener buzón: " + refused;
    EXPECT_EQ(failed_on_mailbox, 1);
    EXPECT_EQ(text("SELECT is_syncing FROM email_sync_status"), "0");
}

TEST_F(EmailSyncCommandsTest, AStaleSyncingMarkIsClearedAtStartUp) {
    exec("UPDATE email_sync_status SET is_syncing = 1");
    lumora::mail::reset_stale_mirror_sync(*db);
    EXPECT_EQ(value("email_get_sync_status_local")["is_syncing"], false);
}

}  // namespace
}  // namespace commands_test
