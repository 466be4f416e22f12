// The stored mail list, the mail settings, the mirror's status figures and opening a stored e-mail, through the
// table over a real database.
#include <fmt/format.h>

#include "email_commands_fixture.h"

namespace commands_test {
namespace {

class EmailMirrorViewsTest : public EmailCommandsTest {
protected:
    void folder(const std::string& id, const std::string& name, int sync_enabled, std::optional<std::string> type = {}) {
        exec(fmt::format("INSERT INTO email_folders (id, display_name, folder_type, sync_enabled, include_in_rag, "
                         "total_count) VALUES ('{}', '{}', {}, {}, 1, 9)",
                         id, name, type ? "'" + *type + "'" : "NULL", sync_enabled));
    }
    void email(const std::string& message_id, const std::string& folder_sql, const std::string& received) {
        exec(fmt::format("INSERT INTO emails (message_id, subject, to_recipients, received_datetime, folder_id, web_link) "
                         "VALUES ('{0}', 'S {0}', '[\"Bo <bo@x.com>\"]', '{1}', {2}, 'https://outlook.office.com/mail/{0}')",
                         message_id, received, folder_sql));
    }
    void chunk(const std::string& message_id, int index) {
        exec(fmt::format("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, "
                         "vector) VALUES ('{}', 'Email', 1, {}, 't', zeroblob(4))",
                         message_id, index));
    }
    std::vector<std::string> listed_ids(const core::Json& args) {
        std::vector<std::string> out;
        for (const auto& e : value("email_get_local_emails", args)) out.push_back(e["message_id"]);
        return out;
    }
};

TEST_F(EmailMirrorViewsTest, TheLocalListIsNewestFirstPerFolderOrOverTheEnabledFolders) {
    folder("on", "Inbox", 1);
    folder("off", "Archive", 0);
    email("a", "'on'", "2023-11-01T10:00:00Z");
    email("b", "'on'", "2023-11-03T10:00:00Z");
    email("c", "'off'", "2023-11-02T10:00:00Z");
    email("d", "NULL", "2023-11-04T10:00:00Z");

    struct Case {
        core::Json args;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {core::Json::object(), {"b", "a"}},
        {{{"folderId", "off"}}, {"c"}},  // one folder: its switch does not matter
        {{{"folderId", ""}}, {}},
        {{{"limit", 1}}, {"b"}},
        {{{"limit", 0}}, {}},
        {{{"limit", -1}}, {"b", "a"}},  // no upper bound
        {{{"skip", 1}}, {"a"}},
        {{{"skip", 5}}, {}},
        {{{"skip", -4}}, {"b", "a"}},
        {{{"folderId", nullptr}, {"skip", nullptr}, {"limit", nullptr}}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(listed_ids(c.args), c.ids);
    }
}

TEST_F(EmailMirrorViewsTest, PagesAfterTheLastRowSeenEqualTheOffsetPagesAtEveryDepth) {
    folder("on1", "Inbox", 1);
    folder("on2", "Sent", 1);
    folder("off", "Archive", 0);
    // Many e-mails share a received time, and the ids run against the time order in places, so only a total
    // order (time, then id) gives the same rows both ways.
    const char* folders[] = {"'on1'", "'on2'", "'off'"};
    for (int i = 0; i < 40; ++i) {
        email(fmt::format("m{:02}", i), folders[(i * 7) % 3], fmt::format("2023-11-{:02}T10:00:00Z", 1 + (i * 11) % 6));
    }
    struct Row {
        std::string received;
        std::int64_t id;
        std::string message_id;
    };
    const auto rows = [](const core::Json& page) {
        std::vector<Row> out;
        for (const auto& e : page) out.push_back({e["received_datetime"], e["id"], e["message_id"]});
        return out;
    };
    const auto ids = [](const std::vector<Row>& page) {
        std::vector<std::string> out;
        for (const auto& r : page) out.push_back(r.message_id);
        return out;
    };
    for (const core::Json scope : {core::Json::object(), core::Json{{"folderId", "on2"}}, core::Json{{"folderId", "off"}}}) {
        auto everything = scope;
        everything["limit"] = -1;
        const auto all = rows(value("email_get_local_emails", everything));
        ASSERT_GT(all.size(), 8u) << scope.dump();
        // The whole list is newest first with ties by id, highest first.
        for (std::size_t i = 1; i < all.size(); ++i) {
            EXPECT_TRUE(all[i - 1].received > all[i].received ||
                        (all[i - 1].received == all[i].received && all[i - 1].id > all[i].id))
                << scope.dump() << " at " << i;
        }
        for (const int size : {1, 3, 7}) {
            SCOPED_TRACE(fmt::format("{} size {}", scope.dump(), size));
            std::optional<Row> last;
            std::size_t depth = 0;
            for (;;) {
                auto args = scope;
                args["limit"] = size;
                auto offset_args = args;
                offset_args["skip"] = static_cast<std::int64_t>(depth);
                if (last) {
                    args["afterReceived"] = last->received;
                    args["afterId"] = last->id;
                }
                const auto page = rows(value("email_get_local_emails", args));
                EXPECT_EQ(ids(page), ids(rows(value("email_get_local_emails", offset_args)))) << "depth " << depth;
                // A skip counts from the row seen.
                auto skipped = args;
                skipped["skip"] = 2;
                offset_args["skip"] = static_cast<std::int64_t>(depth + 2);
                EXPECT_EQ(ids(rows(value("email_get_local_emails", skipped))),
                          ids(rows(value("email_get_local_emails", offset_args))))
                    << "depth " << depth;
                if (page.empty()) break;
                depth += page.size();
                last = page.back();
            }
            EXPECT_EQ(depth, all.size());
        }
    }
    // Half a position is refused rather than read as the list's start.
    EXPECT_EQ(error("email_get_local_emails", {{"afterId", 3}}), "afterReceived and afterId go together");
    EXPECT_EQ(error("email_get_local_emails", {{"afterReceived", "2023-11-02T10:00:00Z"}}),
              "afterReceived and afterId go together");
}

TEST_F(EmailMirrorViewsTest, StoredBodiesAreCleanedBeforeTheyAreShown) {
    folder("on", "Inbox", 1);
    exec("INSERT INTO emails (message_id, received_datetime, folder_id, body_content) VALUES ('m', "
         "'2023-11-01T10:00:00Z', 'on', '<p onclick=\"steal()\">Hola<script>steal()</script> <a "
         "href=\"javascript:steal()\">aqui</a></p>')");
    const auto body = value("email_get_local_emails").at(0).at("body_content").get<std::string>();
    EXPECT_NE(body.find("Hola"), std::string::npos) << body;
    EXPECT_NE(body.find("aqui"), std::string::npos) << body;
    for (const auto* kept_out : {"script", "onclick", "javascript:"}) {
        EXPECT_EQ(body.find(kept_out), std::string::npos) << kept_out << " in " << body;
    }
}

TEST_F(EmailMirrorViewsTest, ALocalEmailCarriesEveryFieldWithNullsAndDefaults) {
    folder("on", "Inbox", 1);
    exec("INSERT INTO emails (message_id, received_datetime, folder_id, to_recipients, cc_recipients, has_embeddings) "
         "VALUES ('m', '2023-11-01T10:00:00Z', 'on', NULL, 'not json; Bo <bo@x.com>', NULL)");
    const auto e = value("email_get_local_emails").at(0);
    EXPECT_EQ(e.dump(),
              fmt::format(R"({{"id":{},"message_id":"m","subject":"","from_name":"","from_email":"","to_recipients":[],)"
                          R"("cc_recipients":["not json","Bo <bo@x.com>"],"body_content":null,"body_preview":null,)"
                          R"("received_datetime":"2023-11-01T10:00:00Z","web_link":null,"importance":"normal",)"
                          R"("is_read":false,"has_attachments":false,"folder_id":"on","include_in_rag":true,)"
                          R"("has_embeddings":false}})",
                          e["id"].get<std::int64_t>()));
    // Limits above 100 give 100.
    for (int i = 0; i < 120; ++i) email(fmt::format("x{}", i), "'on'", "2023-10-01T10:00:00Z");
    EXPECT_EQ(value("email_get_local_emails", {{"limit", 500}}).size(), 100u);
    EXPECT_EQ(value("email_get_local_emails").size(), 50u);
}

TEST_F(EmailMirrorViewsTest, AnEmptyImportanceReadsAsEmptyTextAndADamagedEmailIsLeftOutOfThePage) {
    folder("on", "Inbox", 1);
    email("a", "'on'", "2023-11-01T10:00:00Z");
    exec("INSERT INTO emails (message_id, received_datetime, folder_id, importance) VALUES ('plain', "
         "'2023-11-02T10:00:00Z', 'on', NULL)");
    // A subject stored as bytes cannot be shown as text.
    exec("INSERT INTO emails (message_id, subject, received_datetime, folder_id) VALUES ('bytes', X'00FF', "
         "'2023-11-03T10:00:00Z', 'on')");
    const auto page = value("email_get_local_emails");
    ASSERT_EQ(page.size(), 2u) << page.dump();
    EXPECT_EQ(page[0]["message_id"], "plain");
    EXPECT_EQ(page[0]["importance"], "");
    EXPECT_EQ(page[1]["message_id"], "a");
}

TEST_F(EmailMirrorViewsTest, ADamagedFolderDoesNotHideTheOtherFolders) {
    folder("good", "Inbox", 1);
    exec("INSERT INTO email_folders (id, display_name, sync_enabled) VALUES ('bad', X'00FF', 1)");
    for (const char* command : {"email_get_sync_config", "email_get_sync_status_local"}) {
        SCOPED_TRACE(command);
        const auto folders = value(command)["folders"];
        ASSERT_EQ(folders.size(), 1u) << folders.dump();
        EXPECT_EQ(folders[0]["id"], "good");
    }
}

TEST_F(EmailMirrorViewsTest, TheHistoryWindowIsAtLeastOneDay) {
    for (int days : {0, -5}) {
        SCOPED_TRACE(days);
        EXPECT_EQ(error("email_set_history_days", {{"days", days}}), "Minimum history days is 1");
    }
    EXPECT_EQ(value("email_set_history_days", {{"days", 1}}), nullptr);
    EXPECT_EQ(value("email_get_sync_status_local")["history_days"], 1);
    EXPECT_TRUE(error("email_set_history_days", {{"days", 10.0}}).starts_with("invalid args `days`"));
}

TEST_F(EmailMirrorViewsTest, SwitchingRetrievalOffRemovesTheFolderChunksWhateverTheMarks) {
    folder("f", "Inbox", 1);
    folder("g", "Other", 1);
    email("a", "'f'", "2023-11-01T10:00:00Z");
    email("b", "'f'", "2023-11-02T10:00:00Z");
    email("c", "'f'", "2023-11-03T10:00:00Z");
    email("z", "'g'", "2023-11-03T10:00:00Z");
    chunk("a", 0);
    chunk("a", 1);
    chunk("b", 0);
    chunk("z", 0);
    // The e-mails' own marks were never set by whoever stored the chunks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 0);

    ASSERT_EQ(value("email_set_folder_sync", {{"folderId", "f"}, {"syncEnabled", true}, {"includeInRag", true}}), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 4);

    ASSERT_EQ(value("email_set_folder_sync", {{"folderId", "f"}, {"syncEnabled", true}, {"includeInRag", false}}), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id IN ('a', 'b')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'z'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE folder_id = 'f' AND include_in_rag = 0"), 3);
    EXPECT_EQ(text("SELECT include_in_rag FROM email_folders WHERE id = 'f'"), "0");

    // A folder nobody knows changes nothing.
    EXPECT_EQ(value("email_set_folder_sync", {{"folderId", "nope"}, {"syncEnabled", false}, {"includeInRag", false}}), nullptr);
}

TEST_F(EmailMirrorViewsTest, SyncSettingsAreValidatedStoredAndShownWithTheKnownFolders) {
    EXPECT_EQ(value("email_get_sync_config").dump(),
              R"({"history_days":15,"sync_interval_minutes":0,"include_inbox":true,"include_sent":true,)"
              R"("include_drafts":false,"include_archive":false,"folders":[]})");
    for (int days : {6, -1}) {
        EXPECT_EQ(error("email_update_sync_config", {{"config", {{"history_days", days}}}}), "Minimum history days is 7");
    }
    EXPECT_TRUE(error("email_update_sync_config", {{"config", {{"history_days", 30.0}}}}).starts_with("invalid args"));
    EXPECT_TRUE(error("email_update_sync_config", {{"config", {{"include_inbox", "yes"}}}}).starts_with("invalid args"));

    EXPECT_EQ(value("email_update_sync_config", {{"config", {{"history_days", 3650}, {"sync_interval_minutes", -5}}}}),
              nullptr);
    EXPECT_EQ(stored_config().integrations.email_sync.history_days, 3650);
    EXPECT_EQ(stored_config().integrations.email_sync.sync_interval_minutes, -5);
    // The mirror's own window is another value.
    EXPECT_EQ(text("SELECT history_days FROM email_sync_status"), "30");

    folder("b", "Bandeja", 1, "inbox");
    exec("INSERT INTO email_folders (id, display_name, sync_enabled, total_count) VALUES ('a', 'Archivo', NULL, NULL)");
    email("m", "'b'", "2023-11-01T10:00:00Z");
    EXPECT_EQ(value("email_get_sync_config")["folders"].dump(),
              R"([{"id":"a","display_name":"Archivo","folder_type":null,"sync_enabled":false,"include_in_rag":false,)"
              R"("total_count":0,"local_count":0},{"id":"b","display_name":"Bandeja","folder_type":"inbox",)"
              R"("sync_enabled":true,"include_in_rag":true,"total_count":9,"local_count":1}])");
}

TEST_F(EmailMirrorViewsTest, StatusFiguresLocallyAndWithTheLiveFolders) {
    EXPECT_EQ(value("email_get_sync_status_local").dump(),
              R"({"total_emails":0,"emails_with_embeddings":0,"last_sync":null,"is_syncing":false,)"
              R"("history_days":30,"folders":[]})");
    exec("DELETE FROM email_sync_status");
    EXPECT_EQ(value("email_get_sync_status_local")["history_days"], 30);

    folder("f", "Inbox", 1, "inbox");
    email("a", "'f'", "2023-11-01T10:00:00Z");
    email("b", "'f'", "2023-11-02T10:00:00Z");
    chunk("a", 0);
    chunk("a", 1);
    chunk("stray", 0);
    const auto local = value("email_get_sync_status_local");
    EXPECT_EQ(local["total_emails"], 2);
    EXPECT_EQ(local["emails_with_embeddings"], 2);  // "a" once, and the stray chunk
    EXPECT_EQ(local["folders"].dump(),
              R"([{"id":"f","display_name":"Inbox","folder_type":"inbox","sync_enabled":true,"include_in_rag":true,)"
              R"("local_count":2,"emails_with_embeddings":1}])");

    // Signed out: the local figures with no live folders.
    const auto offline = value("email_get_sync_status");
    EXPECT_EQ(offline["total_emails"], 2);
    EXPECT_EQ(offline["folders"], core::Json::array());

    sign_in();
    peer.json("/me", R"({"mail":"ana@example.com","displayName":"Ana"})");
    peer.json("/me/mailFolders", R"({"value":[{"id":"f","displayName":"Inbox","totalItemCount":7,"unreadItemCount":2},
                                              {"id":"new","displayName":"Projects","totalItemCount":1,"unreadItemCount":0}]})");
    EXPECT_EQ(value("email_get_sync_status")["folders"].dump(),
              R"([{"id":"f","display_name":"Inbox","folder_type":"inbox","total_count":7,"unread_count":2,)"
              R"("sync_enabled":true,"include_in_rag":true,"local_count":2,"emails_with_embeddings":1},)"
              R"({"id":"new","display_name":"Projects","folder_type":null,"total_count":1,"unread_count":0,)"
              R"("sync_enabled":false,"include_in_rag":false,"local_count":0,"emails_with_embeddings":0}])");
}

TEST_F(EmailMirrorViewsTest, AStoredEmailOpensOnlyOnOutlookOnTheWeb) {
    folder("f", "Inbox", 1);
    email("a", "'f'", "2023-11-01T10:00:00Z");
    const auto id = count("SELECT id FROM emails WHERE message_id = 'a'");
    EXPECT_EQ(value("email_open_message", {{"numericId", id}}), nullptr);
    EXPECT_EQ(opener.urls(), std::vector<std::string>{"https://outlook.office.com/mail/a"});

    struct Case {
        std::string link_sql;
        std::string error;
    };
    const Case cases[] = {
        {"NULL", "Email does not have a web link"},
        {"''", "Email web link is not an Outlook web address"},
        {"'http://outlook.office.com/mail/a'", "Email web link is not an Outlook web address"},
        {"'https://outlook.office.com.evil.example/x'", "Email web link is not an Outlook web address"},
        {"'https://user@outlook.office.com/x'", "Email web link is not an Outlook web address"},
        {"'file:///etc/passwd'", "Email web link is not an Outlook web address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link_sql);
        exec("UPDATE emails SET web_link = " + c.link_sql);
        EXPECT_EQ(error("email_open_message", {{"numericId", id}}), c.error);
    }
    EXPECT_EQ(opener.urls().size(), 1u);

    EXPECT_EQ(error("email_open_message", {{"numericId", 0}}), "Email not found");
    EXPECT_EQ(error("email_open_message", {{"numericId", 999}}), "Email not found");
    EXPECT_TRUE(error("email_open_message", {{"numericId", -1}}).starts_with("invalid args `numericId`"));

    exec("UPDATE emails SET web_link = 'https://Outlook.Office365.com/owa/?ItemID=a'");
    opener.failure = "no browser";
    EXPECT_EQ(error("email_open_message", {{"numericId", id}}), "Failed to open browser: no browser");
}

}  // namespace
}  // namespace commands_test
