// Keeping stored pages in step with the loopback Graph peer: the incremental update (new text replaces the old
// chunks only once it is in hand), the update check's time comparison, the clean-up of deleted pages (every
// listing answer read first; only rows really deleted counted) and the full synchronisation as a task.
#include <string>
#include <vector>

#include "onenote/full_sync.h"
#include "onenote/page_sync.h"
#include "onenote_fixture.h"
#include "support/http_test_server.h"
#include "tasks/task_manager.h"

namespace onenote_test {
namespace {

using testing_support::ScriptedResponse;

// Values are pasted in without escaping, so ids, titles and times must hold no quotes or
// backslashes. The creation time is fixed and only the modified time varies, since that is the one
// the update check compares. The link ends in the page id, which is how a test can tell whose web
// address was stored.
std::string page_json(const std::string& id, const std::string& title, const std::string& modified) {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","createdDateTime":"2024-01-01T00:00:00Z",)" +
           R"("lastModifiedDateTime":")" + modified + R"(","links":{"oneNoteWebUrl":{"href":"https://onenote.example/)" +
           id + R"("}}})";
}

// Every test starts with notebook nb and its section s1 already stored, so a page row can be added
// at once. A test that needs another section must add it before the pages that belong to it.
class PageSyncTest : public OneNoteFixture {
protected:
    PageSyncTest() {
        notebook("nb", "Trabajo");
        section("s1", "nb", "Proyectos");
    }
    // A page's text has its own path, apart from the metadata under the plain page id. A test that
    // wants an update to go through scripts both; failing the metadata alone is enough to leave a
    // page as it was.
    void content(const std::string& page_id, const std::string& html) {
        peer.raw("/me/onenote/pages/" + page_id + "/content",
                 ScriptedResponse::text(html).with_header("Content-Type", "text/html"));
    }
    std::int64_t now() const { return 1'700'000'000; }
};

TEST(GraphTimestamps, PagesDifferWhenTheirTimesLieTwoSecondsApart) {
    struct Case {
        const char* local;
        const char* remote;
        bool differ;
    };
    // The limit lies between 1.9 seconds, still the same page, and 2 seconds, a changed one, and
    // it holds in both directions. Offsets are applied first: 12:00 at +02:00 is 10:00 UTC, so
    // that pair is equal. Where neither side reads as a time the texts decide: "ayer" equals
    // itself but differs from "hoy". An empty local time differs from a real one.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:01.900Z", false},
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:02Z", true},
        {"2024-05-01T10:00:02Z", "2024-05-01T10:00:00Z", true},
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z", false},
        {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z", false},  // read again with Z appended
        {"ayer", "ayer", false},
        {"ayer", "hoy", true},
        {"", "2024-05-01T10:00:00Z", true},  // a page whose index could not be brought up to date
    };
    for (const auto& c : cases) {
        // The pair is printed with the failure because the loop goes on to the other rows, and the
        // line number alone would not say which one broke.
        EXPECT_EQ(lumora::onenote::page_times_differ(c.local, c.remote), c.differ) << c.local << " / " << c.remote;
    }
}

// The request mixes a page that can be fetched, one whose metadata fails and an id that is not
// stored. Neither of the last two may stop the run or cost p2 its old text.
TEST_F(PageSyncTest, IncrementalSyncReplacesChunksOnlyOnceTheNewTextIsInHand) {
    page("p1", "s1", "nb", "Plan", "viejo");
    page("p2", "s1", "nb", "Notas", "viejas");
    // Both pages need chunks of their old text beforehand. Without them the later checks could not
    // tell replaced chunks from chunks that were never there.
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "texto viejo", content_of("p1")));
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p2", "texto viejo dos", content_of("p2")));

    peer.json("/me/onenote/pages/p1", page_json("p1", "Plan", "2024-06-01T00:00:00Z"));
    content("p1", "<html><body><p>texto nuevo</p></body></html>");
    peer.fail("/me/onenote/pages/p2", 500);  // its metadata cannot be had

    // The two nullopt values are the notebook filter and the section filter, in that order. Absent
    // means unfiltered, which is not the same as an empty list.
    const lumora::onenote::IncrementalRequest request{{"p1", "p2", "unknown", "p1"}, std::nullopt, std::nullopt};
    // The clock is a function handed in by the caller; its 42 comes back below as the page's
    // rag_indexed_at.
    const auto updated = lumora::onenote::sync_pages_incrementally(*pool, embedder, client(), request, [] { return 42; });
    // The count follows the entries of the request, not distinct pages: p1 adds one each time it
    // is named, while p2 and the unknown id add nothing, so 1 + 1 = 2.
    EXPECT_EQ(updated, 2u);  // p1 twice
    // The whole list is compared, so this fails if the old chunk survives and also if the second
    // pass over p1 adds its chunk again.
    EXPECT_EQ(texts("SELECT chunk_text FROM unified_embeddings WHERE content_id = 'p1'"),
              (std::vector<std::string>{"texto nuevo"}));
    // One joined row shows that text, Graph's modified time, the index time and the mark were all
    // brought up to date. A new time beside old text would make the next check pass over the page.
    EXPECT_EQ(texts("SELECT content || '|' || last_modified_date_time || '|' || rag_indexed_at || '|' || has_embeddings "
                    "FROM onenote_pages WHERE id = 'p1'"),
              (std::vector<std::string>{"texto nuevo|2024-06-01T00:00:00Z|42|1"}));
    // p2 keeps its old text and its chunks, still searchable.
    EXPECT_EQ(texts("SELECT content FROM onenote_pages WHERE id = 'p2'"), (std::vector<std::string>{"viejas"}));
    // The three counts belong to one page's index rows. One embedded chunk gives 1/1/1, and a page
    // without chunks gives 0/0/0.
    EXPECT_EQ(index_rows("p2"), "1/1/1");
}

TEST_F(PageSyncTest, IncrementalSyncFiltersAndBlankPages) {
    section("s2", "nb", "Otra");
    page("p1", "s1", "nb", "Plan", "viejo");
    page("p2", "s2", "nb", "Notas", "viejas");
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "texto viejo", content_of("p1")));
    peer.json("/me/onenote/pages/p1", page_json("p1", "Plan", "2024-06-01T00:00:00Z"));
    // The body holds nothing but spaces, which ends up as empty text in the row. This is a
    // successful fetch of a blank page, not a failed one, so the old text must not be kept.
    content("p1", "<html><body>   </body></html>");

    // A section filter wins over the notebook filter; an empty one lets nothing through.
    const lumora::onenote::IncrementalRequest none{{"p1", "p2"}, std::vector<std::string>{"nb"}, std::vector<std::string>{}};
    // Both pages lie in nb and would pass the notebook filter alone. The empty section list
    // overrides it, so the result is 0.
    EXPECT_EQ(lumora::onenote::sync_pages_incrementally(*pool, embedder, client(), none, [] { return 1; }), 0u);
    // The filters are applied to the stored rows before Graph is asked, so pages that are filtered
    // out cost no request.
    EXPECT_TRUE(peer.requests().empty());

    const lumora::onenote::IncrementalRequest s1{{"p1", "p2"}, std::vector<std::string>{"other"}, std::vector<std::string>{"s1"}};
    // p1 passes through its section s1 although its notebook is nb and not "other"; p2 lies in s2
    // and is left out. The result is still 0, because p1 turns out blank.
    EXPECT_EQ(lumora::onenote::sync_pages_incrementally(*pool, embedder, client(), s1, [] { return 1; }), 0u);
    // The blank page's text is stored and its old chunks go with it; it is not counted.
    EXPECT_EQ(texts("SELECT content || '|' || has_embeddings FROM onenote_pages WHERE id = 'p1'"),
              (std::vector<std::string>{"|0"}));
    EXPECT_EQ(index_rows("p1"), "0/0/0");
}

TEST_F(PageSyncTest, ABlankPageWhoseChunksCannotGoKeepsThemWithItsMarkAndIsCheckedAgain) {
    // The chunks' removal and the row's mark are one change: refused, the page keeps both, and its stored time
    // no longer says it is up to date.
    page("p1", "s1", "nb", "Plan", "viejo");
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "p1", "texto viejo", content_of("p1")));
    // The mark and the time are set by hand to known values. Only then does the final "1|" prove
    // that the mark was kept and the time was emptied, rather than that neither had ever been
    // filled.
    exec("UPDATE onenote_pages SET has_embeddings = 1, last_modified_date_time = '2024-01-01T00:00:00Z'");
    // The trigger refuses just those updates that set the mark to 0. Other writes to the row still
    // pass, so the failure falls exactly on the step that takes the page out of the index.
    exec("CREATE TRIGGER refuse_unmark BEFORE UPDATE OF has_embeddings ON onenote_pages WHEN NEW.has_embeddings = 0 "
         "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
    peer.json("/me/onenote/pages/p1", page_json("p1", "Plan", "2024-06-01T00:00:00Z"));
    content("p1", "<html><body>   </body></html>");
    const lumora::onenote::IncrementalRequest request{{"p1"}, std::nullopt, std::nullopt};
    EXPECT_EQ(lumora::onenote::sync_pages_incrementally(*pool, embedder, client(), request, [] { return 1; }), 0u);
    // The chunks are still there, so their removal was undone together with the refused mark. Had
    // it been committed separately, the page would claim embeddings it no longer has.
    EXPECT_EQ(index_rows("p1"), "1/1/1");
    // The emptied time is what brings the page back: an empty local time differs from any real
    // remote one, so the next update check lists p1 again.
    EXPECT_EQ(texts("SELECT has_embeddings || '|' || last_modified_date_time FROM onenote_pages"),
              (std::vector<std::string>{"1|"}));
}

// Four remote pages cover the cases: p1 is 1.9 seconds newer and counts as unchanged, p2 is 5
// seconds newer and counts as changed, and p3 and p9 have no stored row and count as new.
TEST_F(PageSyncTest, UpdateCheckListsNewAndChangedPagesWithTheirNotebooksOnce) {
    page("p1", "s1", "nb", "Plan", "x", "2024-05-01T10:00:00Z");
    page("p2", "s1", "nb", "Notas", "y", "2024-05-01T10:00:00Z");
    peer.pages("/me/onenote/notebooks", {R"([{"id":"nb","displayName":"Trabajo","createdDateTime":"a","lastModifiedDateTime":"b"},
                                            {"id":"nb2","displayName":"Casa","createdDateTime":"a","lastModifiedDateTime":"b"},
                                            {"id":"nb3","displayName":"Rota","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
    peer.pages("/me/onenote/notebooks/nb/sections", {R"([{"id":"s1","displayName":"Proyectos","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
    peer.pages("/me/onenote/notebooks/nb2/sections", {R"([{"id":"s9","displayName":"Ideas","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
    // One notebook whose sections cannot be listed does not fail the check. It is passed over and
    // does not appear among the notebooks with updates.
    peer.fail("/me/onenote/notebooks/nb3/sections", 500);
    // The section's pages come in two answers; the second is read too.
    peer.pages("/me/onenote/sections/s1/pages", {"[" + page_json("p1", "Plan", "2024-05-01T10:00:01.900Z") + "]",
                                                 "[" + page_json("p2", "Notas", "2024-05-01T10:00:05Z") + "," +
                                                     page_json("p3", "Nueva", "2024-05-01T10:00:05Z") + "]"});
    peer.pages("/me/onenote/sections/s9/pages", {"[" + page_json("p9", "Casa", "2024-05-01T10:00:05Z") + "]"});

    // The client comes from a function rather than as a value, so a check that needs no Graph
    // never has to obtain one.
    auto status = lumora::onenote::check_for_updates(*pool, [&] { return std::expected<lumora::graph::GraphClient, std::string>(client()); });
    ASSERT_TRUE(status) << status.error().message();
    // The full text is compared, so the order of the keys matters too. nb stands once although
    // both p2 and p3 lie in it, and the total of 2 counts stored rows, not the new pages found
    // remotely.
    EXPECT_EQ(status->dump(), R"({"needs_initial_sync":false,"notebooks_with_updates":["nb","nb2"],)"
                              R"("pages_with_updates":["p2","p3","p9"],"last_sync_timestamp":200,"total_local_pages":2,)"
                              R"("has_updates":true})");

    // Without a session: no updates, the local count still told.
    auto signed_out = lumora::onenote::check_for_updates(
        *pool, [] { return std::expected<lumora::graph::GraphClient, std::string>(std::unexpected("no session")); });
    // A missing session is an ordinary answer and not an error: the result holds a value, with
    // has_updates false.
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(signed_out->dump(), R"({"needs_initial_sync":false,"notebooks_with_updates":[],"pages_with_updates":[],)"
                                  R"("last_sync_timestamp":200,"total_local_pages":2,"has_updates":false})");
}

// With no stored page there is nothing to compare, so the answer is settled before a client is
// requested. has_updates is true although both lists are empty; a caller must not derive it from
// the lists.
TEST_F(PageSyncTest, UpdateCheckOnAnEmptyIndexAsksForTheInitialSyncWithoutGraph) {
    bool asked = false;
    auto status = lumora::onenote::check_for_updates(*pool, [&] {
        // The answer alone would not show whether the function was called, because a missing
        // session is tolerated. The flag does.
        asked = true;
        return std::expected<lumora::graph::GraphClient, std::string>(std::unexpected("unused"));
    });
    ASSERT_TRUE(status);
    EXPECT_FALSE(asked);
    EXPECT_EQ(status->dump(), R"({"needs_initial_sync":true,"notebooks_with_updates":[],"pages_with_updates":[],)"
                              R"("last_sync_timestamp":null,"total_local_pages":0,"has_updates":true})");
}

// The sections cover the possible answers: s1 is listed over two answers, s2 is listed as empty
// and s3 fails. A stored page may go only if its section was read to the end without it.
TEST_F(PageSyncTest, CleanupReadsEveryAnswerAndCountsOnlyRowsReallyDeleted) {
    section("s2", "nb", "Otra");
    section("s3", "nb", "Caída");
    for (const char* id : {"p1", "p2", "gone", "stuck"}) page(id, "s1", "nb", id, "t");
    page("q1", "s2", "nb", "q1", "t");
    page("r1", "s3", "nb", "r1", "t");
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "gone", "adiós", content_of("gone")));
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "stuck", "queda", content_of("stuck")));
    // p2 is listed only in the second answer of its section.
    peer.pages("/me/onenote/sections/s1/pages", {"[" + page_json("p1", "p1", "x") + "]", "[" + page_json("p2", "p2", "x") + "]"});
    // An empty listing is a complete answer, so q1 is really gone. It must not be treated like the
    // failure of s3, which says nothing about r1.
    peer.pages("/me/onenote/sections/s2/pages", {"[]"});
    peer.fail("/me/onenote/sections/s3/pages", 503);
    // A row the database refuses to delete is not counted.
    exec("CREATE TRIGGER keep_stuck BEFORE DELETE ON onenote_pages WHEN OLD.id = 'stuck' BEGIN SELECT RAISE(ABORT, "
         "'kept'); END");

    const auto deleted = lumora::onenote::cleanup_deleted_pages(*pool, client(), std::nullopt);
    // s1 lacks gone and stuck but stuck is refused, which leaves one; s2 adds q1; s3 adds none.
    // That makes 1 + 1 + 0 = 2.
    EXPECT_EQ(deleted, 2u);  // gone and q1
    EXPECT_EQ(texts("SELECT id FROM onenote_pages ORDER BY id"),
              (std::vector<std::string>{"p1", "p2", "r1", "stuck"}));
    EXPECT_EQ(index_rows("gone"), "0/0/0");
    EXPECT_EQ(index_rows("stuck"), "1/1/1");  // a page that stays keeps its index rows

    // Only the chosen sections are looked at; a section without stored pages is not asked.
    const auto before = peer.requests().size();
    EXPECT_EQ(lumora::onenote::cleanup_deleted_pages(*pool, client(), std::vector<std::string>{"s9"}), 0u);
    EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(PageSyncTest, ALongCheckOrCleanUpReportsEachStepAndStopsWhenCancelled) {
    page("p1", "s1", "nb", "Plan", "x", "2024-05-01T10:00:00Z");
    peer.pages("/me/onenote/notebooks", {R"([{"id":"nb","displayName":"Trabajo","createdDateTime":"a","lastModifiedDateTime":"b"},
                                            {"id":"nb2","displayName":"Casa","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
    peer.pages("/me/onenote/notebooks/nb/sections", {"[]"});
    peer.pages("/me/onenote/notebooks/nb2/sections", {"[]"});
    std::vector<std::string> steps;
    bool stop = false;
    // Both functions hold references to the locals above, so those must outlive the control.
    // Because stop is read anew at each poll, a progress report can itself cancel the run.
    lumora::onenote::RunControl control{
        .cancelled = [&] { return stop; },
        .progress = [&](std::uint64_t done, std::uint64_t total, std::string message) {
            steps.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + message);
        }};
    auto whole = lumora::onenote::check_for_updates(
        *pool, [&] { return std::expected<lumora::graph::GraphClient, std::string>(client()); }, control);
    ASSERT_TRUE(whole) << whole.error().message();
    // A report precedes each notebook with the number already done and its name, and a last one
    // with an empty message closes the count. Two notebooks therefore give three reports.
    EXPECT_EQ(steps, (std::vector<std::string>{"0/2 Trabajo", "1/2 Casa", "2/2 "}));

    // Cancelled after the first notebook: the check ends as cancelled, the second notebook is not asked for.
    steps.clear();
    // Only progress is replaced; cancelled still reads the same flag. The flag turns true in the
    // report that says one notebook is done.
    control.progress = [&](std::uint64_t done, std::uint64_t, std::string) { stop = done == 1; };
    auto cancelled = lumora::onenote::check_for_updates(
        *pool, [&] { return std::expected<lumora::graph::GraphClient, std::string>(client()); }, control);
    // A cancelled check yields an error, as a half-read list of updates would look complete. The
    // clean-up below behaves differently and returns the number it reached.
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "Update check cancelled");

    // The clean-up stops between sections and keeps what it already deleted.
    section("s2", "nb", "Otra");
    page("gone1", "s1", "nb", "g1", "t");
    page("gone2", "s2", "nb", "g2", "t");
    peer.pages("/me/onenote/sections/s1/pages", {"[" + page_json("p1", "p1", "x") + "]"});
    // s2 is listed as empty so that gone2 would be deleted if the run went on. Its survival then
    // proves the stop.
    peer.pages("/me/onenote/sections/s2/pages", {"[]"});
    // The cancelled check left the flag set; without this reset the clean-up would find itself
    // cancelled from the start.
    stop = false;
    control.progress = [&](std::uint64_t done, std::uint64_t, std::string) { if (done == 1) stop = true; };
    // s1 lists just p1, so gone1 is deleted. The report after that section sets the flag, and
    // gone2 stays, giving 1.
    EXPECT_EQ(lumora::onenote::cleanup_deleted_pages(*pool, client(), std::nullopt, control), 1u);
    EXPECT_EQ(texts("SELECT id FROM onenote_pages ORDER BY id"), (std::vector<std::string>{"gone2", "p1"}));
}

class FullSyncTest : public PageSyncTest {
protected:
    // The remote side has nb with s1, holding p1, and s2, whose pages cannot be listed, and nb2
    // with n1, holding x1. No page metadata is scripted: the full synchronisation takes title,
    // time and link from the listing and asks only for the content.
    void listing() {
        peer.pages("/me/onenote/notebooks", {R"([{"id":"nb","displayName":"Trabajo","createdDateTime":"a","lastModifiedDateTime":"b"},
                                                {"id":"nb2","displayName":"Nuevo","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
        peer.pages("/me/onenote/notebooks/nb/sections", {R"([{"id":"s1","displayName":"Proyectos","createdDateTime":"a","lastModifiedDateTime":"b"},
                                                            {"id":"s2","displayName":"Rota","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
        peer.pages("/me/onenote/notebooks/nb2/sections", {R"([{"id":"n1","displayName":"Ideas","createdDateTime":"a","lastModifiedDateTime":"b"}])"});
        peer.pages("/me/onenote/sections/s1/pages", {"[" + page_json("p1", "Plan", "2024-06-01T00:00:00Z") + "]"});
        peer.fail("/me/onenote/sections/s2/pages", 500);
        peer.pages("/me/onenote/sections/n1/pages", {"[" + page_json("x1", "Idea", "2024-06-01T00:00:00Z") + "]"});
        content("p1", "<body><p>plan nuevo</p></body>");
        content("x1", "<body><p>idea</p></body>");
    }
    // Runs one full synchronisation under a fresh task. A failed run is recorded as a test failure
    // and returned as 0, so a caller that expects 0 still fails on an error.
    std::uint32_t run(const lumora::onenote::FullSyncFilter& filter, std::string* task_out = nullptr) {
        auto task = tasks.create_exclusive_task(lumora::tasks::TaskType::GenerateEmbeddings,
                                                lumora::onenote::full_sync_task_name, true);
        // The id is handed out before the run so that the caller can look up the task's final
        // status afterwards.
        if (task_out) *task_out = task.id;
        auto synced = lumora::onenote::run_full_sync(*pool, embedder, client(), tasks, task.id, filter, [] { return 7; });
        EXPECT_TRUE(synced) << synced.error().message();
        return synced ? *synced : 0;
    }
    // The manager belongs to the test object and not to run(), because the finished task is still
    // looked up after run() has returned.
    lumora::tasks::TaskManager tasks;
};

// old and kept are both missing from what Graph lists, but for different reasons: s1 was read
// completely without old, while s2 could not be read at all. Only the first is evidence of a
// deletion.
TEST_F(FullSyncTest, NotebooksAndSectionsAreStoredBeforeTheirPagesAndOnlyCompleteSectionsAreCleaned) {
    section("s2", "nb", "Rota");
    page("old", "s1", "nb", "Borrada", "vieja");
    page("kept", "s2", "nb", "En sección caída", "sigue");
    ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, "old", "vieja", content_of("old")));
    listing();
    std::string task;
    EXPECT_EQ(run({}, &task), 2u);
    // kept shows 0 because it was never embedded and the run did not touch it. x1 carries nb2, a
    // notebook that was not stored when the test began.
    EXPECT_EQ(texts("SELECT id || ':' || notebook_id || ':' || has_embeddings FROM onenote_pages ORDER BY id"),
              (std::vector<std::string>{"kept:nb:0", "p1:nb:1", "x1:nb2:1"}));
    // s2 is among the stored sections even though its pages failed, since sections are written
    // from the notebook's listing before any page is read.
    EXPECT_EQ(texts("SELECT id FROM onenote_sections ORDER BY id"), (std::vector<std::string>{"n1", "s1", "s2"}));
    EXPECT_EQ(index_rows("old"), "0/0/0");
    EXPECT_EQ(index_rows("p1"), "1/1/1");
    EXPECT_EQ(texts("SELECT web_url FROM onenote_pages WHERE id = 'p1'"),
              (std::vector<std::string>{"https://onenote.example/p1"}));
    const auto done = tasks.get_task(task);
    ASSERT_TRUE(done);
    // A section that cannot be listed does not fail the task; the run completes with what it could
    // read.
    EXPECT_EQ(done->status, lumora::tasks::TaskStatus::Completed);
}

TEST_F(FullSyncTest, FiltersNarrowTheRunAndPagesOutsideThemStay) {
    // This page is absent from the listing of s1, so an unfiltered run would delete it. It
    // survives only if the filter bounds the clean-up as well as the download.
    page("other", "s1", "nb", "Fuera", "t");
    listing();
    lumora::onenote::FullSyncFilter filter;
    filter.notebook_ids = std::vector<std::string>{"nb2"};
    EXPECT_EQ(run(filter), 1u);
    EXPECT_EQ(texts("SELECT id FROM onenote_pages ORDER BY id"), (std::vector<std::string>{"other", "x1"}));

    filter.notebook_ids.reset();
    // As with the incremental update, a present but empty list selects nothing, while the reset
    // notebook filter selects everything.
    filter.section_ids = std::vector<std::string>{};
    EXPECT_EQ(run(filter), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM onenote_pages"), 2);
}

TEST_F(FullSyncTest, ACancelledRunStopsBeforeTheNextPageAndDeletesNothing) {
    page("old", "s1", "nb", "Borrada", "vieja");
    listing();
    auto task = tasks.create_exclusive_task(lumora::tasks::TaskType::GenerateEmbeddings,
                                            lumora::onenote::full_sync_task_name, true);
    // The task is cancelled before the run starts, so the result does not depend on timing.
    tasks.cancel_task(task.id);
    // The run is called directly because the helper treats an error as a test failure, and here
    // the error is expected.
    auto synced = lumora::onenote::run_full_sync(*pool, embedder, client(), tasks, task.id, {}, [] { return 7; });
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().message(), "Sync cancelled");
    EXPECT_EQ(tasks.get_task(task.id)->status, lumora::tasks::TaskStatus::Cancelled);
    // old is missing from the listing and would go in a finished run. Finding it alone shows that
    // nothing was deleted and that p1 was not stored either.
    EXPECT_EQ(texts("SELECT id FROM onenote_pages"), (std::vector<std::string>{"old"}));
}

// A listing an item of which did not read may leave out any page: neither the full synchronisation nor the clean-up
// deletes a page of its section.
TEST_F(FullSyncTest, ASectionListedWithAnUnreadableItemLosesNoPage) {
    page("kept", "s1", "nb", "Quizá", "sigue");
    listing();
    // This must follow listing(), which scripts a complete answer for the same path. The second
    // item has a number as its id and an array as its title, so it cannot be read as a page.
    peer.pages("/me/onenote/sections/s1/pages",
               {"[" + page_json("p1", "Plan", "2024-06-01T00:00:00Z") + R"(,{"id":5,"title":[]}])"});
    // The readable neighbour is still synchronised: p1 and x1 count, and the bad item only takes
    // away the right to delete from s1.
    EXPECT_EQ(run({}), 2u);
    EXPECT_EQ(texts("SELECT id FROM onenote_pages ORDER BY id"), (std::vector<std::string>{"kept", "p1", "x1"}));
    EXPECT_EQ(lumora::onenote::cleanup_deleted_pages(*pool, client(), std::nullopt), 0u);
    EXPECT_EQ(texts("SELECT id FROM onenote_pages ORDER BY id"), (std::vector<std::string>{"kept", "p1", "x1"}));
}

TEST_F(FullSyncTest, APageWhoseRowIsRefusedIsNotCountedAsSynced) {
    listing();
    // The insert itself is refused, so p1 has text in hand but no row to attach chunks to. x1 is
    // not affected.
    exec("CREATE TRIGGER refuse_p1 BEFORE INSERT ON onenote_pages WHEN NEW.id = 'p1' BEGIN SELECT RAISE(ABORT, "
         "'refused'); END");
    EXPECT_EQ(run({}), 1u);
    // No index rows may remain for a page without a row, since a search would find chunks that
    // lead nowhere.
    EXPECT_EQ(index_rows("p1"), "0/0/0");
}

}  // namespace
}  // namespace onenote_test
