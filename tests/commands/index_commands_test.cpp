// The pipeline, indexing, search, statistics and OneDrive sync settings commands through the table as the page
// calls them, over a real database in a temporary folder and a pipeline whose generator gives every chunk a fixed
// unit vector.
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands_fixture.h"
#include "core/concurrency/blocking_pool.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/lazy_model_pool.h"
#include "embeddings/smart_chunker.h"
#include "files_pipeline_host.h"
#include "pipeline/pipeline_host.h"
#include "store/embedding_error.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace commands_test {
namespace {

using namespace lumora;

// A unit vector per chunk; while `hold` is set, every batch waits until it is cleared or the run is cancelled.
class GateGenerator final : public embeddings::EmbeddingGenerator {
public:
    // Counts the batch before it waits, so a test that sees `batches` above zero knows that a run
    // has reached this call and, with `hold` set, stays in it. Waiting in short sleeps lets both a
    // cleared `hold` and a cancelled token end it.
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                      const core::CancellationToken& token) override {
        ++batches;
        while (hold && !token.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Looked at again after the wait, because the loop ends for either reason. The Cancelled
        // code matters: the held-run test expects a cancelled event, no failed one and no error on
        // the row.
        if (token.is_cancelled()) return core::fail(store::EmbeddingError::Cancelled, "Processing cancelled");
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            // Filled by position, so the order has to follow the fields of EmbeddedChunk, with the
            // vector last.
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, unit()});
        }
        return out;
    }
    // A query gets the same vector as every chunk, so by vector alone all chunks are equally near
    // and no test can rely on their ranking.
    core::Result<embeddings::Vector> embed(std::string_view) override { return unit(); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return unit(); }
    // Has to agree with the length of the vector built in `unit()`.
    std::uint64_t dimension() const override { return 384; }

    // Atomic because the test's thread sets and reads these while a pipeline thread is inside
    // `embed_batch`.
    std::atomic<bool> hold{false};
    std::atomic<int> batches{0};

private:
    static embeddings::Vector unit() {
        // A single 1 among zeros already has length 1, so nothing has to be normalised.
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        return v;
    }
};

class IndexCommandsTest : public CommandsFixture {
protected:
    // Leaves the context without a pipeline: the tests that need one call `with_pipeline`, and the
    // first test depends on there being none.
    IndexCommandsTest() {
        db = open_index_database(dir.path());
        std::filesystem::create_directories(docs());
        context.db = db.get();
    }
    // Stops the host while the database, the pools and the generator it works with are still
    // there. `host` is null in tests that never asked for a pipeline.
    ~IndexCommandsTest() override {
        if (host) host->stop();
    }

    // With the model's files installed and `embedder` (the gate generator when none is given) embedding.
    void with_pipeline(std::shared_ptr<embeddings::EmbeddingGenerator> embedder = nullptr, bool installed = true) {
        // False is for the test in which the model arrives only after the first run.
        if (installed) install_model_files();
        if (!embedder) embedder = generator;
        // Filled by position and without the last member, so the change queue stays null and the
        // host uses its own.
        host = make_files_pipeline_host({db, embedder, blocking, &pool, [this] {
                                             // Runs on whatever thread the pipeline reads its
                                             // settings from, while commands may be changing them.
                                             // The copy to return is made before the guard lets go
                                             // of the lock.
                                             auto guard = config_lock.acquire(core::CancellationToken::never());
                                             return config;
                                         }, sink});
        context.pipeline = host;
    }
    std::filesystem::path docs() const { return dir.path() / "docs"; }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        EXPECT_TRUE(testing_support::write_file(docs() / name, text));
        return docs() / name;
    }
    // Replaces the folder list in memory only; a test that needs it on disk as well calls
    // `save_app_config` itself.
    void configure_docs() {
        config::FolderConfig folder;
        folder.path = docs().string();
        folder.name = "docs";
        config.folders = {folder};
    }
    // The connection is held for this one query only, so a test does not sit on it while a command
    // needs the database.
    std::int64_t scalar(const std::string& sql) {
        auto connection = db->acquire();
        return (*connection)->fetch_int(sql).value();
    }
    // ASSERT_ leaves this helper and not the test that called it: a failed statement is reported
    // with its SQL, and the test goes on.
    void exec(const std::string& sql) {
        auto connection = db->acquire();
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
    }

    testing_support::TempDir dir{"lumora-index-commands"};
    std::shared_ptr<store::DbPool> db;
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    // Kept under its own type so that tests can reach `hold` and `batches`; the pipeline sees only
    // the generator interface.
    std::shared_ptr<GateGenerator> generator = std::make_shared<GateGenerator>();
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    std::shared_ptr<pipeline::PipelineHost> host;
};

TEST_F(IndexCommandsTest, WithoutAPipelineThePipelineCommandsAnswerTheirTexts) {
    // The name is checked before the pipeline is looked for: "calendar" gets its own text although
    // there is no pipeline here either.
    EXPECT_EQ(error("pipeline_start", {{"integration", "calendar"}}), "Unknown integration: calendar");
    EXPECT_EQ(error("pipeline_start", {{"integration", "files"}}), "Pipeline not initialized");
    EXPECT_EQ(error("pipeline_cancel", {{"integration", "files"}}), "Pipeline not initialized");
    EXPECT_EQ(error("pipeline_get_status", {{"integration", "files"}}), "Pipeline not initialized");
    // Asking whether something runs is no error without a pipeline; the answer is simply false.
    EXPECT_EQ(value("pipeline_is_running"), false);
    EXPECT_EQ(value("pipeline_is_running", {{"integration", "Files"}}), false);
    EXPECT_EQ(error("index_files", {{"filePaths", core::Json::array()}}), "Pipeline not initialized");
}

// A model pool that gives every text the same unit vector once loaded.
class UnitModel final : public embeddings::EmbeddingsManager {
public:
    // Gives as many vectors as there were texts, none for an empty list. The token is ignored
    // because nothing here waits.
    core::Result<std::vector<embeddings::Vector>> embed_texts(std::vector<std::string> texts,
                                                              const core::CancellationToken*) override {
        return std::vector<embeddings::Vector>(texts.size(), unit());
    }
    core::Result<embeddings::Vector> embed_query(std::string_view) override { return unit(); }

private:
    static embeddings::Vector unit() {
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        return v;
    }
};

TEST_F(IndexCommandsTest, WithoutTheModelSyncAndAddedFilesAreStoredAndFoundByKeywordThenEmbeddedOnceItIsThere) {
    // The program's own model handle: it fails with the model-missing error until the files are there.
    std::atomic<bool> model_there{false};
    // The loader always succeeds, so the absent model is played by the last function alone: no
    // version until `model_there` is set, then "v1". It has to be asked again after the failed
    // run, or the second run would still find no model.
    auto model = std::make_shared<embeddings::LazyModelPool>(
        [](std::uint32_t) -> core::Result<std::unique_ptr<embeddings::EmbeddingsManager>> {
            return std::unique_ptr<embeddings::EmbeddingsManager>(std::make_unique<UnitModel>());
        },
        1, [&model_there]() -> std::optional<std::string> {
            if (model_there) return std::string("v1");
            return std::nullopt;
        });
    // Goes through the program's own generator instead of the gate, so the missing model travels
    // the real error path. The false keeps the model's files from being installed.
    with_pipeline(std::make_shared<embeddings::FastEmbedGenerator>(model, embeddings::EmbeddingConfig{}), false);
    configure_docs();
    write("a.txt", "Acta de la reunión de presupuestos.");
    // Lies beside `docs` and not in it, so the folder walk does not meet it and the synced count
    // below is 1.
    const auto loose = dir.path() / "suelto.txt";
    ASSERT_TRUE(testing_support::write_file(loose, "Factura del proveedor de limpieza."));

    // "Sincronizar" and "Agregar archivo(s)".
    const auto synced = value("pipeline_start", {{"integration", "files"}});
    // One stored, none embedded, none failed: a missing model puts the embedding off and does not
    // make the run fail.
    EXPECT_EQ(synced["success"], true);
    EXPECT_EQ(synced["items_synced"], 1);
    EXPECT_EQ(synced["items_embedded"], 0);
    EXPECT_EQ(synced["items_failed"], 0);
    EXPECT_EQ(value("index_files", {{"filePaths", {loose.string()}}}), 1);
    // Keyword search needs only the stored text, so each file is found before any vector exists.
    EXPECT_EQ(value("search_files", {{"query", "presupuestos"}, {"limit", 10}}).size(), 1u);
    EXPECT_EQ(value("search_files", {{"query", "proveedor"}, {"limit", 10}}).size(), 1u);
    // Left pending, not failed: nothing is embedded yet and nothing is given up.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0 AND needs_embedding = 1 "
                     "AND embedding_error IS NULL"),
              2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings"), 0);

    // The model lands: the next files run embeds both, the folder's file and the one added on its own.
    model_there = true;
    // Makes up for the installation that `with_pipeline` was told to skip; the flag alone only
    // changes what the handle answers.
    install_model_files();
    const auto after = value("pipeline_start", {{"integration", "files"}});
    EXPECT_EQ(after["items_embedded"], 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 2);
}

TEST_F(IndexCommandsTest, AStartedRunIndexesTheFolderAndReportsItsOutcomeAndProgress) {
    with_pipeline();
    configure_docs();
    write("a.txt", "Acta de la reunión de presupuestos.");
    write("b.md", "# Informe\n\nVentas del trimestre.");
    const auto answer = value("pipeline_start", {{"integration", "files"}});
    EXPECT_EQ(answer["integration"], "files");
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["items_synced"], 2);
    EXPECT_EQ(answer["items_embedded"], 2);
    EXPECT_EQ(answer["errors"], core::Json::array());
    // Started and completed are expected exactly once per run, while the number of progress events
    // is left open.
    EXPECT_EQ(sink->named("pipeline://started").size(), 1u);
    EXPECT_FALSE(sink->named("pipeline://progress").empty());
    EXPECT_EQ(sink->named("pipeline://completed").size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 2);

    // Over: the status is the idle record and there is nothing to cancel.
    const auto status = value("pipeline_get_status", {{"integration", "files"}});
    // Compared as text, so the order of the keys and the form of the numbers (0.0 for the seconds)
    // are part of the check.
    EXPECT_EQ(status.dump(), R"({"is_running":false,"phase":"Idle","current":0,"total":0,"message":"","elapsed_secs":0.0})");
    EXPECT_EQ(error("pipeline_cancel", {{"integration", "files"}}), "Failed to cancel: Integration files is not running");
    // "email" is a known name, so it passes the name check that stops "calendar" and fails in the
    // sync instead: this host registers the files storage only.
    EXPECT_EQ(error("pipeline_start", {{"integration", "email"}}), "Pipeline failed: Sync failed: Provider not found: email");
}

// A second start of the files beside a run held in its only embedding call is not refused: it is answered once
// the folders are in step, by a walk beside the held call; a cancel then ends the held run as cancelled, and the
// next start embeds what it left.
TEST_F(IndexCommandsTest, ASecondStartIsAnsweredBesideAHeldRunAndACancelEndsThatRunAsCancelledNotFailed) {
    with_pipeline();
    configure_docs();
    write("a.txt", "Acta de la reunión de presupuestos.");
    // Set before the run starts; otherwise the run could be through its only batch before the test
    // looks.
    generator->hold = true;
    // The command answers only when its run is over, so it needs a thread of its own. It goes
    // through `call`, which hands back the whole reply, because this one ends in an error.
    auto first = std::async(std::launch::async, [&] { return call("pipeline_start", {{"integration", "files"}}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A first batch means that the walk has stored the file and the run now sits in the generator.
    // The checks below would race the run without this wait, and the deadline bounds it.
    while (generator->batches == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(generator->batches, 0);
    EXPECT_EQ(value("pipeline_is_running"), true);
    EXPECT_EQ(value("pipeline_is_running", {{"integration", "files"}}), true);
    EXPECT_EQ(error("pipeline_is_running", {{"integration", "calendar"}}), "Unknown integration: calendar");
    EXPECT_EQ(value("pipeline_get_status", {{"integration", "files"}})["is_running"], true);
    // A reset during the run does not free the integration for a second run.
    EXPECT_EQ(value("pipeline_reset", {{"integration", "files"}}), nullptr);
    const auto beside = value("pipeline_start", {{"integration", "files"}});
    EXPECT_EQ(beside["success"], true);
    // Zero, because the held run's own walk has already stored a.txt. `hold` is still set, so this
    // answer cannot have waited for the embedding.
    EXPECT_EQ(beside["items_synced"], 0);
    EXPECT_EQ(value("pipeline_is_running", {{"integration", "files"}}), true);

    EXPECT_EQ(value("pipeline_cancel", {{"integration", "files"}}), nullptr);
    // `hold` is still true here, so it is the cancelled token alone that lets the generator return
    // and the first command answer.
    const auto reply = first.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Pipeline cancelled");
    EXPECT_EQ(sink->named("pipeline://cancelled").size(), 1u);
    EXPECT_TRUE(sink->named("pipeline://failed").empty());
    // The row was not marked failed: the next start's run embeds it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE embedding_error IS NOT NULL"), 0);
    // Without this the next start would wait in the generator with nobody left to release it.
    generator->hold = false;
    EXPECT_EQ(value("pipeline_start", {{"integration", "files"}})["items_embedded"], 1);
}

TEST_F(IndexCommandsTest, ABackgroundStartDuringARunIsServedByOneMoreRunWithTheNewSettings) {
    with_pipeline();
    write("a.txt", "Acta de la reunión de presupuestos.");
    configure_docs();
    generator->hold = true;
    // Returns while the run goes on, unlike the `pipeline_start` command, so no extra thread is
    // needed here.
    ASSERT_TRUE(host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (generator->batches == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A second folder is added while the first run embeds.
    ASSERT_TRUE(testing_support::write_file(dir.path() / "more" / "c.txt", "Contrato de alquiler."));
    {
        // The lock is needed because the pipeline copies these settings from another thread. The
        // block ends before the next start so that the lock is free when the settings are read.
        auto guard = config_lock.acquire(core::CancellationToken::never());
        config::FolderConfig more;
        more.path = (dir.path() / "more").string();
        more.name = "more";
        config.folders.push_back(more);
    }
    // Asked while the first run is still held, since `hold` is cleared only on the next line. The
    // request therefore surely falls inside that run and has to be kept for afterwards.
    ASSERT_TRUE(host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    generator->hold = false;
    // The first completion belongs to the run that was held, the second to the one that serves the
    // later request and reads the settings with both folders.
    ASSERT_TRUE(sink->wait_for("pipeline://completed", 2, std::chrono::seconds(30)));
    // The completed event does not yet mean that the host has no background work left, so the
    // count below waits for that too.
    while (host->background_active(sync::IntegrationKind::Files) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still two once everything has ended: a third would mean that the one request was served
    // twice.
    EXPECT_EQ(sink->named("pipeline://completed").size(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 2);
}

// What the program's settings save sets off: the background run of the local files.
class BackgroundIndexing final : public commands::FolderChangeHandler {
public:
    explicit BackgroundIndexing(std::shared_ptr<pipeline::PipelineHost> host) : host_(std::move(host)) {}
    // Nothing to do, as the test that uses this handler removes no folder.
    void clean_up_removed_folders(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void start_auto_indexing() override {
        // Counts requests and not runs: two requests close together may end in one further run, so
        // the tests compare this number and not the completed events.
        ++starts;
        (void)host_->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    }
    void set_pipeline_embedding_timeout(std::uint64_t) override {}
    std::atomic<int> starts{0};

private:
    std::shared_ptr<pipeline::PipelineHost> host_;
};

TEST_F(IndexCommandsTest, ChangedFiltersOfAFolderCheckItAgainAtOnce) {
    with_pipeline();
    configure_docs();
    // Marked as already indexed, so that the start counted later stands for the changed filters
    // and not for a folder awaiting its first run.
    config.folders[0].index_status = config::IndexStatus::Completed;
    config.folders[0].filters.max_file_size_mb = 1;
    config.folders[0].filters.excluded_extensions = {"csv"};
    ASSERT_TRUE(config::save_app_config(folders, config));
    // Grows by 18 bytes a turn and stops at 1,520,010. Divided by 1,048,576 that is 1.4496, the
    // "1.45 MB" expected below: over the limit of 1 and under the 2 set later.
    std::string big_text;
    while (big_text.size() < 1'520'000) big_text += "informe de ventas ";
    const auto big = write("grande.txt", big_text);
    const auto table = write("datos.csv", "region,ventas");
    const auto note = write("nota.md", "Nota de la reunion.");
    BackgroundIndexing indexing(host);
    context.folder_changes = &indexing;
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["success"], true);

    // Folds a row into "error|text", with "-" for no error. "<no row>" is kept apart from "no
    // text", since an excluded file and a file that is too large differ in just that.
    const auto state = [&](const std::filesystem::path& path) {
        auto connection = db->acquire();
        auto row = (*connection)->fetch_optional(
            "SELECT COALESCE(embedding_error, '-') || '|' || (CASE WHEN text_excerpt IS NULL THEN 'no text' ELSE "
            "'text' END) AS s FROM files WHERE path = ?",
            {path.string()});
        if (!row || !*row) return std::string("<no row>");
        return (*row)->get<std::string>("s").value_or("<unreadable>");
    };
    // A file over the limit keeps a row that carries the reason, while an excluded extension
    // leaves no row at all.
    ASSERT_EQ(state(big), "File too large: 1.45 MB > 1 MB limit|no text");
    ASSERT_EQ(state(table), "<no row>");
    ASSERT_EQ(state(note), "-|text");

    // The page saves the folder's filters: a raised limit, the table no longer excluded, the notes excluded.
    core::Json shown = value("get_config");
    shown["folders"][0]["filters"]["max_file_size_mb"] = 2;
    // Replaces the whole list, so the same save that shuts out "md" lets "csv" in again.
    shown["folders"][0]["filters"]["excluded_extensions"] = core::Json::array({"md"});
    value("update_config", {{"config", shown}});
    // One start for one save, although two filters changed in it.
    EXPECT_EQ(indexing.starts.load(), 1);
    const struct {
        std::filesystem::path path;
        const char* expected;
    } cases[] = {
        {big, "-|text"},           // reason updated: read and indexed
        {table, "-|text"},         // row added
        {note, "<no row>"},        // row now excluded: removed
    };
    // The run goes on in the background, so the states are polled until all three hold at the same
    // time. The loop after it checks them one by one, to name the file that did not follow.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto all_follow = [&] {
        for (const auto& c : cases) {
            if (state(c.path) != c.expected) return false;
        }
        return true;
    };
    while (!all_follow() && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& c : cases) EXPECT_EQ(state(c.path), c.expected) << c.path;

    // A global limit or list changes every folder's filters as well; a name alone changes none.
    const auto starts_after = [&](const std::function<void(core::Json&)>& change) {
        // Works with the difference, so each call stands on its own whatever was counted before.
        // The count is read as soon as the command returns, which means the handler has to be
        // called within the command. Each change is made on the settings as just fetched, so the
        // earlier ones stay in place.
        const int before = indexing.starts.load();
        core::Json page = value("get_config");
        change(page);
        value("update_config", {{"config", page}});
        return indexing.starts.load() - before;
    };
    EXPECT_EQ(starts_after([](core::Json& c) { c["max_file_size_mb"] = 7; }), 1);
    EXPECT_EQ(starts_after([](core::Json& c) { c["include_hidden_files"] = true; }), 1);
    EXPECT_EQ(starts_after([](core::Json& c) { c["ignored_extensions"] = core::Json::array({".bak"}); }), 1);
    EXPECT_EQ(starts_after([](core::Json& c) { c["folders"][0]["filters"]["excluded_patterns"] = core::Json::array({"borradores/**"}); }), 1);
    EXPECT_EQ(starts_after([](core::Json& c) { c["folders"][0]["name"] = "otro nombre"; }), 0);
}

TEST_F(IndexCommandsTest, IndexFilesStoresAndEmbedsEachFileAndRemembersItOnce) {
    with_pipeline();
    const auto a = write("a.txt", "Acta de la reunión de presupuestos.").string();
    const auto missing = (docs() / "nada.txt").string();
    // A file, a folder, a path that does not exist and the first file again. The answer is 2
    // because a.txt counts both times; the folder and the missing path are passed over without
    // failing the command.
    const core::Json paths = {a, docs().string(), missing, a};
    EXPECT_EQ(value("index_files", {{"filePaths", paths}}), 2);

    const auto progress = sink->named("file-indexing-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].payload.dump(),
              core::Json({{"current", 1}, {"total", 4}, {"file_name", "a.txt"}, {"file_path", a}}).dump());
    // `current` is the place in the given list and not a count of files done, so it jumps from 1
    // to 4 over the two entries that were passed over.
    EXPECT_EQ(progress[1].payload["current"], 4);
    ASSERT_EQ(sink->named("files-indexing-completed").size(), 1u);
    EXPECT_EQ(sink->named("files-indexing-completed")[0].payload.dump(), R"({"indexed_count":2,"total_files":4})");
    // Embedded and no longer pending, with no configured folder.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1 AND COALESCE(needs_embedding, 0) = 0 "
                     "AND folder = ''"),
              1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings"), 0);
    // Given twice and remembered once, in the file on disk as well as in memory.
    EXPECT_EQ(stored_config().individual_files, std::vector<std::string>{a});
    EXPECT_EQ(config.individual_files, std::vector<std::string>{a});
    // Found by the keyword search afterwards.
    EXPECT_EQ(value("search_files", {{"query", "presupuestos"}, {"limit", 10}}).size(), 1u);
}

TEST_F(IndexCommandsTest, KeywordSearchResultsAndBoundedLimits) {
    exec("INSERT INTO files (path, name, ext, folder, modified_at, text_excerpt) VALUES "
         "('/d/informe.PDF', 'informe.PDF', 'PDF', '/d', NULL, NULL), "
         "('/d/ventas.txt', 'ventas.txt', 'txt', '/d', 1700000000, 'ventas del informe anual')");
    // The rows were put in with plain SQL, so FTS5 is told to build its index from the table
    // before anything is searched.
    exec("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    const auto results = value("search_files", {{"query", "informe"}, {"limit", 20}});
    ASSERT_EQ(results.size(), 2u);
    // Told apart by name, because the order of the two hits is not what this test is about.
    for (const auto& r : results) {
        if (r["file_name"] == "informe.PDF") {
            // The excerpt is NULL in this row, so a fixed text stands in for the preview; the hit
            // itself comes from the file's name.
            EXPECT_EQ(r["content_preview"], "No content preview available");
            // Stored as "PDF" and answered in lower case.
            EXPECT_EQ(r["file_type"], "pdf");
            EXPECT_EQ(r["modified_at"], "2023-11-14T22:13:20+00:00");  // the fixture's clock
        } else {
            EXPECT_EQ(r["content_preview"], "ventas del informe anual");
            EXPECT_EQ(r["matched_keywords"], core::Json::array({"informe"}));
            EXPECT_EQ(r["page_number"], nullptr);
        }
    }
    // Punctuation alone leaves no word to look for, which gives an empty list and not a query
    // syntax error.
    EXPECT_EQ(value("search_files", {{"query", "?!"}, {"limit", 20}}), core::Json::array());
    // A negative limit is no limit to SQLite: here it gives nothing, and a huge one is capped.
    EXPECT_EQ(value("search_files", {{"query", "informe"}, {"limit", -1}}), core::Json::array());
    EXPECT_EQ(value("search_files", {{"query", "informe"}, {"limit", 2147483647}}).size(), 2u);
    EXPECT_EQ(value("rag_search", {{"query", "informe"}, {"limit", -5}}), core::Json::array());
    EXPECT_EQ(value("get_recent_files", {{"limit", -1}}), core::Json::array());
    // A missing limit is refused, with the argument's name in the text; no default takes its
    // place.
    EXPECT_NE(error("search_files", {{"query", "informe"}}).find("invalid args `limit`"), std::string::npos);
}

TEST_F(IndexCommandsTest, KeywordSearchFindsCjkWordsInsideLongerRuns) {
    // The keyword index keeps a run of CJK characters as one token: a word inside one is found in the texts.
    exec("INSERT INTO files (path, name, ext, folder, modified_at, text_excerpt) VALUES "
         "('/d/a.txt', 'a.txt', 'txt', '/d', 1, '关于量子计算机的研究进展'), "
         "('/d/b.txt', '东京大学研究报告.txt', 'txt', '/d', 2, 'informe'), "
         "('/d/c.txt', 'c.txt', 'txt', '/d', 3, '量子计算机和东京大学的合作informe')");
    exec("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    // Keeps the order of the answer, so the comparisons check ranking too. For the last query only
    // /d/b.txt has "informe" standing on its own; in /d/c.txt it is glued to a CJK run. That file
    // follows with both CJK words, then a.txt with one.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& r : value("search_files", {{"query", query}, {"limit", 10}})) out.push_back(r["file_name"]);
        return out;
    };
    EXPECT_EQ(names("量子计算机"), (std::vector<std::string>{"a.txt", "c.txt"}));
    // The first file has the word in its name and the second in its text, so both are looked
    // through.
    EXPECT_EQ(names("东京大学"), (std::vector<std::string>{"东京大学研究报告.txt", "c.txt"}));
    // The index's own hits first (bm25), then the files holding more of the CJK words, each file once.
    EXPECT_EQ(names("informe 量子计算机 东京大学"),
              (std::vector<std::string>{"东京大学研究报告.txt", "c.txt", "a.txt"}));
}

TEST_F(IndexCommandsTest, StatisticsCountFilesChunksThreadsAndFolders) {
    const auto empty = value("get_database_stats");
    // Compared as text, so the keys must come in this order, which is not alphabetical. With no
    // files the folder list is an empty array and not null.
    EXPECT_EQ(empty.dump(), R"({"total_files":0,"total_embeddings":0,"total_threads":0,"total_messages":0,)"
                            R"("folders_with_files":[]})");
    exec("INSERT INTO files (path, name, folder, modified_at) VALUES ('/a/1', '1', '/a', 3), ('/a/2', '2', '/a', NULL), "
         "('/b/3', '3', '/b', 5)");
    // An ignored file still counts in the statistics, total and folder alike, but is left out of
    // the recent files: 3 there and 2 here.
    exec("UPDATE files SET ignored = 1 WHERE path = '/b/3'");
    const auto stats = value("get_database_stats");
    EXPECT_EQ(stats["total_files"], 3);
    EXPECT_EQ(stats["folders_with_files"].dump(),
              R"([{"folder":"/a","file_count":2},{"folder":"/b","file_count":1}])");
    const auto recent = value("get_recent_files", {{"limit", 5}});
    ASSERT_EQ(recent.size(), 2u);
    // Newest first: the row with time 3 comes before the one whose time is NULL, which is answered
    // as null and not dropped.
    EXPECT_EQ(recent[0]["path"], "/a/1");
    EXPECT_EQ(recent[1]["modified_at"], nullptr);
    EXPECT_EQ(recent[0].begin().key(), "id");
}

TEST_F(IndexCommandsTest, FolderCountsMatchWholePathSegmentsAndTakeWildcardsLiterally) {
    // Each row is a near miss for one kind of mistake: "/data2" for a bare prefix match, "/dxta"
    // for `_` read as a wildcard, "/DATA" for a match that ignores case.
    exec("INSERT INTO files (path, name) VALUES ('/data/a.txt', 'a'), ('/data/sub/b.txt', 'b'), "
         "('/data2/c.txt', 'c'), ('/dxta/d.txt', 'd'), ('/d_ta/e.txt', 'e'), ('/DATA/f.txt', 'f')");
    const auto counts = value("get_folder_file_counts",
                              {{"folderPaths", {"/data", "/data/", "/d_ta", "/d%", "/data/sub", "/nada"}}});
    // "/data" counts a.txt and sub/b.txt, so subfolders are included. The keys are the paths as
    // asked: "/data/" keeps its slash and gets the same 2, and a folder without files is listed
    // with 0.
    EXPECT_EQ(counts.dump(), R"({"/data":2,"/data/":2,"/d_ta":1,"/d%":0,"/data/sub":1,"/nada":0})");
    EXPECT_EQ(value("get_folder_file_counts", {{"folderPaths", core::Json::array()}}), core::Json::object());
}

TEST_F(IndexCommandsTest, OneDriveSettingsAreStoredAndDroppedFoldersCleanedUp) {
    auto folder = [](const std::string& id) {
        return core::Json{{"id", id}, {"path", "/" + id}, {"name", id}, {"is_enabled", true}, {"filters", core::Json::object()}};
    };
    auto settings = [&](std::vector<core::Json> folders, int size) {
        return core::Json{{"max_file_size_mb", size}, {"synced_folders", folders}, {"sync_interval_minutes", 30}};
    };
    EXPECT_EQ(value("onedrive_update_sync_config", {{"config", settings({folder("f1"), folder("f2")}, 50)}}), nullptr);
    EXPECT_EQ(value("onedrive_get_sync_config")["synced_folders"].size(), 2u);
    EXPECT_EQ(stored_config().integrations.onedrive_sync.synced_folders.size(), 2u);

    // The second file has 2 in `has_embeddings` on purpose: only 1 is answered as true, so a plain
    // non-zero test would fail the check further down.
    exec("INSERT INTO onedrive_files (remote_id, name, remote_path, parent_folder_id, modified_at, has_embeddings) "
         "VALUES ('r1', 'uno.docx', '/f1/uno.docx', 'f1', '2024-01-02', 1), "
         "('r2', 'dos.docx', '/f2/dos.docx', 'f2', '2024-01-01', 2)");
    // This row is the marker for the rest of the test: it is there as long as no cleanup has run.
    exec("INSERT INTO sync_metadata (integration, state_json, updated_at) VALUES ('onedrive', '{}', '2024-01-01')");
    // Same ids in another order and another size: nothing is cleaned.
    EXPECT_EQ(value("onedrive_update_sync_config", {{"config", settings({folder("f2"), folder("f1")}, 25)}}), nullptr);
    // The row is still there, so the folders are compared by their ids whatever their order. A
    // comparison by position would have seen two changed folders and cleaned up.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_metadata"), 1);
    EXPECT_EQ(value("onedrive_get_sync_config")["max_file_size_mb"], 25);
    const auto files = value("onedrive_get_files");
    ASSERT_EQ(files.size(), 2u);
    // Latest modification first, so r1 of 2 January comes before r2 of 1 January.
    EXPECT_EQ(files[0]["remote_id"], "r1");
    EXPECT_EQ(files[0]["has_embeddings"], true);
    EXPECT_EQ(files[1]["has_embeddings"], false);

    // f1 dropped: its files go and the delta state is forgotten.
    EXPECT_EQ(value("onedrive_update_sync_config", {{"config", settings({folder("f2")}, 25)}}), nullptr);
    // The file left is r2, whose `parent_folder_id` is the folder still synced; r1 went with f1.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM onedrive_files"), 1);
    // The state is kept for the integration as a whole and not per folder, so dropping one folder
    // forgets it for f2 as well.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_metadata"), 0);
    // A value of the wrong type is refused with the argument's name in the text.
    EXPECT_NE(error("onedrive_update_sync_config", {{"config", 3}}).find("invalid args `config`"), std::string::npos);
}

}  // namespace
}  // namespace commands_test
