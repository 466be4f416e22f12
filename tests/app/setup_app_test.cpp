#include "startup/setup_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <cstdio>
#include <thread>

#include "app/fakes.h"
#include "auth/auth_session_state.h"
#include "config/app_config_file.h"
#include "config/remote_config_state.h"
#include "core/concurrency/task_pool.h"
#include "log/folders.h"
#include "scheduler/scheduled_task_store.h"
#include "support/recording_event_sink.h"
#include "tasks/task_manager.h"
#include "sync/pending_change_queue.h"
#include "sync/sync_trigger.h"
#include "watch/watcher_registry.h"
#include "support/temp_dir.h"
#include "paths/path_policy.h"
#include "search/rag_search.h"
#include "store/index_preparation.h"
#include "telemetry/telemetry_client.h"
#include "tools/internal_servers.h"

namespace {

using lumora::app::AppState;
using lumora::app::ShutdownToken;

struct SetupFixture : ::testing::Test {
    testing_support::TempDir dir;
    lumora::Folders folders{lumora::Folders::Environment{.appdata = dir.path().string(), .home = dir.path().string()}};
    std::shared_ptr<testing_support::RecordingEventSink> events = std::make_shared<testing_support::RecordingEventSink>();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    core::TaskPool pool{16};

    ~SetupFixture() override {
        std::fclose(out);
        std::fclose(err);
    }

    lumora::app::StartupOptions options() {
        lumora::app::StartupOptions o;
        o.folders = &folders;
        o.home = dir.path() / "home";
        o.events = events;
        o.executor = &pool;
        o.exit_wait = std::chrono::milliseconds(100);
        o.out = out;
        o.err = err;
        return o;
    }

    void save_config(const std::function<void(lumora::config::AppConfig&)>& edit) {
        auto config = lumora::config::AppConfig::defaults();
        edit(config);
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
    }

    // One indexed file, "/docs/cuentas.txt", whose keyword text holds "presupuesto".
    static void index_budget_file(lumora::store::DbPool& pool) {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(
            "INSERT INTO files (path, name, folder, ext, size_bytes, modified_at, text_excerpt) VALUES "
            "('/docs/cuentas.txt', 'cuentas.txt', '/docs', 'txt', 10, 1700000000, 'presupuesto anual del equipo')"));
        ASSERT_TRUE((*connection)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
    }
};

TEST_F(SetupFixture, RegistersTheManagedRecordsAndLeavesOutWhatIsNotBuilt) {
    save_config([](auto& c) { c.backend_url = ""; });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto& registry = (*shell)->registry();
    auto state = registry.try_state<AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_NE(registry.try_state<lumora::auth::AuthSessionState>(), nullptr);
    EXPECT_NE(registry.try_state<lumora::auth::TokenManager>(), nullptr);
    EXPECT_NE(registry.try_state<lumora::config::RemoteConfigState>(), nullptr);
    EXPECT_NE(registry.try_state<ShutdownToken>(), nullptr);
    EXPECT_EQ(state->telemetry, nullptr) << "no back end, no telemetry";
    EXPECT_EQ(state->llm_client_slot->get()->model_name(), "pending-auth");
    EXPECT_EQ(state->python_runtime->current(), nullptr);
    EXPECT_TRUE(events->events().empty());
    auto missing = registry.state<int>("appState", "get_config");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "state not managed for field `appState` on command `get_config`. You must call `.manage()` before "
              "using this command");
    (*shell)->on_exit();
}

TEST_F(SetupFixture, ThePythonSetUpWaitsForTheWindowRunsOnceAndAFailureIsReportedOnce) {
    auto o = options();
    std::atomic<int> runs = 0;
    o.services.setup_python_runtime = [&runs] {
        ++runs;
        return core::Result<std::shared_ptr<const lumora::app::PythonRuntime>>(core::fail("Falló la configuración del entorno Python: x"));
    };
    auto shell = lumora::app::setup_app(std::move(o));
    ASSERT_TRUE(shell);
    auto state = (*shell)->registry().try_state<AppState>();
    // Start-up does not wait for the environment: it is marked as being prepared until the window asks for it.
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(state->python_runtime->preparing());
    EXPECT_TRUE(events->named("python-init-failed").empty());
    (*shell)->start_python_setup();
    (*shell)->start_python_setup();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state->python_runtime->preparing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(state->python_runtime->preparing());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(state->python_runtime->current(), nullptr);
    auto failed = events->named("python-init-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload["error"], "Falló la configuración del entorno Python: x");
    (*shell)->on_exit();
}

TEST_F(SetupFixture, TelemetryStartsWithAppLaunchAndTheWindowsEndQueuesAppClose) {
    save_config([](auto& c) {
        c.backend_url = "http://127.0.0.1:1";
        c.integrations.onenote_enabled = true;
    });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell);
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state->telemetry, nullptr);
    (*shell)->on_window_destroyed();
    (*shell)->on_exit();
    // Nobody is signed in: the events stay queued for a later flush. The close report runs on the executor, and on a
    // busy machine it may finish after the fixture's short exit wait.
    auto queued = state->telemetry->queued_events();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queued.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queued = state->telemetry->queued_events();
    }
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].event_type, "app_launch");
    EXPECT_EQ(queued[0].properties["first_launch"], true);
    EXPECT_EQ(queued[0].properties["integrations"]["onenote"], true);
    EXPECT_EQ(queued[1].event_type, "app_close");
}

TEST_F(SetupFixture, TheExitWaitsOnlyBoundedForDisconnectionsAndStopsTheCronRunner) {
    auto servers = std::make_shared<app_test::FakeServers>();
    core::CancellationToken release;
    servers->release = release;
    std::atomic<bool> cron_stopped = false;
    auto o = options();
    o.services.external_servers = servers;
    o.services.cron_runner_loop = [&](const core::CancellationToken& stop) {
        (void)stop.wait_until(core::no_deadline());
        cron_stopped = true;
    };
    auto shell = lumora::app::setup_app(std::move(o));
    ASSERT_TRUE(shell);
    auto shutdown = (*shell)->registry().try_state<ShutdownToken>();
    (*shell)->on_window_destroyed();
    EXPECT_TRUE(shutdown->token.is_cancelled());
    (*shell)->on_exit();  // returns although the disconnection never ends by itself
    EXPECT_FALSE(servers->disconnect_finished.load());
    release.cancel();
    while (!cron_stopped.load() || !servers->disconnect_finished.load()) std::this_thread::yield();
}

TEST_F(SetupFixture, AFailingCoreStepIsFatal) {
    // The database path is taken by a folder: the pool cannot open it.
    std::filesystem::create_directories(dir.path() / "lumora" / "lumora.db" / "x");
    auto shell = lumora::app::setup_app(options());
    ASSERT_FALSE(shell);
    std::fflush(err);
    std::rewind(err);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    const std::string database = (dir.path() / "lumora" / "lumora.db").string();
    EXPECT_EQ(std::string(line), "Failed to initialize application: No se pudo abrir la base de datos «" + database +
                                     "»: hay una carpeta en su lugar. Quítalo o cámbialo de nombre y vuelve a abrir "
                                     "Lumora.\n");
}

TEST_F(SetupFixture, WatchersStartOnlyForConfiguredFoldersWithAutoIndexing) {
    save_config([](auto& c) {
        lumora::config::FolderConfig folder;
        folder.path = (std::filesystem::path(std::getenv("HOME")) / "Docs").string();
        c.folders = {folder};
    });
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> started;
    auto o = options();
    o.services.start_file_watcher = [&](const std::string& folder) -> core::Result<void> {
        std::lock_guard lock(mutex);
        started.push_back(folder);
        done.notify_all();
        return {};
    };
    auto shell = lumora::app::setup_app(std::move(o));
    ASSERT_TRUE(shell);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !started.empty(); }));
    EXPECT_EQ(started.size(), 1u);
    lock.unlock();
    (*shell)->on_exit();
}

TEST_F(SetupFixture, TheProgramsOwnWatchersRecordChangesOfTheConfiguredFolders) {
    const auto docs = std::filesystem::path(std::getenv("HOME")) / "Docs";
    std::filesystem::create_directories(docs);
    save_config([&](auto& c) {
        lumora::config::FolderConfig folder;
        folder.path = docs.string();
        c.folders = {folder};
    });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->watchers, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state->watchers->active().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state->watchers->active(), std::vector<std::string>{docs.string()});
    ASSERT_TRUE(testing_support::write_file(docs / "nota.txt", "hola"));
    ASSERT_TRUE(events->wait_for("files-pending-changes", 1, std::chrono::seconds(20)));
    EXPECT_EQ(state->pending_changes->count_for_folder(docs), 1u);
    (*shell)->on_exit();
}

TEST_F(SetupFixture, TheSyncTriggerIsManagedAndRefusesUnknownNames) {
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto trigger = (*shell)->registry().try_state<lumora::sync::IntegrationSyncTrigger>();
    ASSERT_NE(trigger, nullptr);
    auto refused = trigger->trigger_integration_sync("calendar");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown integration: 'calendar'. Valid: email, teams, onenote, onedrive, files");
    // Without an embedding model the files run still goes (it indexes by keyword); no folder is configured here.
    auto files = trigger->trigger_integration_sync("files");
    EXPECT_TRUE(files) << files.error();
    if (files) EXPECT_EQ(files->items_synced, 0u);
    (*shell)->on_exit();
}

TEST_F(SetupFixture, TheTaskRegistrySendsItsEventsToTheWindowAndTheScheduledPromptsAreReachable) {
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->task_manager, nullptr);
    const auto id = state->task_manager->create_task(lumora::tasks::TaskType::DownloadFile, std::nullopt, true);
    const auto updates = events->named("task-status-update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload["id"], id);
    ASSERT_NE(state->scheduled_tasks, nullptr);
    auto listed = state->scheduled_tasks->list_scheduled_tasks();
    ASSERT_TRUE(listed) << listed.error().chain();
    EXPECT_TRUE(listed->empty());
    (*shell)->on_exit();
}

}  // namespace

namespace {

TEST_F(SetupFixture, TheFileShellAndFileSystemToolsAreOfferedUnderThePathPolicy) {
    save_config([&](auto& c) {
        c.backend_url = "";
        lumora::config::FolderConfig folder;
        folder.path = (dir.path() / "docs").string();
        c.folders.push_back(folder);
    });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    std::vector<std::string> names;
    for (const auto& tool : lumora::tools::collect_mcp_tools(*state->internal_servers)) names.push_back(tool.name);
    for (const char* name : {"search_files", "read_file", "get_file_info", "list_recent_files", "list_folder_contents",
                             "get_statistics", "fs_write_file", "fs_edit_file", "shell_exec"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    ASSERT_NE(state->path_policy, nullptr);
    EXPECT_TRUE(state->path_policy->allows(dir.path() / "docs" / "a.txt"));
    EXPECT_FALSE(state->path_policy->allows(*folders.app_data_dir() / "config.json"));
    EXPECT_FALSE(state->path_policy->allows(dir.path() / "elsewhere.txt"));
    // A folder the user adds later is allowed from then on.
    {
        auto guard = state->config->lock.acquire(core::CancellationToken::never());
        lumora::config::FolderConfig added;
        added.path = (dir.path() / "elsewhere").string();
        auto next = state->config->value;
        next.folders.push_back(added);
        state->config->put_in_force(std::move(next));
    }
    EXPECT_TRUE(state->path_policy->allows(dir.path() / "elsewhere" / "b.txt"));
    (*shell)->on_exit();
}

}  // namespace

namespace {

// On a fresh profile the model is not installed, yet the search service exists (a model installed later is loaded
// without a restart): both searches by content answer from the keyword index of the files meanwhile.
TEST_F(SetupFixture, WithoutTheModelBothSearchesByContentAnswerFromTheKeywordIndex) {
    save_config([](auto& c) { c.backend_url = ""; });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->hybrid_search, nullptr) << "the service is built even without the model";
    index_budget_file(*state->pool);
    if (HasFatalFailure()) return;
    auto found = lumora::search::rag_search(*state->pool, state->hybrid_search.get(), "presupuesto", 10, std::nullopt);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].file_path, "/docs/cuentas.txt");
    EXPECT_EQ((*found)[0].content_preview, "presupuesto anual del equipo");
    EXPECT_EQ((*found)[0].matched_keywords, (std::vector<std::string>{"presupuesto"}));

    auto answer = lumora::tools::dispatch_internal_tool(*state->internal_servers, "search_files",
                                                        core::Json{{"query", "presupuesto"}},
                                                        core::CancellationToken::never());
    ASSERT_TRUE(answer);
    const auto tool = core::Json::parse(*answer);
    EXPECT_EQ(tool["count"], 1) << *answer;
    EXPECT_EQ(tool["mode"], "hybrid");
    ASSERT_EQ(tool["files"].size(), 1U) << *answer;
    EXPECT_EQ(tool["files"][0]["file_path"], "/docs/cuentas.txt");
    EXPECT_EQ(tool["files"][0]["match_type"], "fts");
    (*shell)->on_exit();
}

TEST_F(SetupFixture, TheSearchIndexesArePreparedAfterTheStartAndSearchesAnswerMeanwhile) {
    save_config([](auto& c) { c.backend_url = ""; });
    auto o = options();
    std::latch release(1);
    std::atomic<bool> started = false;
    o.core.prepare_indexes = [&](lumora::store::DbPool& pool) -> core::Result<void> {
        started = true;
        release.wait();
        return lumora::store::prepare_search_indexes(pool);
    };
    auto shell = lumora::app::setup_app(o);
    ASSERT_TRUE(shell) << shell.error().chain();
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->index_preparation, nullptr);
    // The start-up is over while the work is held.
    EXPECT_TRUE(state->index_preparation->preparing());
    index_budget_file(*state->pool);
    if (HasFatalFailure()) return;
    auto found = lumora::search::rag_search(*state->pool, state->hybrid_search.get(), "presupuesto", 10, std::nullopt);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->size(), 1U);
    EXPECT_TRUE(state->index_preparation->preparing());
    release.count_down();
    ASSERT_TRUE(state->index_preparation->wait_settled(std::chrono::seconds(30)));
    EXPECT_TRUE(started);
    EXPECT_FALSE(state->index_preparation->failure());
    (*shell)->on_exit();
}

}  // namespace

// The start-up check counts the folders before their start-up walk: the saved counts follow the walk.
TEST_F(SetupFixture, TheSavedFolderCountsFollowTheStartUpWalk) {
    const auto docs = std::filesystem::path(std::getenv("HOME")) / "Notas";
    for (int i = 0; i < 21; ++i) {
        ASSERT_TRUE(testing_support::write_file(docs / ("nota" + std::to_string(i) + ".txt"), "nota " + std::to_string(i)));
    }
    save_config([&](auto& c) {
        lumora::config::FolderConfig folder;
        folder.path = docs.string();
        folder.name = "Notas";
        c.folders = {folder};
    });
    auto shell = lumora::app::setup_app(options());
    ASSERT_TRUE(shell) << shell.error().chain();
    const auto saved_count = [&]() -> std::optional<std::uint64_t> {
        auto saved = lumora::config::load_app_config(folders);
        if (!saved || saved->folders.size() != 1) return std::nullopt;
        return saved->folders[0].file_count;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (saved_count() != 21u && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(saved_count(), 21u);
    auto state = (*shell)->registry().try_state<AppState>();
    ASSERT_NE(state, nullptr);
    {
        auto guard = state->config->lock.acquire(core::CancellationToken::never());
        (void)guard;
        EXPECT_EQ(state->config->value.folders[0].file_count, 21u);
        EXPECT_EQ(state->config->value.folders[0].index_status, lumora::config::IndexStatus::Completed);
    }
    (*shell)->on_exit();
}
