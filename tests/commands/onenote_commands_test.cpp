// The OneNote view's commands through the table, against a real database and the loopback Graph peer: record
// shapes and key order, error texts, the sync settings and their clean-up, page links, page content with its
// images, search, and the synchronisation commands with their task.
#include <filesystem>
#include <string>

#include "auth/token_manager.h"
#include "commands_fixture.h"
#include "file_commands_fixture.h"
#include "search/hybrid_search.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "support/graph_peer.h"
#include "support/unit_embedder.h"
#include "tasks/task_manager.h"

namespace commands_test {
namespace {

using testing_support::ScriptedResponse;

constexpr const char* signed_out = "User not authenticated. Please sign in with Microsoft.";

std::string notebook_json(const std::string& id, const std::string& name, bool is_default = false) {
    return R"({"id":")" + id + R"(","displayName":")" + name + R"(","createdDateTime":"2024-01-01T00:00:00Z",)" +
           R"("lastModifiedDateTime":"2024-02-01T00:00:00Z","isDefault":)" + (is_default ? "true" : "false") +
           R"(,"isShared":false,"userRole":"Owner","self":"https://graph/self/)" + id + R"("})";
}

class OneNoteCommandsTest : public CommandsFixture {
protected:
    OneNoteCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir / "lumora.db";
        auto opened = lumora::store::init_database(options);
        EXPECT_TRUE(opened) << opened.error().message();
        db = *opened;
        // The bookkeeping columns the app adds at start-up.
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*db));
        context.db = db.get();
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.graph_url = peer.base_url();
        context.opener = &opener;
        context.tasks = &tasks;
    }
    void sign_in() {
        context.token_manager->update_cached_token(peer.token(), std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    void with_search() {
        context.search = std::make_shared<lumora::search::HybridSearch>(
            db, std::make_shared<lumora::store::UnifiedStore>(db), std::make_shared<testing_support::UnitVectorGenerator>(),
            nullptr);
    }
    void run(const std::string& sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    std::string rows(const std::string& sql) {
        auto connection = db->acquire();
        auto all = (*connection)->fetch_all(sql);
        EXPECT_TRUE(all) << sql;
        std::string out;
        for (const auto& row : *all) {
            if (!out.empty()) out += ";";
            const auto& v = row.at(0);
            if (const auto* s = std::get_if<std::string>(&v)) out += *s;
            else if (const auto* i = std::get_if<std::int64_t>(&v)) out += std::to_string(*i);
            else out += "NULL";
        }
        return out;
    }
    // Notebooks A (sections a1, a2), B (b1), C (c1), each section with one page.
    void library() {
        for (const char* nb : {"A", "B", "C"}) {
            run(std::string("INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) "
                            "VALUES ('") + nb + "', 'Libreta " + nb + "', 'c', 'm')");
        }
        for (auto [s, nb] : {std::pair{"a1", "A"}, {"a2", "A"}, {"b1", "B"}, {"c1", "C"}}) {
            run(std::string("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                            "last_modified_date_time) VALUES ('") + s + "', '" + nb + "', 'Sección " + s + "', 'c', 'm')");
            run(std::string("INSERT INTO onenote_pages (id, section_id, notebook_id, title, content, created_date_time, "
                            "last_modified_date_time, web_url, rag_indexed_at) VALUES ('p") + s + "', '" + s + "', '" + nb +
                "', 'Página " + s + "', 'texto de " + s + "', 'c', '2024-05-0" + std::to_string(s[1] - '0') +
                "', 'https://onenote.example/" + s + "', " + std::to_string(100 + (s[0] - 'a')) + ")");
        }
        run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) VALUES "
            "('pc1', 'OneNotePage', 1, 0, 'texto', x'00')");
    }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> db;
    testing_support::GraphPeer peer;
    RecordingOpener opener;
    lumora::tasks::TaskManager tasks;
};

TEST_F(OneNoteCommandsTest, NotebookAndSectionListsAreStoredRowsInByteOrder) {
    EXPECT_EQ(value("onenote_list_notebooks"), core::Json::array());
    run("INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
        "('n1', 'alpha', 'c1', 'm1'), ('n2', 'Zeta', 'c2', 'm2')");
    run("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, last_modified_date_time) VALUES "
        "('s1', 'n1', 'b', 'c', 'm'), ('s2', 'n1', 'A', 'c', 'm')");
    EXPECT_EQ(value("onenote_list_notebooks").dump(),
              R"([{"id":"n2","display_name":"Zeta","created_date_time":"c2","last_modified_date_time":"m2"},)"
              R"({"id":"n1","display_name":"alpha","created_date_time":"c1","last_modified_date_time":"m1"}])");
    EXPECT_EQ(value("onenote_get_sections", {{"notebookId", "n1"}}).dump(),
              R"([{"id":"s2","notebook_id":"n1","display_name":"A","created_date_time":"c","last_modified_date_time":"m"},)"
              R"({"id":"s1","notebook_id":"n1","display_name":"b","created_date_time":"c","last_modified_date_time":"m"}])");
    EXPECT_EQ(value("onenote_get_sections", {{"notebookId", "none"}}), core::Json::array());
    EXPECT_TRUE(error("onenote_get_sections").starts_with("invalid args `notebookId` for command `onenote_get_sections`"));
}

TEST_F(OneNoteCommandsTest, ADamagedStoredRowIsLeftOutOfItsListAndLogged) {
    library();
    // A name that is not UTF-8, a name stored as bytes, an embedding flag stored as text.
    run("INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
        "('D', CAST(x'ff' AS TEXT), 'c', 'm')");
    run("INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, last_modified_date_time) "
        "VALUES ('a3', 'A', x'00ff', 'c', 'm')");
    run("UPDATE onenote_pages SET has_embeddings = 'sí' WHERE id = 'pa2'");

    std::string names;
    for (const auto& notebook : value("onenote_list_notebooks")) names += notebook["id"].get<std::string>() + " ";
    EXPECT_EQ(names, "A B C ");
    names.clear();
    for (const auto& section : value("onenote_get_sections", {{"notebookId", "A"}})) {
        names += section["display_name"].get<std::string>() + " ";
    }
    EXPECT_EQ(names, "Sección a1 Sección a2 ");
    names.clear();
    for (const auto& page : value("onenote_get_all_pages")) names += page["id"].get<std::string>() + " ";
    EXPECT_EQ(names, "pa1 pb1 pc1 ");

    std::string log;
    const auto logs = std::filesystem::path(std::getenv("APPDATA")) / "lumora" / "logs";
    for (const auto& entry : std::filesystem::directory_iterator(logs)) log += testing_support::read_file(entry.path());
    for (const char* line : {"onenote_list_notebooks: row 3 left out: error occurred while decoding column 1",
                             "onenote_get_sections: row 2 left out: error occurred while decoding column 2",
                             "onenote_get_all_pages: row 0 left out: error occurred while decoding column 10"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(OneNoteCommandsTest, FetchedNotebooksAreStoredAndLaterFetchesChangeOnlyNameTimeAndSync) {
    EXPECT_EQ(error("onenote_fetch_notebooks"), signed_out);
    EXPECT_TRUE(peer.requests().empty());

    sign_in();
    peer.pages("/me/onenote/notebooks", {"[" + notebook_json("n1", "Trabajo") + "]"});
    EXPECT_EQ(value("onenote_fetch_notebooks").dump(),
              R"([{"id":"n1","display_name":"Trabajo","created_date_time":"2024-01-01T00:00:00Z",)"
              R"("last_modified_date_time":"2024-02-01T00:00:00Z"}])");
    peer.pages("/me/onenote/notebooks", {"[" + notebook_json("n1", "Trabajo 2", true) + "]"});
    context.now_seconds = [] { return std::int64_t{1'800'000'000}; };
    EXPECT_EQ(value("onenote_fetch_notebooks").size(), 1u);
    EXPECT_EQ(rows("SELECT display_name || '|' || is_default || '|' || user_role || '|' || last_sync FROM onenote_notebooks"),
              "Trabajo 2|0|Owner|1800000000");

    peer.fail("/me/onenote/notebooks", 500);
    EXPECT_TRUE(error("onenote_fetch_notebooks").starts_with("Failed to fetch notebooks: Graph API returned error: 500"));
}

TEST_F(OneNoteCommandsTest, StatisticsAndThePageListFollowTheConfiguredNotebooks) {
    EXPECT_EQ(value("onenote_get_stats").dump(),
              R"({"total_notebooks":0,"total_sections":0,"total_pages":0,"pages_with_embeddings":0,"last_sync":null})");
    library();
    run("UPDATE onenote_pages SET has_embeddings = 1 WHERE id = 'pa1'");
    run("UPDATE onenote_pages SET has_embeddings = NULL, rag_indexed_at = NULL, web_url = NULL WHERE id = 'pb1'");
    EXPECT_EQ(value("onenote_get_stats").dump(),
              R"({"total_notebooks":3,"total_sections":4,"total_pages":4,"pages_with_embeddings":1,"last_sync":102})");

    auto ids = [](const core::Json& pages) {
        std::string out;
        for (const auto& p : pages) out += p["id"].get<std::string>() + " ";
        return out;
    };
    EXPECT_EQ(ids(value("onenote_get_all_pages")), "pa2 pa1 pb1 pc1 ");
    config.integrations.onenote_sync.enabled_notebook_ids = {"A", "B"};
    EXPECT_EQ(ids(value("onenote_get_all_pages")), "pa2 pa1 pb1 ");
    EXPECT_EQ(ids(value("onenote_get_all_pages", {{"notebookIds", core::Json::array()}})), "pa2 pa1 pb1 pc1 ");
    EXPECT_EQ(ids(value("onenote_get_all_pages", {{"notebookIds", {"A"}}, {"sectionIds", {"a1"}}})), "pa1 ");
    const auto page = value("onenote_get_all_pages", {{"notebookIds", {"B"}}}).at(0);
    EXPECT_EQ(page.dump(), R"({"id":"pb1","title":"Página b1","notebook_id":"B","notebook_name":"Libreta B",)"
                           R"("section_id":"b1","section_name":"Sección b1","content_preview":null,"created_date_time":"c",)"
                           R"("last_modified_date_time":"2024-05-01","rag_indexed_at":null,"has_embeddings":false,"web_url":null})");
}

TEST_F(OneNoteCommandsTest, SyncSettingsAreSavedBeforeDisabledNotebooksLoseTheirPages) {
    library();
    EXPECT_EQ(value("onenote_get_sync_config").dump(),
              R"({"history_days":15,"sync_interval_minutes":0,"include_shared":false,"include_images":true,)"
              R"("include_attachments":false,"enabled_notebook_ids":[],"gone_notebooks":[]})");
    core::Json settings = value("onenote_get_sync_config");
    settings["enabled_notebook_ids"] = {"A", "B", "a"};
    settings["history_days"] = 30;
    EXPECT_EQ(value("onenote_update_sync_config", {{"config", settings}}), nullptr);
    EXPECT_EQ(rows("SELECT id FROM onenote_pages ORDER BY id"), "pa1;pa2;pb1");
    EXPECT_EQ(rows("SELECT id FROM onenote_sections ORDER BY id"), "a1;a2;b1");
    EXPECT_EQ(rows("SELECT id FROM onenote_notebooks ORDER BY id"), "A;B;C");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM unified_embeddings"), "0");
    EXPECT_EQ(stored_config().integrations.onenote_sync.history_days, 30);
    EXPECT_EQ(value("onenote_get_sync_config")["enabled_notebook_ids"], core::Json({"A", "B", "a"}));

    // A missing key is refused and changes nothing.
    settings.erase("include_images");
    settings["enabled_notebook_ids"] = {"A"};
    EXPECT_TRUE(error("onenote_update_sync_config", {{"config", settings}})
                    .starts_with("invalid args `config` for command `onenote_update_sync_config`"));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM onenote_pages"), "3");
}

// The names of chosen notebooks deleted at the service stay in the settings until the page sends a choice without
// them; the page takes names off, it cannot add one.
TEST_F(OneNoteCommandsTest, TheDeletedNotebooksStayNamedUntilThePageTakesThemOff) {
    config.integrations.onenote_sync.gone_notebooks = {"Casa", "Viajes"};
    const struct {
        const char* name;
        core::Json sent;  // null: left out
        std::vector<std::string> kept;
    } cases[] = {{"left out", nullptr, {"Casa", "Viajes"}},
                 {"one taken off and one added", {"Viajes", "Otro"}, {"Viajes"}},
                 {"cleared", core::Json::array(), {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json settings = value("onenote_get_sync_config");
        if (c.sent.is_null()) settings.erase("gone_notebooks");
        else settings["gone_notebooks"] = c.sent;
        EXPECT_EQ(value("onenote_update_sync_config", {{"config", settings}}), nullptr);
        EXPECT_EQ(stored_config().integrations.onenote_sync.gone_notebooks, c.kept);
        EXPECT_EQ(value("onenote_get_sync_config")["gone_notebooks"], core::Json(c.kept));
    }
}

TEST_F(OneNoteCommandsTest, AFailedSettingsSaveKeepsTheSettingsInForceAndDeletesNothing) {
    library();
    const std::filesystem::path file = *folders.app_config_path();
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "blocker");
    core::Json settings = value("onenote_get_sync_config");
    settings["enabled_notebook_ids"] = {"A"};
    EXPECT_FALSE(call("onenote_update_sync_config", {{"config", settings}}).ok);
    EXPECT_TRUE(config.integrations.onenote_sync.enabled_notebook_ids.empty());
    EXPECT_EQ(value("onenote_get_sync_config")["enabled_notebook_ids"], core::Json::array());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM onenote_pages"), "4");
}

TEST_F(OneNoteCommandsTest, CitationsAreCheckedOneByOneAndExactly) {
    library();
    EXPECT_EQ(value("onenote_validate_citations", {{"pageIds", core::Json::array()}}), core::Json::array());
    EXPECT_EQ(value("onenote_validate_citations", {{"pageIds", {"pa1", "PA1", " pa1", "pa1"}}}).dump(),
              R"([{"page_id":"pa1","valid":true,"title":"Página a1"},{"page_id":"PA1","valid":false,"title":null},)"
              R"({"page_id":" pa1","valid":false,"title":null},{"page_id":"pa1","valid":true,"title":"Página a1"}])");
}

TEST_F(OneNoteCommandsTest, PageLinksOpenOnlyWebAddressesAndNoteNumbersTurnIntoPageIds) {
    library();
    EXPECT_EQ(value("onenote_open_page", {{"pageId", "pa1"}}), nullptr);
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"url https://onenote.example/a1"}));

    run("UPDATE onenote_pages SET web_url = NULL WHERE id = 'pa2'");
    EXPECT_EQ(error("onenote_open_page", {{"pageId", "pa2"}}), "Page not found or no web URL available");
    EXPECT_EQ(error("onenote_open_page", {{"pageId", "none"}}), "Page not found or no web URL available");
    // A stored address is remote data: other schemes never reach the desktop.
    for (const char* url : {"file:///etc/passwd", "http://onenote.example/x", "onenote:x", "javascript:alert(1)"}) {
        run(std::string("UPDATE onenote_pages SET web_url = '") + url + "' WHERE id = 'pb1'");
        EXPECT_TRUE(error("onenote_open_page", {{"pageId", "pb1"}}).starts_with("Failed to open browser: ")) << url;
    }
    EXPECT_EQ(opener.calls().size(), 1u);

    const auto rowid = rows("SELECT rowid FROM onenote_pages WHERE id = 'pc1'");
    EXPECT_EQ(value("onenote_get_page_id", {{"noteId", std::stoll(rowid)}}), "pc1");
    EXPECT_EQ(error("onenote_get_page_id", {{"noteId", 9223372036854775808ULL}}),
              "Note not found with note_id: 9223372036854775808");
    EXPECT_EQ(error("onenote_get_page_id", {{"noteId", 999}}), "Note not found with note_id: 999");
    EXPECT_TRUE(error("onenote_get_page_id", {{"noteId", -1}}).starts_with("invalid args `noteId`"));
}

TEST_F(OneNoteCommandsTest, PageContentIsCleanedWithItsImagesInlinedThroughTheSignedInSession) {
    library();
    const std::string origin = peer.base_url().substr(0, peer.base_url().size() - 5);
    const std::string image = origin + "/v1.0/me/onenote/resources/r1/$value";
    const std::string broken = origin + "/v1.0/me/onenote/resources/r2/$value";
    run("UPDATE onenote_pages SET html_content = '<html><head><title>t</title></head><body><p data-id=\"1\">Hola</p>"
        "<img src=\"" + image + "\"><img src=\"" + broken + "\" onerror=\"x()\"></body></html>' WHERE id = 'pa1'");
    peer.raw("/me/onenote/resources/r1/$value", ScriptedResponse::text("PNG").with_header("Content-Type", "image/png"));
    peer.fail("/me/onenote/resources/r2/$value", 404);

    // Signed out: the page is shown without its images.
    const std::string unsigned_page = value("onenote_get_page_content", {{"pageId", "pa1"}});
    EXPECT_NE(unsigned_page.find("<p>Hola</p>"), std::string::npos) << unsigned_page;
    EXPECT_EQ(unsigned_page.find("data:"), std::string::npos);
    EXPECT_TRUE(peer.requests().empty());

    sign_in();
    const std::string shown = value("onenote_get_page_content", {{"pageId", "pa1"}});
    EXPECT_NE(shown.find(R"(src="data:image/png;base64,UE5H")"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("onerror"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<title>"), std::string::npos) << shown;
    EXPECT_EQ(peer.requests().size(), 2u);

    // Without usable HTML the stored text is answered; without either, an error.
    run("UPDATE onenote_pages SET html_content = '<script>x()</script>' WHERE id = 'pa2'");
    EXPECT_EQ(value("onenote_get_page_content", {{"pageId", "pa2"}}), "texto de a2");
    run("UPDATE onenote_pages SET html_content = NULL, content = NULL WHERE id = 'pb1'");
    EXPECT_EQ(error("onenote_get_page_content", {{"pageId", "pb1"}}), "Page content not found");
    EXPECT_EQ(error("onenote_get_page_content", {{"pageId", "none"}}), "Page not found");
}

TEST_F(OneNoteCommandsTest, SearchCommandsAnswerOneResultPerPage) {
    library();
    with_search();
    sign_in();
    EXPECT_EQ(value("onenote_rebuild_fts_index"), 1);  // the library's one chunk
    run("DELETE FROM unified_embeddings");
    run("DELETE FROM unified_chunks_fts");
    // The incremental update stores the page's new text and its chunks.
    peer.json("/me/onenote/pages/pa1", R"({"id":"pa1","title":"Página a1","createdDateTime":"c","lastModifiedDateTime":"2024-07-01"})");
    peer.raw("/me/onenote/pages/pa1/content",
             ScriptedResponse::text("<body><p>presupuesto anual</p></body>").with_header("Content-Type", "text/html"));
    EXPECT_EQ(value("onenote_sync_incremental", {{"pageIdsToUpdate", {"pa1"}}}), 1);
    EXPECT_EQ(value("onenote_rebuild_fts_index"), 1);

    const auto hits = value("onenote_fts_search", {{"query", "Presupuesto OR"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].dump(), R"({"page_id":"pa1","page_title":"Página a1","section_name":"Sección a1",)"
                              R"("notebook_name":"Libreta A","content_preview":"presupuesto anual","score":1.0,)"
                              R"("matched_keywords":["presupuesto","or"]})");
    EXPECT_EQ(value("onenote_fts_search", {{"query", "?!"}}), core::Json::array());
    EXPECT_EQ(value("onenote_rag_search", {{"query", "presupuesto"}}).at(0)["page_id"], "pa1");

    context.search.reset();
    EXPECT_EQ(value("onenote_rag_search", {{"query", "presupuesto"}}), core::Json::array());
    EXPECT_EQ(error("onenote_sync_incremental", {{"pageIdsToUpdate", {"pa1"}}}), "Embeddings system not initialized");
    EXPECT_EQ(value("onenote_sync_incremental", {{"pageIdsToUpdate", core::Json::array()}}), 0);
}

TEST_F(OneNoteCommandsTest, TheFullSyncRunsAsOneTaskAtATimeAndNeedsASession) {
    with_search();
    EXPECT_EQ(error("onenote_sync_all"), signed_out);
    auto all = tasks.get_all_tasks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, lumora::tasks::TaskStatus::Failed);
    EXPECT_EQ(all[0].error, std::optional<std::string>(std::string("Authentication failed: ") + signed_out));

    sign_in();
    auto running = tasks.create_exclusive_task(lumora::tasks::TaskType::GenerateEmbeddings, "Indexando OneNote", true);
    EXPECT_EQ(error("onenote_sync_all"), "Ya hay una sincronización de OneNote en progreso");
    tasks.update_status(running.id, lumora::tasks::TaskStatus::Completed);

    peer.pages("/me/onenote/notebooks", {"[" + notebook_json("n1", "Trabajo") + "]"});
    peer.pages("/me/onenote/notebooks/n1/sections",
               {R"([{"id":"s1","displayName":"General","createdDateTime":"c","lastModifiedDateTime":"m"}])"});
    peer.pages("/me/onenote/sections/s1/pages",
               {R"([{"id":"p1","title":"Inicio","createdDateTime":"c","lastModifiedDateTime":"m"}])"});
    peer.raw("/me/onenote/pages/p1/content",
             ScriptedResponse::text("<body><p>hola</p></body>").with_header("Content-Type", "text/html"));
    EXPECT_EQ(value("onenote_sync_all", {{"notebookIds", nullptr}}), 1);
    EXPECT_EQ(rows("SELECT id || ':' || has_embeddings FROM onenote_pages"), "p1:1");

    EXPECT_EQ(value("onenote_check_for_updates")["has_updates"], false);  // the listed time is the stored one
    EXPECT_EQ(value("onenote_cleanup_deleted_pages", {{"sectionIds", {"s1"}}}), 0);

    context.search.reset();
    EXPECT_EQ(error("onenote_sync_all"), "Embeddings system not initialized");
}

}  // namespace
}  // namespace commands_test
