#include "startup/core_services.h"

#include <gtest/gtest.h>

#include "embeddings/model_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config/app_config_file.h"
#include "log/folders.h"
#include "state/app_state.h"
#include "store/init_database.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

using lumora::app::CoreServicesOptions;
using lumora::config::IndexStatus;
using testing_support::TempDir;
using testing_support::write_file;

class NoEmbeddings final : public lumora::embeddings::EmbeddingsManager {
public:
    core::Result<std::vector<lumora::embeddings::Vector>> embed_texts(std::vector<std::string>,
                                                                      const core::CancellationToken*) override {
        return core::fail("no model");
    }
    core::Result<lumora::embeddings::Vector> embed_query(std::string_view) override { return core::fail("no model"); }
};

struct CoreServicesFixture : ::testing::Test {
    TempDir dir;
    lumora::Folders folders{lumora::Folders::Environment{.appdata = dir.path().string(), .home = dir.path().string()}};
    std::FILE* out = std::tmpfile();
    ~CoreServicesFixture() override { std::fclose(out); }

    std::filesystem::path product() const { return dir.path() / "lumora"; }

    std::shared_ptr<lumora::store::DbPool> open_pool() {
        lumora::store::DbPoolOptions options;
        options.database_file = product() / "lumora.db";
        std::filesystem::create_directories(product());
        return lumora::store::init_database(options).value();
    }

    static void add_file(lumora::store::DbPool& pool, const std::string& path,
                         std::optional<std::string> onedrive_root = std::nullopt) {
        auto c = pool.acquire().value();
        ASSERT_TRUE(c->execute("INSERT INTO files (path, name, onedrive_root) VALUES (?, ?, ?)",
                               {path, "n", onedrive_root}));
    }

    // "/home/ana/Docs" configured with one file, 120 rows under the unconfigured "/home/ana/Otros" (more than one
    // batch's slice takes) and the rows of `more`; the program started on them.
    std::optional<lumora::app::CoreServices> start_beside_orphans(std::initializer_list<std::string> more = {}) {
        {
            auto pool = open_pool();
            add_file(*pool, "/home/ana/Docs/a.txt");
            for (int i = 0; i < 120; ++i) add_file(*pool, "/home/ana/Otros/f" + std::to_string(i) + ".txt");
            for (const auto& path : more) add_file(*pool, path);
        }
        lumora::config::AppConfig config;
        lumora::config::FolderConfig docs;
        docs.path = "/home/ana/Docs";
        config.folders = {docs};
        EXPECT_TRUE(lumora::config::save_app_config(folders, config));
        auto services = lumora::app::init_core_services(folders, options());
        EXPECT_TRUE(services) << services.error().chain();
        if (!services) return std::nullopt;
        return std::move(*services);
    }

    std::string printed() {
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
        return text;
    }

    // The five model files in the data folder's cache (contents do not matter to a fake pool).
    void write_model_files() {
        for (auto name : lumora::embeddings::embedding_model_file_names) {
            ASSERT_TRUE(write_file(product() / "fastembed_cache" / name, "x"));
        }
    }
    CoreServicesOptions options(lumora::embeddings::EmbeddingsManager::New factory = {}) {
        CoreServicesOptions o;
        o.new_embeddings_manager = std::move(factory);
        o.out = out;
        return o;
    }
};

TEST_F(CoreServicesFixture, FolderCountsMatchWholePathSegments) {
    auto pool = open_pool();
    add_file(*pool, "/home/ana/Docs/a.txt");
    add_file(*pool, "/home/ana/Docs/sub/b.txt");
    add_file(*pool, "/home/ana/Docs2/c.txt");
    add_file(*pool, "/home/ana/100%_done/d.txt");
    add_file(*pool, "/cloud/any/path.docx", "OneDrive/Work");
    const std::vector<std::string> folders = {"/home/ana/Docs", "/home/ana/Docs2/", "/home/ana/100%", "OneDrive/Work",
                                              "/empty"};
    auto counts = lumora::app::count_files_by_root_folder(*pool, folders).value();
    EXPECT_EQ(counts.at("/home/ana/Docs"), 2);
    EXPECT_EQ(counts.at("/home/ana/Docs2/"), 1);
    EXPECT_FALSE(counts.contains("/home/ana/100%")) << "% is no wildcard";
    EXPECT_EQ(counts.at("OneDrive/Work"), 1);
    EXPECT_FALSE(counts.contains("/empty"));
}

// A pass beside a long run stored or deleted files: only the folders holding them are counted again, in memory
// and in config.json; the others keep what they said until the run's end counts them all.
TEST_F(CoreServicesFixture, FilesServedBesideARunRecountTheirFoldersOnly) {
    auto pool = open_pool();
    for (const char* path : {"/home/ana/Docs/a.txt", "/home/ana/Docs/b.txt", "/home/ana/Docs/sub/c.txt"})
        add_file(*pool, path);
    const auto folder = [](std::string path, std::optional<std::uint64_t> count, IndexStatus status) {
        lumora::config::FolderConfig f;
        f.path = std::move(path);
        f.file_count = count;
        f.index_status = status;
        return f;
    };
    lumora::config::AppConfig initial = lumora::config::AppConfig::defaults();
    initial.folders = {folder("/home/ana/Docs", 1, IndexStatus::Completed),
                       folder("/home/ana/Docs2", 5, IndexStatus::Completed)};
    lumora::app::SharedConfig config(initial);
    struct Step {
        const char* served;
        std::vector<std::string> paths;
        std::optional<std::uint64_t> docs, docs2;
        IndexStatus docs2_status;
    };
    const Step steps[] = {
        {"a file of the first folder", {"/home/ana/Docs/sub/c.txt"}, 3, 5, IndexStatus::Completed},
        {"a file whose name only begins like the second", {"/home/ana/Docs20/x.txt"}, 3, 5, IndexStatus::Completed},
        {"the second folder itself", {"/home/ana/Docs2"}, 3, std::nullopt, IndexStatus::Pending},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.served);
        lumora::app::follow_folder_counts(folders, config, *pool, step.paths);
        auto saved = lumora::config::load_app_config(folders);
        ASSERT_TRUE(saved) << saved.error().message();
        for (const auto* seen : {&config.value, &*saved}) {
            EXPECT_EQ(seen->folders[0].file_count, step.docs);
            EXPECT_EQ(seen->folders[0].index_status, IndexStatus::Completed);
            EXPECT_EQ(seen->folders[1].file_count, step.docs2);
            EXPECT_EQ(seen->folders[1].index_status, step.docs2_status);
        }
    }
}

TEST(FolderStatistics, CountsDecideTheStateExceptWhileIndexing) {
    lumora::config::AppConfig config;
    auto folder = [](std::string path, IndexStatus status) {
        lumora::config::FolderConfig f;
        f.path = std::move(path);
        f.index_status = status;
        return f;
    };
    config.folders = {folder("/a", IndexStatus::Failed), folder("/b", IndexStatus::Completed),
                      folder("/c", IndexStatus::InProgress)};
    lumora::app::refresh_folder_statistics(config, {{"/a", 3}, {"/c", 7}});
    EXPECT_EQ(config.folders[0].file_count, 3u);
    EXPECT_EQ(config.folders[0].index_status, IndexStatus::Completed);
    EXPECT_EQ(config.folders[1].file_count, std::nullopt);
    EXPECT_EQ(config.folders[1].index_status, IndexStatus::Pending);
    EXPECT_EQ(config.folders[2].file_count, 7u);
    EXPECT_EQ(config.folders[2].index_status, IndexStatus::InProgress);
}

TEST_F(CoreServicesFixture, AFirstLaunchCreatesTheDatabaseAndSkipsEmbeddings) {
    ASSERT_TRUE(write_file(product() / "chat_paste_cache" / "old.png", "x"));
    bool factory_called = false;
    auto services = lumora::app::init_core_services(folders, options([&](std::uint32_t) {
        factory_called = true;
        return core::Result<std::unique_ptr<lumora::embeddings::EmbeddingsManager>>(std::make_unique<NoEmbeddings>());
    }));
    ASSERT_TRUE(services) << services.error().chain();
    EXPECT_TRUE(std::filesystem::exists(product() / "lumora.db"));
    EXPECT_TRUE(std::filesystem::exists(product() / "config.json"));
    EXPECT_TRUE(std::filesystem::is_empty(product() / "chat_paste_cache"));
    EXPECT_FALSE(factory_called);
    // The handle exists from the start: a model installed by the set-up is loaded on first use.
    EXPECT_NE(services->embeddings, nullptr);
    EXPECT_NE(services->token_manager, nullptr);
    EXPECT_FALSE(services->token_manager->has_auth_client());
    const auto text = printed();
    EXPECT_NE(text.find("Database path: " + (product() / "lumora.db").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Skipping embeddings initialization - setup not complete\n"), std::string::npos);
}

// The start removes the temporaries of interrupted saves in the data folder, its tokens and its logs, never in a
// folder a link planted at tokens or logs leads to.
TEST_F(CoreServicesFixture, TheCleanUpOfInterruptedSavesNeverFollowsALink) {
    const std::string stale = ".config.json.tmp-4194300-0123456789ab";  // a process that does not run
    std::filesystem::create_directories(product());
    ASSERT_TRUE(write_file(product() / stale, "x"));
    for (const char* name : {"tokens", "logs"}) {
        const auto outside = dir / (std::string("outside-") + name);
        std::filesystem::create_directories(outside);
        ASSERT_TRUE(write_file(outside / stale, "the user's"));
        std::filesystem::remove_all(product() / name);
        std::filesystem::create_symlink(outside, product() / name);
    }
    auto services = lumora::app::init_core_services(folders, options());
    ASSERT_TRUE(services) << services.error().chain();
    EXPECT_FALSE(std::filesystem::exists(product() / stale));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside-tokens" / stale));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside-logs" / stale));
}

TEST_F(CoreServicesFixture, TheConsistencyCheckDropsUnconfiguredRowsAndSavesTheCounts) {
    {
        auto pool = open_pool();
        add_file(*pool, "/home/ana/Docs/a.txt");
        add_file(*pool, "/home/ana/Docs2/gone.txt");
        add_file(*pool, "/home/ana/single.txt");
    }
    lumora::config::AppConfig config;
    lumora::config::FolderConfig docs;
    docs.path = "/home/ana/Docs";
    config.folders = {docs};
    config.individual_files = {"/home/ana/single.txt"};
    ASSERT_TRUE(lumora::config::save_app_config(folders, config));

    auto services = lumora::app::init_core_services(folders, options());
    ASSERT_TRUE(services) << services.error().chain();
    const auto files = [&] { return services->pool->acquire().value()->fetch_int("SELECT COUNT(*) FROM files").value(); };
    // The start does not wait for the check: it is the background work's.
    EXPECT_EQ(files(), 3);
    lumora::app::SharedConfig shared(services->config);
    lumora::app::check_file_index(folders, shared, *services->pool,
                                  lumora::store::BatchPacing{{}, std::chrono::milliseconds(0)});
    EXPECT_EQ(files(), 2);
    EXPECT_EQ(shared.value.folders[0].file_count, 1u);
    EXPECT_EQ(shared.value.folders[0].index_status, IndexStatus::Completed);
    auto saved = lumora::config::load_app_config(folders).value();
    EXPECT_EQ(saved.folders[0].file_count, 1u);
}

TEST_F(CoreServicesFixture, TheConsistencyCheckStopsBetweenTwoBatchesWhenTheProgramEnds) {
    auto services = start_beside_orphans();
    ASSERT_TRUE(services);
    lumora::app::SharedConfig shared(services->config);
    core::CancellationToken quitting;
    int batches = 0;
    lumora::store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                          if (++batches == 1) quitting.cancel();
                                      }};
    pacing.stop = quitting;
    lumora::app::check_file_index(folders, shared, *services->pool, pacing);
    EXPECT_EQ(batches, 1);
    auto c = services->pool->acquire().value();
    const auto left = c->fetch_int("SELECT COUNT(*) FROM files").value();
    EXPECT_GT(left, 1);
    EXPECT_LT(left, 121);
}

// The check reads the configured folders when it begins; a folder the user adds while it runs keeps the rows the
// check has not reached (the folder's own run may already have found them stored and unchanged).
TEST_F(CoreServicesFixture, AFolderConfiguredWhileTheConsistencyCheckRunsKeepsItsRows) {
    auto services = start_beside_orphans({"/home/ana/Otros2/g.txt"});
    ASSERT_TRUE(services);
    lumora::app::SharedConfig shared(services->config);
    int batches = 0;
    // One slice a transaction: the first batch removes some of the folder's rows before the user adds it.
    lumora::store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                          if (++batches != 1) return;
                                          auto guard = shared.lock.acquire(core::CancellationToken::never());
                                          auto next = shared.value;
                                          lumora::config::FolderConfig added;
                                          added.path = "/home/ana/Otros";
                                          next.folders.push_back(added);
                                          shared.put_in_force(std::move(next));
                                      }};
    lumora::app::check_file_index(folders, shared, *services->pool, pacing);
    auto c = services->pool->acquire().value();
    const auto under_added = c->fetch_int("SELECT COUNT(*) FROM files WHERE path LIKE '/home/ana/Otros/%'").value();
    EXPECT_GT(under_added, 0);
    EXPECT_LT(under_added, 120);
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM files WHERE path LIKE '/home/ana/Otros2/%'").value(), 0)
        << "a sibling whose name starts like the added folder is still removed";
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM files WHERE path = '/home/ana/Docs/a.txt'").value(), 1);
    ASSERT_EQ(shared.value.folders.size(), 2u);
    EXPECT_EQ(shared.value.folders[1].file_count, static_cast<std::uint64_t>(under_added));
}

TEST_F(CoreServicesFixture, AfterSetupTheEmbeddingPoolSizeFollowsThePriority) {
    ASSERT_TRUE(write_file(product() / ".setup_complete", ""));
    write_model_files();
    struct Case {
        lumora::config::BackgroundPriority priority;
        std::uint32_t instances;
    } cases[] = {{lumora::config::BackgroundPriority::Low, 1}, {lumora::config::BackgroundPriority::High, 2}};
    for (const auto& c : cases) {
        lumora::config::AppConfig config;
        config.background_priority = c.priority;
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
        std::uint32_t asked = 0;
        auto services = lumora::app::init_core_services(folders, options([&](std::uint32_t n) {
            asked = n;
            return core::Result<std::unique_ptr<lumora::embeddings::EmbeddingsManager>>(std::make_unique<NoEmbeddings>());
        }));
        ASSERT_TRUE(services);
        EXPECT_EQ(asked, c.instances);
        EXPECT_NE(services->embeddings, nullptr);
    }
}

TEST_F(CoreServicesFixture, AMissingOrFailingModelLeavesEmbeddingsOff) {
    ASSERT_TRUE(write_file(product() / ".setup_complete", ""));
    int loads = 0;
    auto start = [&] {
        return lumora::app::init_core_services(folders, options([&](std::uint32_t) {
            ++loads;
            return core::Result<std::unique_ptr<lumora::embeddings::EmbeddingsManager>>(core::fail("corrupt model"));
        }));
    };
    auto missing = start();
    ASSERT_TRUE(missing);
    EXPECT_EQ(loads, 0) << "nothing to load";
    EXPECT_FALSE(missing->embeddings->embed_query("hola"));
    EXPECT_NE(printed().find("Failed to initialize embeddings manager: Embedding model not installed\n"
                             "Embeddings functionality will be disabled\n"),
              std::string::npos);

    write_model_files();
    auto failing = start();
    ASSERT_TRUE(failing);
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(failing->embeddings->embed_query("hola"));
    EXPECT_EQ(loads, 1) << "a model that failed to load is not reloaded for each use";
    EXPECT_NE(printed().find("Failed to initialize embeddings manager: corrupt model\n"), std::string::npos);
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(CoreServicesFixture, OnlyTheUserCanReachTheProductFolderAndTheDatabase) {
    // An older install left everything readable by others: the start corrects it. A new one starts private.
    for (const bool older_install : {true, false}) {
        SCOPED_TRACE(older_install ? "older install" : "new install");
        std::filesystem::remove_all(product());
        const ::mode_t previous = ::umask(022);
        // Kept open through the start, so its journals are still there, as after a crash.
        std::shared_ptr<lumora::store::DbPool> pool;
        if (older_install) {
            pool = open_pool();
            add_file(*pool, "/a.txt");
            for (const char* name : {"", "-wal", "-shm"}) {
                const auto file = product() / (std::string("lumora.db") + name);
                ASSERT_TRUE(std::filesystem::exists(file)) << file;
                ::chmod(file.c_str(), 0644);
            }
            ::chmod(product().c_str(), 0755);
        }
        auto services = lumora::app::init_core_services(folders, options());
        ::umask(previous);
        ASSERT_TRUE(services) << services.error().chain();
        add_file(*services->pool, "/b.txt");
        EXPECT_EQ(mode_of(product()), 0700u);
        for (const char* name : {"", "-wal", "-shm"})
            EXPECT_EQ(mode_of(product() / (std::string("lumora.db") + name)), 0600u) << name;
    }
}

TEST_F(CoreServicesFixture, TemporariesOfInterruptedSavesAreRemovedAndNothingElse) {
    using namespace std::chrono_literals;
    const std::string own = std::to_string(::getpid());
    const std::string gone = "99999999";  // beyond any process id: that writer is not running
    struct Case {
        std::filesystem::path file;
        std::chrono::hours age;
        bool removed;
    };
    const Case cases[] = {
        {product() / (".config.json.tmp-" + gone + "-0123456789ab"), 0h, true},
        {product() / "tokens" / (".microsoft_oauth-tokens.dat.tmp-" + gone + "-a1b2c3d4e5f6"), 0h, true},
        {product() / "logs" / (".lumora.log.1.tmp-" + gone + "-a1b2c3d4e5f6"), 0h, true},
        {product() / (".config.json.tmp-" + own + "-0123456789ab"), 0h, false},  // a save of this run
        {product() / (".config.json.tmp-" + own + "-abcdefabcdef"), 3h, true},   // an id used again
        {product() / (".config.json.tmp-" + gone + "-0123456789"), 0h, false},   // not our name
        {product() / ("config.json.tmp-" + gone + "-0123456789ab"), 0h, false},
        {product() / "notes" / (".a.tmp-" + gone + "-0123456789ab"), 0h, false}, // not our folder
        {dir.path() / (".config.json.tmp-" + gone + "-0123456789ab"), 0h, false},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(c.file.parent_path());
        ASSERT_TRUE(write_file(c.file, "partial"));
        std::filesystem::last_write_time(c.file, std::filesystem::file_time_type::clock::now() - c.age);
    }
    ASSERT_TRUE(lumora::app::init_core_services(folders, options()));
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.file), !c.removed) << c.file;
}

TEST(CoreServicesStart, NoDataFolderIsAnError) {
    lumora::Folders nowhere{lumora::Folders::Environment{}};
    lumora::app::CoreServicesOptions o;
    o.out = std::tmpfile();
    auto services = lumora::app::init_core_services(nowhere, o);
    std::fclose(o.out);
    ASSERT_FALSE(services);
    EXPECT_EQ(services.error().message().rfind("Failed to get data dir: ", 0), 0u) << services.error().message();
}

}  // namespace

namespace {

// SQLite would open the database and its journals through a link or block on a FIFO: the start refuses what is
// planted at any of those names, leaves it and the outside as they are, and says which name it is.
TEST_F(CoreServicesFixture, ADatabaseNameThatIsNotAFileOfOursStopsTheStart) {
    const testing_support::Outside outside(dir / "elsewhere");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        for (const auto& c : testing_support::planted_cases()) {
            SCOPED_TRACE(std::string("lumora.db") + suffix + ": " + c.label);
            outside.reset();
            std::filesystem::remove_all(product());
            const auto name = product() / (std::string("lumora.db") + suffix);
            testing_support::plant(name, c.kind, outside);
            auto services = lumora::app::init_core_services(folders, options());
            ASSERT_FALSE(services);
            EXPECT_NE(services.error().message().find("No se pudo abrir la base de datos «" + name.string() + "»: hay "),
                      std::string::npos)
                << services.error().message();
            EXPECT_TRUE(outside.untouched());
        }
    }
    // Plain files (an earlier run's) and absent journals are what a start expects.
    std::filesystem::remove_all(product());
    open_pool().reset();
    EXPECT_TRUE(lumora::app::init_core_services(folders, options()));
}

}  // namespace
