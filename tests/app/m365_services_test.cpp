// The sync tool's service over the program's pipeline: SyncResult of a run, and the refusal texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "auth/token_provider.h"
#include "autosync/scheduled_sync.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/smart_chunker.h"
#include "startup/m365_services.h"
#include "startup/watch_services.h"
#include "startup/pipeline_services.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "sync/m365/m365_registration.h"

namespace {

using namespace lumora;

// One service object answers every call, and the test steers it by changing shared->value in
// between: first a clean run, then one with a folder missing, then the refusals. The steps build
// on each other, since the missing folder and the switched-on integrations stay in the settings
// until the end.
TEST(M365Services, TheSyncToolRunsThePipelineAndWordsItsRefusals) {
    testing_support::TempDir dir("lumora-app-m365");
    store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    auto pool = store::DbPool::open(options).value();
    ASSERT_TRUE(store::initialize_schema(*pool));
    ASSERT_TRUE(store::ensure_pipeline_schema(*pool));
    ASSERT_TRUE(testing_support::write_file(dir / "docs" / "acta.txt", "Acta de la reunión."));
    auto blocking = std::make_shared<core::BlockingPool>(2);
    // The services receive this pool as a plain pointer, so it has to be declared before them in
    // order to be destroyed after them.
    core::TaskPool tasks(16);
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
        std::make_shared<store::StorageRegistry>(), pool,
        std::make_shared<const embeddings::SmartChunker>(std::make_shared<testing_support::ByteChunkTokenizer>()),
        std::make_shared<testing_support::UnitVectorGenerator>(), blocking, embeddings::EmbeddingConfig{});
    config::AppConfig settings;
    config::FolderConfig folder;
    folder.path = (dir / "docs").string();
    folder.name = "docs";
    settings.folders = {folder};
    auto events = std::make_shared<testing_support::RecordingEventSink>();
    // The services keep this shared object rather than a copy of settings, which is why edits made
    // after the start show up in the next call.
    auto shared = std::make_shared<app::SharedConfig>(settings);
    const auto services = app::start_pipeline_services(
        {.pool = pool, .processor = processor, .config = shared,
         .events = events, .task_pool = &tasks, .blocking_pool = blocking, .data_dir = dir.path()});
    // The host is empty when the pipeline could not be set up, and the next statement dereferences
    // it.
    ASSERT_TRUE(services.host);
    sync::install_m365_provider_factories(services.host->providers(),
                                          std::make_shared<auth::StaticTokenProvider>("token"));
    const auto service = app::sync_tool_service(app::make_sync_trigger(services));

    // The capital letter is deliberate: the name is accepted as it is and reported back as
    // "files".
    auto files = service("Files");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ((*files)["integration"], "files");
    // acta.txt is the only file in the only configured folder.
    EXPECT_EQ((*files)["items_synced"], 1);
    // The duration has to be a JSON float even for a run that rounds to zero seconds; an integer 0
    // would fail.
    EXPECT_TRUE((*files)["duration_secs"].is_number_float());
    // The type is checked as well as the size, because a JSON null also has size 0.
    EXPECT_TRUE((*files)["errors"].is_array());
    EXPECT_EQ((*files)["errors"].size(), 0u);

    // What the run could not read makes the answer say so, not only the log.
    config::FolderConfig gone;
    // This path is never created. The call still succeeds, and errors grows from no entries to one
    // that names the folder.
    gone.path = (dir / "ya-no-existe").string();
    gone.name = "ya-no-existe";
    shared->value.folders.push_back(gone);
    auto partial = service("files");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ((*partial)["errors"],
              core::Json::array({"Skipped: ya-no-existe: no disponible: la carpeta no está (¿su disco no está "
                                 "conectado?); sus archivos siguen en el índice"}))
        << partial->dump();

    // Three kinds of refusal: names outside the valid list, integrations that are switched off,
    // and integrations that are on but have nothing to read. The email and teams rows rely on the
    // default settings leaving both off. Unknown names get their own wording, without the "Sync
    // failed: " prefix.
    const struct {
        std::string_view name;
        std::string text;
    } refusals[] = {
        {"calendar", "Unknown integration: 'calendar'. Valid: email, teams, onenote, onedrive, files"},
        {"one_note", "Unknown integration: 'one_note'. Valid: email, teams, onenote, onedrive, files"},
        {"email", "Sync failed: Integration 'email' is disabled"},
        {"teams", "Sync failed: Integration 'teams' is disabled"},
        // Switched on with no folder chosen: the run would read nothing.
        {"onedrive", "Sync failed: " + std::string(sync::kOneDriveNoFoldersText)},
        // Every chosen notebook deleted at the service: an empty choice then means none, not every notebook.
        {"onenote", "Sync failed: " + std::string(sync::kOneNoteNotebookGoneText)},
    };
    // These switches have to be set before the loop, or the last two rows would be refused as
    // disabled, like email and teams, and not for their empty choice.
    shared->value.integrations.onedrive_enabled = true;
    shared->value.integrations.onenote_enabled = true;
    shared->value.integrations.onenote_sync.gone_notebooks = {"Casa"};
    for (const auto& r : refusals) {
        auto refused = service(r.name);
        ASSERT_FALSE(refused) << r.name;
        EXPECT_EQ(refused.error(), r.text);
    }
    // A scheduled run counts it as nothing to do, not as a failure of the source.
    const auto scheduled = autosync::scheduled_sync_over_pipeline(services.host, [&] { return shared->value.integrations; });
    // The lambda returns a copy of the integrations as they are at the moment of each call, so the
    // scheduled runs see the same empty choices as the loop above.
    for (const auto kind : {autosync::IntegrationKind::OneDrive, autosync::IntegrationKind::OneNote}) {
        const auto outcome = scheduled(kind);
        ASSERT_FALSE(outcome);
        // Both kinds give the same short code, although OneNote is missing notebooks and not
        // folders.
        EXPECT_EQ(outcome.error(), "skipped:no_folders");
    }
}

}  // namespace
