// The OneNote provider against a scripted tenant on the loopback Graph peer, through the pipeline's run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/token_provider.h"
#include "m365_fixture.h"
#include "store/onenote_storage.h"
#include "sync/m365/onenote_provider.h"

namespace m365_test {
namespace {

using namespace lumora;

class OneNoteProviderTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        tenant_.add_notebook("nb-1", "Trabajo");
        tenant_.add_section("nb-1", "sec-1", "Q1");
        tenant_.add_section("nb-1", "sec-2", "Q2");
        tenant_.add_page("sec-1", "p1", "Plan", "<html><body><p>Plan de ventas</p></body></html>", days_ago_text(1));
        tenant_.add_page("sec-1", "p2", "Actas", "<html><body><p>Acta del lunes</p></body></html>", days_ago_text(2));
        tenant_.add_page("sec-2", "p3", "Ideas", "<html><body><p>Ideas sueltas</p></body></html>", days_ago_text(3));
        tenant_.add_page("sec-2", "old", "Viejo", "<p>Antiguo</p>", days_ago_text(90));
    }
    std::shared_ptr<sync::OneNoteProvider> provider(std::vector<std::string> enabled_notebooks = {}) {
        config::OneNoteSyncConfig config;
        config.history_days = 30;
        config.enabled_notebook_ids = std::move(enabled_notebooks);
        auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                                graph_options());
        return std::make_shared<sync::OneNoteProvider>(pool_, graph, config);
    }
    pipeline::PipelineResult sync_notes() {
        auto c = coordinator();
        c->register_provider(provider());
        auto result = c->coordinator_run(sync::IntegrationKind::OneNote);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
    sync::DiscoveryResult discover() {
        auto result = provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::OneNote),
                                           core::CancellationToken::never());
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? std::move(*result) : sync::DiscoveryResult{};
    }
};

TEST_F(OneNoteProviderTest, PagesAreStoredUnderTheirNotebooksAndSectionsAndEmbedded) {
    const auto result = sync_notes();
    EXPECT_EQ(result.items_synced, 3u);  // the page outside the window is not fetched
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_notebooks"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_sections WHERE notebook_id = 'nb-1'"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE content LIKE '%Plan de ventas%'"), 1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneNotePage'"), 0);
    // An embedded page waits for no embeddings.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE has_embeddings = 1 AND needs_embedding = 0"), 3);
    const auto again = discover();
    EXPECT_TRUE(again.new_items.empty());
    EXPECT_TRUE(again.deleted_items.empty());
    EXPECT_EQ(again.unchanged_count, 3u);
}

TEST_F(OneNoteProviderTest, OnlyACompletelyListedSectionDeletesAndEditsAreFetchedAgain) {
    sync_notes();
    tenant_.remove_page("p2");
    peer_.fail("/me/onenote/sections/sec-2/pages", 503);
    tenant_.remove_page("p3");
    const auto found = discover();
    ASSERT_EQ(found.deleted_items.size(), 1u);  // p3's section failed: it is kept
    EXPECT_EQ(found.deleted_items[0].key, "p2");
    ASSERT_EQ(found.skipped.size(), 1u);
    EXPECT_EQ(found.skipped[0].label, "Section:Q2:Trabajo");

    tenant_.remove_page("p1");
    tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan de ventas revisado</p>", days_ago_text(0));
    const auto edited = discover();
    ASSERT_EQ(edited.updated_items.size(), 1u);
    EXPECT_EQ(edited.updated_items[0].key, "p1");
}

// A section or notebook the service no longer lists goes with its pages and their chunks (vectors and keyword rows),
// so no search finds them; a section listing that failed deletes nothing.
TEST_F(OneNoteProviderTest, AGoneSectionOrNotebookIsRemovedWithItsPages) {
    tenant_.add_notebook("nb-2", "Casa");
    tenant_.add_section("nb-2", "sec-3", "Compras");
    tenant_.add_page("sec-3", "p5", "Lista", "<p>Lista de la compra</p>", days_ago_text(1));
    sync_notes();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 4);
    const auto rows_of = [this](std::string_view pages) {
        const auto chunks = fmt::format("SELECT id FROM unified_embeddings WHERE source_type = 'OneNotePage' AND "
                                        "content_id IN ({})", pages);
        return std::vector<std::int64_t>{
            scalar(fmt::format("SELECT COUNT(*) FROM onenote_pages WHERE id IN ({})", pages)),
            scalar(fmt::format("SELECT COUNT(*) FROM ({})", chunks)),
            scalar(fmt::format("SELECT COUNT(*) FROM unified_chunks_fts WHERE rowid IN ({})", chunks)),
            scalar(fmt::format("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN ({})", chunks))};
    };
    ASSERT_EQ(rows_of("'p3', 'p5'"), (std::vector<std::int64_t>{2, 2, 2, 2}));

    tenant_.remove_section("sec-2");
    tenant_.remove_notebook("nb-2");
    sync_notes();
    EXPECT_EQ(rows_of("'p3', 'p5'"), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_sections WHERE id IN ('sec-2', 'sec-3')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_notebooks WHERE id = 'nb-2'"), 0);
    EXPECT_EQ(rows_of("'p1', 'p2'"), (std::vector<std::int64_t>{2, 2, 2, 2}));  // what is still listed stays
}

// The only chosen notebook deleted at the service: its pages go and every run says that it no longer exists (under
// its name while the run still knows it), until the user chooses again.
TEST_F(OneNoteProviderTest, AChosenNotebookDeletedAtTheServiceIsSaidToBeGone) {
    tenant_.add_notebook("nb-2", "Casa");
    tenant_.add_section("nb-2", "sec-3", "Compras");
    tenant_.add_page("sec-3", "p5", "Lista", "<p>Lista de la compra</p>", days_ago_text(1));
    const auto run_with = [this](std::vector<std::string> chosen) {
        auto c = coordinator();
        c->register_provider(provider(std::move(chosen)));
        auto result = c->coordinator_run(sync::IntegrationKind::OneNote);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    };
    EXPECT_TRUE(run_with({"nb-2"}).skipped.empty());
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 1);
    tenant_.remove_notebook("nb-2");
    for (const std::string label : {"Notebook:Casa", "Notebook"}) {
        const auto result = run_with({"nb-2"});
        ASSERT_EQ(result.skipped.size(), 1u) << label;
        EXPECT_EQ(result.skipped[0], label + ": The chosen notebook no longer exists in OneNote; choose the notebooks "
                                             "to synchronise again in the settings");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 0);
    }
    // Chosen again: the run says nothing more.
    const auto chosen = run_with({"nb-1"});
    EXPECT_TRUE(chosen.skipped.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 3);
}

// The run counts every page it removed: one its section no longer lists and those that went with a gone section or
// notebook.
// The chosen notebook deleted at the service leaves the saved choice, its name kept for the settings to say it is
// gone; with no notebook left chosen the next run reads none (an empty choice alone would mean every notebook).
TEST_F(OneNoteProviderTest, AChosenNotebookDeletedAtTheServiceLeavesTheSettings) {
    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        std::vector<std::string> left;
        std::int64_t pages_after;  // once a run reads what is left chosen
    };
    const Case cases[] = {{"the only one", {"nb-2"}, {}, 0}, {"one of two", {"nb-1", "nb-2"}, {"nb-1"}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tenant_.add_notebook("nb-2", "Casa");
        tenant_.add_section("nb-2", "sec-3", "Compras");
        tenant_.add_page("sec-3", "p5", "Lista", "<p>Lista de la compra</p>", days_ago_text(1));
        config::OneNoteSyncConfig settings;
        settings.history_days = 30;
        settings.enabled_notebook_ids = c.chosen;
        int kept = 0;
        const auto run_with_settings = [&] {
            auto graph = std::make_shared<const graph::GraphClient>(
                std::make_shared<auth::StaticTokenProvider>(peer_.token()), graph_options());
            auto co = coordinator();
            co->register_provider(std::make_shared<sync::OneNoteProvider>(
                pool_, graph, settings, sync::RunOwner{}, std::nullopt,
                [&](const graph::AccountFence& fence, const std::vector<sync::GonePlace>& gone) {
                    EXPECT_TRUE(fence.is_current());
                    sync::drop_gone_notebooks(settings, gone);
                    ++kept;
                }));
            auto result = co->coordinator_run(sync::IntegrationKind::OneNote);
            EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        };
        run_with_settings();
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE id = 'p5'"), 1);
        EXPECT_EQ(kept, 0);
        tenant_.remove_notebook("nb-2");
        run_with_settings();
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(settings.enabled_notebook_ids, c.left);
        EXPECT_EQ(settings.gone_notebooks, std::vector<std::string>{"Casa"});
        EXPECT_EQ(sync::onenote_choice_gone(settings), c.left.empty());
        run_with_settings();
        EXPECT_EQ(kept, 1);  // said once
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), c.pages_after);
    }
}

TEST_F(OneNoteProviderTest, RemovedPagesAreCountedAsDeleted) {
    tenant_.add_notebook("nb-2", "Casa");
    tenant_.add_section("nb-2", "sec-3", "Compras");
    tenant_.add_page("sec-3", "p5", "Lista", "<p>Lista de la compra</p>", days_ago_text(1));
    tenant_.add_page("sec-3", "p6", "Recetas", "<p>Recetas</p>", days_ago_text(1));
    sync_notes();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 5);
    tenant_.remove_page("p2");         // its section is still listed
    tenant_.remove_section("sec-2");   // with p3
    tenant_.remove_notebook("nb-2");   // with p5 and p6
    const auto result = sync_notes();
    EXPECT_EQ(result.items_deleted, 4u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 1);
    // Only containers gone: the run has nothing else to store and still counts them.
    tenant_.remove_section("sec-1");
    EXPECT_EQ(sync_notes().items_deleted, 1u);
}

// The chunks of a page name its notebook and section: renaming either embeds the pages again under the new name,
// so a keyword search finds them by it and no chunk keeps the old one.
TEST_F(OneNoteProviderTest, ARenamedSectionOrNotebookIsEmbeddedAgainUnderItsNewName) {
    sync_notes();
    const auto chunks_naming = [this](std::string_view text) {
        return scalar(fmt::format("SELECT COUNT(DISTINCT content_id) FROM unified_embeddings WHERE source_type = "
                                  "'OneNotePage' AND instr(chunk_text, '{}') > 0",
                                  text));
    };
    const auto found_by = [this](std::string_view word) {
        return scalar(fmt::format("SELECT COUNT(DISTINCT e.content_id) FROM unified_chunks_fts f JOIN "
                                  "unified_embeddings e ON e.id = f.rowid WHERE unified_chunks_fts MATCH '{}' AND "
                                  "e.source_type = 'OneNotePage'",
                                  word));
    };
    ASSERT_EQ(chunks_naming("Seccion: Q1"), 2);

    tenant_.rename_onenote("sec-1", "Ventas");
    sync_notes();
    EXPECT_EQ(chunks_naming("Seccion: Q1"), 0);
    EXPECT_EQ(chunks_naming("Seccion: Ventas"), 2);
    EXPECT_EQ(found_by("Ventas"), 2);
    EXPECT_EQ(chunks_naming("Seccion: Q2"), 1);  // the other section's page is left as it was

    tenant_.rename_onenote("nb-1", "Oficina");
    sync_notes();
    EXPECT_EQ(chunks_naming("Libreta: Trabajo"), 0);
    EXPECT_EQ(chunks_naming("Libreta: Oficina"), 3);
    EXPECT_EQ(found_by("Oficina"), 3);
    EXPECT_EQ(index_faults(), "");
    // Nothing is left for the next run.
    EXPECT_EQ(sync_notes().items_embedded, 0u);

    // A section moved to another notebook takes it in its row, its pages and their chunks.
    tenant_.add_notebook("nb-2", "Personal");
    tenant_.move_section("sec-2", "nb-2");
    sync_notes();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_sections WHERE id = 'sec-2' AND notebook_id = 'nb-2'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE section_id = 'sec-2' AND notebook_id = 'nb-2'"), 1);
    EXPECT_EQ(chunks_naming("Libreta: Personal"), 1);
    EXPECT_EQ(chunks_naming("Libreta: Oficina"), 2);
    EXPECT_EQ(index_faults(), "");
    EXPECT_EQ(sync_notes().items_embedded, 0u);
}

// A notebook switched off in the settings leaves with its pages and chunks at the next run, also what a run in
// flight stored of it after the settings' own removal.
TEST_F(OneNoteProviderTest, ANotebookSwitchedOffLeavesWithItsPages) {
    tenant_.add_notebook("nb-2", "Personal");
    tenant_.add_section("nb-2", "sec-3", "Casa");
    tenant_.add_page("sec-3", "p4", "Compra", "<html><body><p>Lista de la compra</p></body></html>", days_ago_text(1));
    sync_notes();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 4);
    auto c = coordinator();
    c->register_provider(provider({"nb-2"}));
    const auto result = c->coordinator_run(sync::IntegrationKind::OneNote);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE notebook_id = 'nb-1'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_sections WHERE notebook_id = 'nb-1'"), 0);
    // Its row stays: the settings list it, to be chosen again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_notebooks WHERE id = 'nb-1'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE notebook_id = 'nb-2' AND has_embeddings = 1"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT content_id) FROM unified_embeddings WHERE source_type = 'OneNotePage'"), 1);
    EXPECT_EQ(index_faults(), "");
}

TEST_F(OneNoteProviderTest, ASectionListingThatFailedRemovesNoSection) {
    sync_notes();
    tenant_.remove_section("sec-2");
    peer_.fail("/me/onenote/notebooks/nb-1/sections", 503);
    // The only notebook could not be read: the run synced nothing and fails.
    auto c = coordinator();
    c->register_provider(provider());
    const auto result = c->coordinator_run(sync::IntegrationKind::OneNote);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().chain().find("503"), std::string::npos) << result.error().chain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_sections WHERE id = 'sec-2'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE section_id = 'sec-2'"), 1);
}

// A listing an item of which did not read says nothing of what it left out: the page, section or notebook that may
// be the one left out stays with its pages (a notebook also with its row, which the settings list), and the listing
// is reported.
TEST_F(OneNoteProviderTest, AListingWithAnUnreadableItemRemovesNothing) {
    sync_notes();
    const auto container = [](std::string_view id, std::string_view name) {
        return fmt::format(R"({{"id":"{}","displayName":"{}","createdDateTime":"2026-01-01T00:00:00Z",)"
                           R"("lastModifiedDateTime":"2026-01-02T00:00:00Z"}})",
                           id, name);
    };
    const std::string unreadable = R"({"id":5,"displayName":[]})";
    struct Case {
        std::string name;
        std::string path;     // the listing answered with an item that does not read
        std::string items;
        std::string label;    // of the skipped entry
        std::string kept;     // what stays, and how much of it
        std::int64_t expected;
    };
    // One after another: each answer stays for the cases after it.
    const std::vector<Case> cases = {
        {"a page", "/me/onenote/sections/sec-1/pages",
         fmt::format(R"([{{"id":"p1","title":"Plan","createdDateTime":"2026-01-01T00:00:00Z",)"
                     R"("lastModifiedDateTime":"2026-01-01T00:00:00Z"}},{}])",
                     unreadable),
         "Section:Q1:Trabajo", "SELECT COUNT(*) FROM onenote_pages WHERE id = 'p2' AND has_embeddings = 1", 1},
        {"a section", "/me/onenote/notebooks/nb-1/sections", "[" + container("sec-1", "Q1") + "," + unreadable + "]",
         "Notebook:Trabajo", "SELECT COUNT(*) FROM onenote_pages WHERE section_id = 'sec-2' AND has_embeddings = 1", 1},
        {"a notebook", "/me/onenote/notebooks", "[" + unreadable + "]", "Notebooks",
         "SELECT (SELECT COUNT(*) FROM onenote_notebooks WHERE id = 'nb-1') + (SELECT COUNT(*) FROM onenote_pages "
         "WHERE notebook_id = 'nb-1' AND has_embeddings = 1)",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.json(c.path, R"({"value":)" + c.items + "}");
        const auto result = sync_notes();
        EXPECT_EQ(result.items_deleted, 0u);
        EXPECT_EQ(scalar(c.kept), c.expected);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages"), 3);
        bool reported = false;
        for (const auto& line : result.skipped) reported = reported || line.starts_with(c.label + ": ");
        EXPECT_TRUE(reported) << c.label;
        EXPECT_EQ(index_faults(), "");
    }
}

// The page reader shows the HTML the synchronisation stored; an edit replaces it, and a page over the size limit keeps
// only its text (no stale HTML of the earlier version either).
TEST_F(OneNoteProviderTest, ThePageHtmlIsStoredWithinItsLimit) {
    sync_notes();
    const auto html_of = [this](std::string_view id) -> std::optional<std::string> {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto row = (*connection)->fetch_optional("SELECT html_content FROM onenote_pages WHERE id = ?", {id});
        EXPECT_TRUE(row && *row);
        if (!row || !*row) return std::nullopt;
        auto html = (**row).get<std::optional<std::string>>("html_content");
        EXPECT_TRUE(html);
        return html ? *html : std::nullopt;
    };
    EXPECT_EQ(html_of("p1"), "<html><body><p>Plan de ventas</p></body></html>");

    tenant_.remove_page("p1");
    tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan de ventas revisado</p>", days_ago_text(0, 60));
    sync_notes();
    EXPECT_EQ(html_of("p1"), "<p>Plan de ventas revisado</p>");

    // A picture pasted inline makes the HTML large while its text stays short.
    const std::string picture(store::max_onenote_html_bytes, 'A');
    tenant_.remove_page("p1");
    tenant_.add_page("sec-1", "p1", "Plan", "<p>Plan con foto</p><img src=\"data:image/png;base64," + picture + "\">",
                     days_ago_text(0));
    tenant_.add_page("sec-2", "p4", "Grande", "<p>Foto</p><img src=\"data:image/png;base64," + picture + "\">",
                     days_ago_text(0));
    sync_notes();
    EXPECT_EQ(html_of("p1"), std::nullopt);
    EXPECT_EQ(html_of("p4"), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE id = 'p1' AND content LIKE '%Plan con foto%'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onenote_pages WHERE id = 'p4' AND content LIKE '%Foto%'"), 1);
}

}  // namespace
}  // namespace m365_test
