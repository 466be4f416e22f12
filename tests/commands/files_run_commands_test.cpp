// The roads that start a run of the local files, through the commands as the page calls them, with a real
// database, pipeline and folder watchers: a run asked for brings the index to the folder whatever the watchers saw,
// a folder its watcher cannot see whole is walked instead (and the page is told), and one rule of what belongs
// applies to watched changes and stored rows.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "autosync/scheduled_sync.h"
#include "commands_fixture.h"
#include "core/concurrency/blocking_pool.h"
#include "embeddings/smart_chunker.h"
#include "files_pipeline_host.h"
#include "pipeline/folder_removal.h"
#include "pipeline/pipeline_host.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "watch/watcher_registry.h"

namespace commands_test::files_run {

using namespace lumora;
namespace fs = std::filesystem;

// What the program's settings save sets off: the background run of the local files.
class BackgroundIndexing final : public commands::FolderChangeHandler {
public:
    explicit BackgroundIndexing(std::shared_ptr<pipeline::PipelineHost> host) : host_(std::move(host)) {}
    void clean_up_removed_folders(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void start_auto_indexing() override {
        (void)host_->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    }
    void set_pipeline_embedding_timeout(std::uint64_t) override {}

private:
    std::shared_ptr<pipeline::PipelineHost> host_;
};

// What the program's settings save sets off, removals included: a removed folder's watcher stops and its rows go
// (with what the change queue kept of it); new folders get their watchers and the background run.
class SettingsFolderChanges final : public commands::FolderChangeHandler {
public:
    SettingsFolderChanges(std::shared_ptr<pipeline::PipelineHost> host, std::shared_ptr<store::DbPool> db,
                          watch::WatcherRegistry* watchers, std::function<std::vector<std::string>()> folders)
        : host_(std::move(host)), db_(std::move(db)), watchers_(watchers), folders_(std::move(folders)) {}
    void clean_up_removed_folders(const std::vector<std::string>& removed, const std::vector<std::string>& remaining) override {
        for (const auto& folder : removed) watchers_->stop(folder);
        ASSERT_TRUE(pipeline::remove_folders_from_index(*db_, removed, remaining, host_->pending_changes().get()));
    }
    void start_auto_indexing() override {
        for (const auto& folder : folders_()) ASSERT_TRUE(watchers_->start(folder));
        (void)host_->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    }
    void set_pipeline_embedding_timeout(std::uint64_t) override {}

private:
    std::shared_ptr<pipeline::PipelineHost> host_;
    std::shared_ptr<store::DbPool> db_;
    watch::WatcherRegistry* watchers_;
    std::function<std::vector<std::string>()> folders_;
};

class FilesRunCommandsTest : public CommandsFixture {
protected:
    FilesRunCommandsTest() {
        db = open_index_database(dir.path());
        fs::create_directories(docs());
        context.db = db.get();
        install_model_files();
        const auto read_config = [this] {
            auto guard = config_lock.acquire(core::CancellationToken::never());
            return config;
        };
        host = make_files_pipeline_host(
            {db, std::make_shared<testing_support::UnitVectorGenerator>(), blocking, &pool, read_config, sink, queue});
        context.pipeline = host;
        config::FolderConfig folder;
        folder.path = docs().string();
        folder.name = "docs";
        folder.index_status = config::IndexStatus::Completed;
        config.folders = {folder};
        EXPECT_TRUE(config::save_app_config(folders, config));
    }
    ~FilesRunCommandsTest() override {
        watchers.reset();
        stop.cancel();
        host->stop();
        // Background runs end before the database goes.
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (host->background_active(sync::IntegrationKind::Files) && std::chrono::steady_clock::now() < ceiling) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Folder watchers as the program makes them: each recorded change (and each walk of a folder watched in
    // part) starts the files run in the background.
    void with_watchers(watch::AddWatch add_watch = {}, std::chrono::milliseconds walk_interval = std::chrono::minutes(1)) {
        watch::WatcherServices services;
        services.queue = queue;
        services.load_settings = [this] {
            auto guard = config_lock.acquire(core::CancellationToken::never());
            return watch::filter_settings_of(config);
        };
        services.executor = &pool;
        services.stop = stop;
        services.handler.debounce = std::chrono::milliseconds(50);
        services.on_recorded = [host = host] {
            (void)host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        };
        services.add_watch = std::move(add_watch);
        services.walk_interval = walk_interval;
        watchers = std::make_unique<watch::WatcherRegistry>(std::move(services));
        context.watchers = watchers.get();
    }

    fs::path docs() const { return dir.path() / "docs"; }
    fs::path write(const std::string& name, const std::string& text) {
        EXPECT_TRUE(testing_support::write_file(docs() / name, text));
        return docs() / name;
    }
    std::int64_t scalar(const std::string& sql) {
        auto connection = db->acquire();
        return (*connection)->fetch_int(sql).value();
    }
    std::int64_t rows() { return scalar("SELECT COUNT(*) FROM files"); }
    bool has_row(const fs::path& path) {
        auto connection = db->acquire();
        auto row = (*connection)->fetch_optional("SELECT id FROM files WHERE path = ?", {path.string()});
        return row && *row;
    }
    // Waits (with a ceiling) until `done` holds; the background runs are then also over.
    bool eventually(const std::function<bool()>& done) {
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < ceiling) {
            if (done() && !host->background_active(sync::IntegrationKind::Files)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    void write_many(const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) write(prefix + std::to_string(i) + ".txt", "Nota número " + std::to_string(i));
    }

    testing_support::TempDir dir{"lumora-files-run"};
    std::shared_ptr<store::DbPool> db;
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    std::shared_ptr<sync::PendingChangeQueue> queue = std::make_shared<sync::PendingChangeQueue>();
    std::shared_ptr<pipeline::PipelineHost> host;
    core::CancellationToken stop;
    std::unique_ptr<watch::WatcherRegistry> watchers;
};

TEST_F(FilesRunCommandsTest, EveryRunAskedForBringsTheIndexToChangesNoWatcherSaw) {
    const auto first = write("a.txt", "Acta de la reunión.");
    // Written well before it is read, so no walk needs to read it again.
    fs::last_write_time(first, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 1);

    // Written while nothing watched the folder ("Indexación automática" off): "Sincronizar" finds them.
    write_many("sin_vigilar_", 30);
    const auto synced = value("pipeline_start", {{"integration", "files"}});
    EXPECT_EQ(synced["items_synced"], 30);
    EXPECT_EQ(rows(), 31);

    // A scheduled files sync does the same.
    write_many("programado_", 5);
    const auto scheduled = autosync::scheduled_sync_over_pipeline(host, {});
    ASSERT_TRUE(scheduled(autosync::IntegrationKind::Files));
    EXPECT_EQ(rows(), 36);

    // Switching automatic indexing on again walks the folders.
    BackgroundIndexing indexing(host);
    context.folder_changes = &indexing;
    core::Json page = value("get_config");
    page["auto_indexing_enabled"] = false;
    value("update_config", {{"config", page}});
    write_many("apagado_", 5);
    page["auto_indexing_enabled"] = true;
    value("update_config", {{"config", page}});
    EXPECT_TRUE(eventually([&] { return rows() == 41; })) << rows();

    // So does switching a folder's watcher on again.
    with_watchers();
    ASSERT_EQ(value("start_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    ASSERT_EQ(value("stop_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    write_many("sin_vigilante_", 5);
    ASSERT_EQ(value("start_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    EXPECT_TRUE(eventually([&] { return rows() == 46; })) << rows();

    // A watched change keeps its quick road.
    const auto watched = write("vigilado.txt", "Cambio visto por el vigilante.");
    EXPECT_TRUE(eventually([&] { return has_row(watched); }));
}

TEST_F(FilesRunCommandsTest, AFolderThatCannotBeWatchedWholeIsReportedAndWalkedOnASchedule) {
    fs::create_directories(docs() / "hondo" / "mas");
    write("arriba.txt", "Nivel superior.");
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 1);
    // The system's watch limit is reached below "hondo".
    std::atomic<int> refused{0};
    with_watchers(
        [&, real = watch::system_add_watch()](int fd, const fs::path& path, std::uint32_t mask) {
            if (path.string().find("/hondo") != std::string::npos) {
                ++refused;
                return -ENOSPC;
            }
            return real(fd, path, mask);
        },
        std::chrono::milliseconds(200));
    ASSERT_EQ(value("start_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    EXPECT_GT(refused.load(), 0);

    EXPECT_EQ(value("get_active_watchers"), core::Json::array());
    const auto states = value("get_watcher_states");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["folder"], docs().string());
    EXPECT_EQ(states[0]["watching"], true);
    EXPECT_EQ(states[0]["complete"], false);
    EXPECT_EQ(states[0]["limit_reached"], true);
    EXPECT_EQ(states[0]["unwatched_folders"], 1);
    EXPECT_EQ(states[0]["examples"], core::Json::array({(docs() / "hondo").string()}));
    EXPECT_EQ(states[0]["reason"], "el sistema llegó a su límite de carpetas vigiladas");
    EXPECT_EQ(states[0]["available"], true);
    EXPECT_EQ(states[0]["away_mounts"], core::Json::array());

    // A change the watch cannot see is found by the scheduled walk; one it sees still arrives.
    const auto deep = write("hondo/mas/profundo.txt", "Sin vigilancia.");
    const auto shallow = write("visible.txt", "Con vigilancia.");
    EXPECT_TRUE(eventually([&] { return has_row(deep) && has_row(shallow); }));
    // Every run walks it meanwhile, whatever started it.
    EXPECT_TRUE(queue->needs_full_walk(docs()));
    // Stopped: the folder is no longer listed.
    ASSERT_EQ(value("stop_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    ASSERT_TRUE(eventually([] { return true; }));
    EXPECT_EQ(value("get_watcher_states"), core::Json::array());
}

TEST_F(FilesRunCommandsTest, AFolderWhoseOwnWatchFailsIsListedAsNotWatchedAndWalked) {
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 0);
    with_watchers([](int, const fs::path&, std::uint32_t) { return -ENOSPC; }, std::chrono::milliseconds(200));
    EXPECT_NE(error("start_file_watcher", {{"folderPath", docs().string()}}).find("No space left on device"),
              std::string::npos);
    const auto states = value("get_watcher_states");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["watching"], false);
    EXPECT_EQ(states[0]["complete"], false);
    EXPECT_EQ(states[0]["limit_reached"], true);
    EXPECT_EQ(value("get_active_watchers"), core::Json::array());
    const auto unseen = write("nuevo.txt", "Nadie lo vigila.");
    EXPECT_TRUE(eventually([&] { return has_row(unseen); }));
    ASSERT_EQ(value("stop_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    EXPECT_EQ(value("get_watcher_states"), core::Json::array());
}

TEST_F(FilesRunCommandsTest, IgnoreRulesAndPatternsApplyToWatchedChangesAndToStoredRows) {
    fs::create_directories(docs() / ".git" / "objects");
    write(".gitignore", "secreto*.txt\n");
    write("secreto.txt", "clave uno");
    const auto note = write("nota.txt", "Nota visible.");
    const auto draft = write("borradores/idea.txt", "Idea a medias.");
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 2);
    with_watchers();
    ASSERT_EQ(value("start_file_watcher", {{"folderPath", docs().string()}}), nullptr);
    ASSERT_TRUE(eventually([] { return true; }));

    // A commit and a file the .gitignore names, beside one that belongs.
    write(".git/objects/ab", "blob");
    write(".git/COMMIT_EDITMSG", "Segundo commit");
    const auto secret = write("secreto2.txt", "clave dos");
    const auto fresh = write("nueva.txt", "Nueva nota.");
    ASSERT_TRUE(eventually([&] { return has_row(fresh); }));
    EXPECT_FALSE(has_row(secret));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE path LIKE '%/.git/%'"), 0);

    // The .gitignore now names the notes too: the walk its change sets off removes the stored row.
    write(".gitignore", "secreto*.txt\nnota.txt\n");
    EXPECT_TRUE(eventually([&] { return !has_row(note); }));

    // A pattern added in the settings removes the rows it now excludes at once.
    BackgroundIndexing indexing(host);
    context.folder_changes = &indexing;
    core::Json page = value("get_config");
    page["folders"][0]["filters"]["excluded_patterns"] = core::Json::array({"borradores/"});
    value("update_config", {{"config", page}});
    EXPECT_TRUE(eventually([&] { return !has_row(draft); }));
    // A new file under it, reported by the watcher, gets no row.
    const auto later = write("borradores/otra.txt", "Otra idea.");
    const auto marker = write("marca.txt", "Llega después.");
    ASSERT_TRUE(eventually([&] { return has_row(marker); }));
    EXPECT_FALSE(has_row(later));
    EXPECT_TRUE(has_row(fresh));
}

TEST_F(FilesRunCommandsTest, TheWalkAfterAFloodFindsAnEqualSizeEditMadeInTheSecondTheFileWasRead) {
    const auto file = write("acta.txt", "Acta version uno.");
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 1);
    const auto indexed_second =
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)).time_since_epoch();
    // Rewritten with as many bytes, its time put back into the same whole second.
    write("acta.txt", "Acta version dos.");
    fs::last_write_time(file, fs::file_time_type(indexed_second + std::chrono::milliseconds(999)));
    // What the watcher does with a flood past its bound: one walk of the folder.
    queue->request_full_walk(docs());
    ASSERT_TRUE(host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler));
    const auto excerpt = [&] {
        auto connection = db->acquire();
        auto row = (*connection)->fetch_optional("SELECT text_excerpt FROM files WHERE path = ?", {file.string()});
        return row && *row ? (*row)->get<std::string>("text_excerpt").value_or("") : std::string();
    };
    EXPECT_TRUE(eventually([&] { return excerpt().find("dos") != std::string::npos; })) << excerpt();
}

// A folder removed in the settings and added back is a new folder: walked again, every row back, twice over.
TEST_F(FilesRunCommandsTest, AFolderRemovedInTheSettingsAndAddedBackIsWalkedWithAllItsRows) {
    write_many("nota_", 20);
    with_watchers();
    SettingsFolderChanges changes(host, db, watchers.get(), [this] {
        auto guard = config_lock.acquire(core::CancellationToken::never());
        std::vector<std::string> paths;
        for (const auto& folder : config.folders) paths.push_back(folder.path);
        return paths;
    });
    context.folder_changes = &changes;
    ASSERT_TRUE(watchers->start(docs().string()));
    ASSERT_EQ(value("pipeline_start", {{"integration", "files"}})["items_synced"], 20);
    const auto embedded = [&] { return scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"); };
    ASSERT_EQ(embedded(), 20);

    core::Json page = value("get_config");
    core::Json folder = page["folders"][0];
    folder["index_status"] = "Pending";
    folder["file_count"] = nullptr;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        page["folders"] = core::Json::array();
        value("update_config", {{"config", page}});
        EXPECT_EQ(rows(), 0);
        page["folders"] = core::Json::array({folder});
        value("update_config", {{"config", page}});
        EXPECT_TRUE(eventually([&] { return rows() == 20 && embedded() == 20; })) << rows();
    }
    // And the folder is watched as before.
    const auto later = write("despues.txt", "Escrito tras volver a añadir la carpeta.");
    EXPECT_TRUE(eventually([&] { return has_row(later); }));
}

}  // namespace commands_test::files_run
