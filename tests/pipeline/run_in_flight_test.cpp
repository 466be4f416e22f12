// A files run in flight, as the program starts it (the pipeline host, its background runs, the watchers and the
// settings' removal of a folder), with barriers in the test that hold the run: changes of any folder queued while
// it runs are served between its batches rather than after its end, and a folder removed while it runs keeps
// nothing in the index once the removal has answered.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "embeddings/smart_chunker.h"
#include "pipeline/folder_removal.h"
#include "pipeline/individual_files.h"
#include "pipeline/pipeline_host.h"
#include "pipeline_fixture.h"
#include "support/recording_event_sink.h"
#include "store/embedding_error.h"
#include "store/file_queries.h"
#include "watch/debounced_run.h"
#include "watch/watcher_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace std::chrono_literals;
using sync::IntegrationKind;

// Lets the first `allowed` jobs through and holds the rest until allowed: placed as an executor, it holds a run at
// a chosen job.
class Gate {
public:
    void allow(int upto) {
        {
            std::lock_guard lock(mutex_);
            allowed_ = upto;
        }
        changed_.notify_all();
    }
    void open() { allow(INT_MAX); }
    // Lets the job waiting now (if any) through, and no later one.
    void step() { allow(arrived.load()); }
    bool holding() {
        std::lock_guard lock(mutex_);
        return arrived.load() > allowed_;
    }
    // Waits for the job numbered `n` (from 1) to be allowed; false when the token ends first.
    bool pass(int n, const core::CancellationToken& token = core::CancellationToken::never()) {
        std::unique_lock lock(mutex_);
        while (n > allowed_) {
            if (token.is_cancelled()) return false;
            changed_.wait_for(lock, 5ms);
        }
        return true;
    }
    std::atomic<int> arrived{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = INT_MAX;
};

// The extraction pool of the run, holding each file's extraction at the gate.
class GatedPool final : public core::Executor {
public:
    GatedPool(core::Executor& inner, Gate& gate) : inner_(inner), gate_(gate) {}
    core::Result<void> spawn(core::Job job) override {
        const int n = ++gate_.arrived;
        return inner_.spawn([this, n, job = std::move(job)]() mutable {
            (void)gate_.pass(n);
            job();
        });
    }
    bool is_blocking_pool() const override { return true; }

private:
    core::Executor& inner_;
    Gate& gate_;
};

class RunInFlight : public pipeline_test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        fs::create_directories(big());
        fs::create_directories(busy());
        // Embedding calls with the big folder's text wait at the embedding gate while held; the others pass.
        gated_embedder_ = std::make_shared<BigTextGate>(generator_, holding_big_, embedding_gate_);
        embedder_ = gated_embedder_;

        auto chunker = std::make_shared<embeddings::SmartChunker>(chunk_tokenizer_);
        embeddings::EmbeddingConfig embedding;
        embedding.timeout_ms = 0;
        auto processor = std::make_shared<embeddings::EmbeddingProcessor>(std::make_shared<store::StorageRegistry>(),
                                                                          pool_, chunker, embedder_, blocking_, embedding);
        pipeline::PipelineSettings settings;
        settings.sync_part_size = 20;
        // As the program's settings do: the folders of the files a pass stored are counted at once.
        settings.after_served = [this](IntegrationKind, const std::vector<std::string>& keys) {
            std::set<fs::path> parents;
            for (const auto& key : keys) parents.insert(fs::path(key).parent_path());
            for (const auto& parent : parents) {
                const auto rows = rows_under(parent);
                std::lock_guard lock(counted_mutex_);
                counted_[parent] = rows;
            }
        };
        pipeline::PipelineHostParts parts;
        parts.coordinator = std::make_shared<pipeline::PipelineCoordinator>(pool_, registry_, processor, &tasks_,
                                                                            settings, pool_);
        parts.storage = registry_;
        parts.processor = processor;
        parts.pool = pool_;
        parts.pending_changes = queue_;
        parts.processing.extraction.blocking_pool = &gated_pool_;
        parts.processing.extraction.settings.containment = extract::Containment::InProcess;
        parts.processing.task_pool = &tasks_;
        parts.processing.protected_folders = {data()};
        parts.read_config = [this] {
            std::lock_guard lock(config_mutex_);
            return config_;
        };
        parts.events = std::make_shared<testing_support::RecordingEventSink>();
        parts.task_pool = &tasks_;
        host_ = std::make_shared<pipeline::PipelineHost>(std::move(parts));
    }
    void TearDown() override {
        extraction_gate_.open();
        embedding_gate_.open();
        stop_.cancel();
        if (watchers_) {
            watchers_->stop(busy().string());
            watchers_->stop(big().string());
            EXPECT_TRUE(watchers_->wait_stopped_chains(30s));
        }
        watchers_.reset();
        trigger_.reset();
        EXPECT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }));
        host_->stop();
    }

    // Holds the embedding calls that carry the big folder's text at the gate, while `holding` is set.
    class BigTextGate final : public embeddings::EmbeddingGenerator {
    public:
        BigTextGate(std::shared_ptr<pipeline_test::FixedGenerator> inner, std::atomic<bool>& holding, Gate& gate)
            : inner_(std::move(inner)), holding_(holding), gate_(gate) {}
        core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                          const core::CancellationToken& token) override {
            bool big = false;
            for (const auto& chunk : chunks) big = big || chunk.text.find("grande") != std::string::npos;
            if (big && holding_) {
                const int n = ++gate_.arrived;
                {
                    std::lock_guard lock(mutex_);
                    last_texts_.clear();
                    for (const auto& chunk : chunks) last_texts_.push_back(chunk.text);
                }
                if (!gate_.pass(n, token)) return core::fail(store::EmbeddingError::Cancelled, "Processing cancelled");
            }
            return inner_->embed_batch(chunks, token);
        }
        // The texts of the last call that came to the gate.
        std::vector<std::string> last_texts() const {
            std::lock_guard lock(mutex_);
            return last_texts_;
        }
        core::Result<embeddings::Vector> embed(std::string_view text) override { return inner_->embed(text); }
        core::Result<embeddings::Vector> embed_cancellable(std::string_view text) override { return inner_->embed(text); }
        std::uint64_t dimension() const override { return 384; }

    private:
        std::shared_ptr<pipeline_test::FixedGenerator> inner_;
        std::atomic<bool>& holding_;
        Gate& gate_;
        mutable std::mutex mutex_;
        std::vector<std::string> last_texts_;
    };

    fs::path big() const { return dir_.path() / "grande"; }
    fs::path busy() const { return dir_.path() / "activa"; }
    static config::FolderConfig folder_config(const fs::path& path) {
        config::FolderConfig folder;
        folder.path = path.string();
        folder.name = path.filename().string();
        return folder;
    }
    void set_folders(std::vector<fs::path> paths) {
        std::lock_guard lock(config_mutex_);
        config_.folders.clear();
        for (const auto& path : paths) config_.folders.push_back(folder_config(path));
    }
    void write_big(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(testing_support::write_file(big() / ("doc" + std::to_string(i) + ".txt"),
                                                    "texto grande numero " + std::to_string(i)));
        }
    }
    // The busy folder (and `others`) indexed, then `big_files` files in a big folder added in the settings and a run
    // started for them, held at its second embedding call of the big folder: most of it is still to embed.
    void hold_long_run(int big_files, bool watched = false, const std::vector<fs::path>& others = {}) {
        ASSERT_TRUE(testing_support::write_file(busy() / "inicial.txt", "linea inicial"));
        std::vector<fs::path> folders{busy()};
        folders.insert(folders.end(), others.begin(), others.end());
        set_folders(folders);
        ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        write_big(big_files);
        if (watched) ASSERT_NO_FATAL_FAILURE(watch_folders());
        folders.insert(folders.begin(), big());
        set_folders(folders);
        holding_big_ = true;
        embedding_gate_.allow(1);
        ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }, 60s));
    }
    // The big folder's file whose text the held call carries, `text` being one of them.
    fs::path held_file(const std::string& text) const {
        const std::string prefix = "texto grande numero ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        return big() / ("doc" + text.substr(prefix.size()) + ".txt");
    }
    // The folders' watchers, starting runs through the host as the program's watchers do.
    void watch_folders() {
        trigger_ = std::make_unique<watch::DebouncedRun>(200ms, [this] {
            (void)host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        });
        watch::WatcherServices services;
        services.queue = queue_;
        services.load_settings = [] { return watch::FileFilterSettings{}; };
        services.executor = &tasks_;
        services.stop = stop_;
        services.on_recorded = [this] { trigger_->notify(); };
        watchers_ = std::make_unique<watch::WatcherRegistry>(std::move(services));
        ASSERT_TRUE(watchers_->start(busy().string()));
        ASSERT_TRUE(watchers_->start(big().string()));
    }
    // Whenever the watchers have queued a change (or a pass stored one the run has still to embed), lets the held
    // long run through one more embedding call, until `done` holds; false past the ceiling.
    template <class Predicate>
    bool step_until(Predicate done) {
        return serve_until(embedding_gate_, done);
    }
    template <class Predicate>
    static bool eventually(Predicate done, std::chrono::seconds ceiling = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + ceiling;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::int64_t count(const std::string& sql, const fs::path& under) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto value = (*connection)->fetch_int(sql, {under.string() + "/%"});
        EXPECT_TRUE(value) << sql;
        return value.value_or(-1);
    }
    std::int64_t rows_under(const fs::path& folder) { return count("SELECT COUNT(*) FROM files WHERE path LIKE ?", folder); }
    std::int64_t chunks_under(const fs::path& folder) {
        return count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id LIKE ?", folder);
    }
    bool embedded_with(const fs::path& path, const std::string& word) {
        auto connection = pool_->acquire();
        if (!connection) return false;
        auto found = (*connection)->fetch_int(
            "SELECT COUNT(*) FROM files WHERE path = ? AND has_embeddings = 1 AND id IN (SELECT rowid FROM files_fts "
            "WHERE files_fts MATCH ?)",
            {path.string(), word});
        return found && *found == 1;
    }
    bool running() const { return host_->coordinator().is_running(IntegrationKind::Files); }
    // The rows of the folder when a pass beside a run last counted it (-1: never).
    std::int64_t counted(const fs::path& folder) {
        std::lock_guard lock(counted_mutex_);
        const auto found = counted_.find(folder);
        return found == counted_.end() ? -1 : found->second;
    }
    // Walks or changes the run in flight has still to serve beside its own work, or is serving now.
    bool wanted() const {
        const auto provider = host_->coordinator().serving_provider(IntegrationKind::Files);
        return (provider && provider->has_queued_changes()) || serving();
    }
    // Whenever the run has something to serve beside it, lets the held run through one more call at `gate`, until
    // `done` holds; false past the ceiling. Not while a pass beside the held call stores: it needs nothing of it,
    // and the run would go on with its own work meanwhile.
    template <class Predicate>
    bool serve_until(Gate& gate, Predicate done) {
        return eventually(
            [&] {
                if (done()) return true;
                if (wanted() && !host_->coordinator().storing_beside(IntegrationKind::Files) && gate.holding()) {
                    gate.step();
                }
                return false;
            },
            60s);
    }
    std::int64_t rows_named(const std::string& word) {
        return scalar("SELECT COUNT(*) FROM files WHERE name LIKE '" + word + "%'");
    }
    bool serving() const { return host_->coordinator().serving_beside(IntegrationKind::Files); }
    std::int64_t embedded_named(const std::string& word) {
        return scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1 AND name LIKE '" + word + "%'");
    }

    Gate extraction_gate_;
    Gate embedding_gate_;
    std::shared_ptr<BigTextGate> gated_embedder_;
    std::atomic<bool> holding_big_{false};
    GatedPool gated_pool_{*blocking_, extraction_gate_};
    std::mutex config_mutex_;
    config::AppConfig config_;
    std::mutex counted_mutex_;
    std::map<fs::path, std::int64_t> counted_;
    std::shared_ptr<pipeline::PipelineHost> host_;
    core::CancellationToken stop_;
    std::unique_ptr<watch::DebouncedRun> trigger_;
    std::unique_ptr<watch::WatcherRegistry> watchers_;
};

TEST_F(RunInFlight, ChangesOfAnyFolderAreServedWhileALongRunIsHeldMidWay) {
    // The busy folder is indexed and watched; then a big folder is added in the settings.
    const auto log = busy() / "registro.txt";
    ASSERT_TRUE(testing_support::write_file(log, "linea inicial"));
    set_folders({busy()});
    ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    constexpr int big_files = 600;
    write_big(big_files);
    watch_folders();
    set_folders({big(), busy()});
    holding_big_ = true;
    embedding_gate_.allow(1);
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    // Held at its second embedding call of the big folder: most of it is still to embed.
    ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }, 60s));
    const auto big_left = [&] {
        return scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0 AND path LIKE '%/grande/%'");
    };

    // A change of the other folder and one of the same folder: the run lets them through between its batches.
    ASSERT_TRUE(testing_support::write_file(log, "linea inicial cambiada"));
    const auto same = big() / "doc7.txt";
    ASSERT_TRUE(testing_support::write_file(same, "reescrito entero"));
    EXPECT_TRUE(step_until([&] { return embedded_with(log, "cambiada") && embedded_with(same, "reescrito"); }));
    EXPECT_TRUE(running());
    EXPECT_GT(big_left(), big_files / 2);

    // A file created and one deleted are served the same way.
    const auto created = busy() / "nuevo.txt";
    ASSERT_TRUE(testing_support::write_file(created, "archivo recien llegado"));
    EXPECT_TRUE(step_until([&] { return embedded_with(created, "llegado"); }));
    fs::remove(log);
    EXPECT_TRUE(step_until([&] { return rows_under(busy()) == 1 && chunks_under(busy()) == 1; }));
    EXPECT_TRUE(running());
    EXPECT_GT(big_left(), big_files / 2);

    // Released, the long run ends with everything embedded once.
    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
    EXPECT_EQ(rows_under(big()), big_files);
    EXPECT_EQ(chunks_under(big()), big_files);
    EXPECT_TRUE(embedded_with(same, "reescrito"));
}

// The folder is removed while the run is held in the middle of storing its files, or of embedding them; beside
// another folder, or as the last one.
TEST_F(RunInFlight, AFolderRemovedWhileItsRunIsHeldKeepsNothingInTheIndex) {
    struct Case {
        const char* name;
        bool in_sync_step;
        bool last_folder;
    };
    for (const auto& [name, in_sync_step, last_folder] :
         {Case{"held while storing", true, false}, Case{"held while embedding", false, false},
          Case{"the last folder, held while storing", true, true}}) {
        SCOPED_TRACE(name);
        run_reset();
        queue_ = host_->pending_changes();  // the host's own queue
        fs::remove_all(big());
        fs::create_directories(big());
        write_big(120);
        const auto kept = busy() / "se_queda.txt";
        ASSERT_TRUE(testing_support::write_file(kept, "archivo que se queda"));
        if (last_folder) {
            set_folders({big()});
        } else {
            set_folders({big(), busy()});
        }
        extraction_gate_.arrived = 0;
        embedding_gate_.arrived = 0;
        if (in_sync_step) {
            extraction_gate_.allow(30);  // past the first part of 20 files: held in the second
        } else {
            holding_big_ = true;
            embedding_gate_.allow(1);
        }
        ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        if (in_sync_step) {
            ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 30; }));
            ASSERT_GE(rows_under(big()), 20);
        } else {
            ASSERT_TRUE(eventually([&] { return embedding_gate_.arrived.load() >= 2; }));
            ASSERT_EQ(rows_under(big()), 120);
            ASSERT_GT(chunks_under(big()), 0);
        }

        // The settings drop the folder, then take its rows out as the settings' update does.
        set_folders(last_folder ? std::vector<fs::path>{} : std::vector<fs::path>{busy()});
        const std::vector<std::string> removed{big().string()};
        const auto remaining = last_folder ? std::vector<std::string>{} : std::vector<std::string>{busy().string()};
        auto deleted = pipeline::remove_folders_from_index(*pool_, removed, remaining, queue_.get());
        ASSERT_TRUE(deleted) << deleted.error().message();
        EXPECT_GT(deleted->first, 0u);

        extraction_gate_.open();
        embedding_gate_.open();
        ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
        holding_big_ = false;
        EXPECT_EQ(rows_under(big()), 0);
        EXPECT_EQ(chunks_under(big()), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'grande'"), 0);
        auto found = store::search_visible_files(*pool_, "grande", 50);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
        // The folder that stays is indexed as ever.
        if (last_folder) {
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 0);
        } else {
            EXPECT_TRUE(embedded_with(kept, "queda"));
        }
    }
}

// While a long run is held in the middle of embedding a big folder, three walks asked for are each served beside
// it, not after it: a flood into an indexed folder (the watcher asks for a walk of it), a folder added in the
// settings, and the user's "Sincronizar", which is answered once the folders are in step rather than refused.
TEST_F(RunInFlight, WalksAskedForWhileALongRunIsHeldAreServedBesideIt) {
    ASSERT_TRUE(testing_support::write_file(busy() / "inicial.txt", "linea inicial"));
    set_folders({busy()});
    ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    constexpr int big_files = 400;
    write_big(big_files);
    set_folders({big(), busy()});
    holding_big_ = true;
    embedding_gate_.allow(1);
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }, 60s));
    const auto big_left = [&] {
        return scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0 AND path LIKE '%/grande/%'");
    };

    // A flood: more files than the watcher passes one by one, so it asks for a walk of the folder.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(testing_support::write_file(busy() / ("aluvion" + std::to_string(i) + ".txt"), "aluvion de notas"));
    }
    queue_->request_full_walk(busy());
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler));
    EXPECT_TRUE(serve_until(embedding_gate_, [&] { return embedded_named("aluvion") == 40 && !serving(); }));
    EXPECT_TRUE(embedded_with(busy() / "aluvion7.txt", "aluvion"));
    EXPECT_TRUE(running());

    // A folder added in the settings: the new settings reach the run in flight.
    const auto added = dir_.path() / "nueva";
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(testing_support::write_file(added / ("anadido" + std::to_string(i) + ".txt"), "carpeta anadida"));
    }
    set_folders({big(), busy(), added});
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    EXPECT_TRUE(serve_until(embedding_gate_, [&] { return embedded_named("anadido") == 5 && !serving(); }));
    EXPECT_TRUE(embedded_with(added / "anadido3.txt", "anadida"));
    EXPECT_TRUE(running());

    // "Sincronizar" with files no watcher saw: answered once they are stored, while the run still goes on.
    ASSERT_TRUE(testing_support::write_file(busy() / "inadvertido.txt", "archivo inadvertido"));
    ASSERT_TRUE(testing_support::write_file(added / "inadvertido.txt", "otro archivo inadvertido"));
    queue_->request_full_walk_of_all();
    auto asked = std::async(std::launch::async,
                            [&] { return host_->run_asked(IntegrationKind::Files, pipeline::PipelineTrigger::Command); });
    EXPECT_TRUE(serve_until(embedding_gate_, [&] {
        return asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    const auto answer = asked.get();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["success"], true);
    EXPECT_EQ((*answer)["items_synced"], 2);
    EXPECT_EQ(rows_named("inadvertido"), 2);
    EXPECT_TRUE(running());
    EXPECT_GT(big_left(), 0);  // the long run still has work of its own

    // Released, the long run ends with everything embedded once.
    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
    EXPECT_EQ(rows_under(big()), big_files);
    EXPECT_EQ(chunks_under(big()), big_files);
    EXPECT_EQ(rows_under(busy()), 42);
    EXPECT_EQ(chunks_under(busy()), 42);
    EXPECT_EQ(chunks_under(added), 6);
}

// Files that arrive in the folder a run is still storing, after its walk (a burst still being written when the
// walk began), are stored beside the run once the watcher asks for a walk, and the run's own entries stay its own.
TEST_F(RunInFlight, FilesArrivingAfterTheRunsWalkAreStoredBesideIt) {
    write_big(120);
    set_folders({big()});
    extraction_gate_.allow(30);  // past the first part of 20 files: held in the second
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 30; }, 60s));
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(testing_support::write_file(big() / ("tardio" + std::to_string(i) + ".txt"), "llegado tarde"));
    }
    queue_->request_full_walk(big());
    EXPECT_TRUE(serve_until(extraction_gate_, [&] { return rows_named("tardio") == 15; }));
    EXPECT_TRUE(running());
    EXPECT_LT(rows_under(big()), 120);

    extraction_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    EXPECT_EQ(rows_under(big()), 135);
    EXPECT_EQ(chunks_under(big()), 135);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
}

// A run held in its second batch of 20 while a flood's walk of its folder is asked for, then a single file changed.
// A burst's run (its list is changes the watcher queued) stores its own 100 files before the flood, which arrived
// later, and the single change at the next gap; stopped while the flood waits, nothing of the flood was confirmed,
// so the next run stores it. A folder's first walk serves the flood before its own files, as a change during a long
// first run must not wait for all of it.
TEST_F(RunInFlight, ABurstsRunStoresItsOwnFilesBeforeAFloodQueuedDuringIt) {
    struct Case {
        const char* name;
        bool first_walk;
        bool stopped;
    };
    int n = 0;
    for (const auto& [name, first_walk, stopped] :
         {Case{"a burst, to its end", false, false}, Case{"a burst, stopped while the flood waits", false, true},
          Case{"a folder's first walk", true, false}}) {
        SCOPED_TRACE(name);
        const auto folder = dir_.path() / ("rafaga" + std::to_string(n++));
        const auto named = [&](const std::string& word) {
            return count("SELECT COUNT(*) FROM files WHERE name LIKE '" + word + "%' AND path LIKE ?", folder);
        };
        set_folders({folder});
        if (!first_walk) {
            ASSERT_TRUE(testing_support::write_file(folder / "inicial.txt", "nota inicial"));
            ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        }
        for (int i = 0; i < 100; ++i) {
            const auto path = folder / ("propio" + std::to_string(i) + ".txt");
            ASSERT_TRUE(testing_support::write_file(path, "archivo propio " + std::to_string(i)));
            queue_->queue_created(folder, path);
        }
        extraction_gate_.arrived = 0;
        extraction_gate_.allow(20);
        auto run = std::async(std::launch::async,
                              [&] { return host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler); });
        ASSERT_TRUE(eventually([&] { return extraction_gate_.holding(); }));

        // The flood, asked for as the watcher asks; its walk is taken at the gap before the third batch.
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(testing_support::write_file(folder / ("aluvion" + std::to_string(i) + ".txt"), "aluvion"));
        }
        queue_->request_full_walk(folder);
        const int flood_read = first_walk ? 60 : 0;  // the files the gap reads before the third batch
        extraction_gate_.allow(40 + flood_read);
        ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 40 + flood_read; }));
        ASSERT_TRUE(eventually([&] { return extraction_gate_.holding(); }));
        EXPECT_EQ(named("propio"), 40);
        EXPECT_EQ(named("aluvion"), flood_read);
        if (!first_walk) EXPECT_TRUE(serving());  // taken from the queue, not stored yet

        if (stopped) {
            ASSERT_TRUE(host_->coordinator().cancel(IntegrationKind::Files));
            extraction_gate_.open();
            const auto ended = run.get();
            ASSERT_FALSE(ended);
            EXPECT_TRUE(ended.error().is(pipeline::PipelineError::Cancelled)) << ended.error().message();
            EXPECT_EQ(named("aluvion"), 0);
            auto next = host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
            ASSERT_TRUE(next) << next.error().message();
            EXPECT_EQ((*next)["items_synced"], 60 + 60);
            EXPECT_EQ(named("propio"), 100);
            EXPECT_EQ(named("aluvion"), 60);
            EXPECT_EQ(rows_under(folder), 161);
            EXPECT_EQ(chunks_under(folder), 161);
            continue;
        }

        // A single file changed meanwhile: read and stored at the next gap, before the third batch's files; a file
        // of the flood deleted meanwhile is never stored (a burst) or removed (a first walk).
        const auto single = folder / "suelto.txt";
        ASSERT_TRUE(testing_support::write_file(single, "archivo suelto"));
        queue_->queue_created(folder, single);
        ASSERT_TRUE(fs::remove(folder / "aluvion0.txt"));
        queue_->queue_deleted(folder, folder / "aluvion0.txt");
        extraction_gate_.allow(61 + flood_read);
        ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 61 + flood_read; }));
        ASSERT_TRUE(eventually([&] { return extraction_gate_.holding(); }));
        EXPECT_EQ(named("suelto"), 1);
        EXPECT_EQ(named("propio"), 60);
        EXPECT_EQ(named("aluvion"), first_walk ? 59 : 0);

        extraction_gate_.open();
        const auto ended = run.get();
        ASSERT_TRUE(ended) << ended.error().message();
        EXPECT_EQ((*ended)["success"], true);
        EXPECT_EQ((*ended)["items_synced"], 100 + (first_walk ? 60 : 59) + 1);
        EXPECT_EQ((*ended)["items_deleted"], first_walk ? 1 : 0);
        const auto id_of = [&](const std::string& word, const char* which) {
            return count(std::string("SELECT ") + which + "(id) FROM files WHERE name LIKE '" + word +
                             "%' AND path LIKE ?",
                         folder);
        };
        // Rows get growing ids as they are stored: the burst's own files all went first.
        if (!first_walk) EXPECT_LT(id_of("propio", "MAX"), id_of("aluvion", "MIN"));
        const int files = first_walk ? 160 : 161;
        EXPECT_EQ(rows_under(folder), files);
        EXPECT_EQ(chunks_under(folder), files);
        EXPECT_EQ(count("SELECT COUNT(DISTINCT path) FROM files WHERE path LIKE ?", folder), files);
        // The state was saved with everything taken: the next run finds nothing to store.
        auto next = host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_EQ((*next)["items_synced"], 0);
    }
}

// A file of a run's list deleted before the run reads it: its deletion, queued meanwhile, is left to the run (the
// file is still ahead in its list), so the run takes its row out when it finds the file gone, not only a later walk.
TEST_F(RunInFlight, AFileOfTheRunsListDeletedBeforeTheRunReadsItLosesItsRow) {
    const auto folder = dir_.path() / "borrados";
    set_folders({folder});
    const auto path_of = [&](int i) { return folder / ("nota" + std::to_string(i) + ".txt"); };
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(testing_support::write_file(path_of(i), "primera " + std::to_string(i)));
    ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    ASSERT_EQ(rows_under(folder), 60);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(testing_support::write_file(path_of(i), "segunda version " + std::to_string(i)));
        queue_->queue_created(folder, path_of(i));
    }
    extraction_gate_.arrived = 0;
    extraction_gate_.allow(20);
    auto run = std::async(std::launch::async,
                          [&] { return host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler); });
    ASSERT_TRUE(eventually([&] { return extraction_gate_.holding(); }));
    ASSERT_TRUE(fs::remove(path_of(50)));
    queue_->queue_deleted(folder, path_of(50));
    extraction_gate_.open();
    const auto ended = run.get();
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ((*ended)["items_deleted"], 1);
    EXPECT_EQ(rows_under(folder), 59);
    EXPECT_EQ(chunks_under(folder), 59);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?", path_of(50).string()), 0);
}

// A folder removed while its first run is held in the middle of storing it, and added back at once: the run in
// flight may store nothing of it any more, so the walk of the folder added back (served beside that run) stores it
// all, and the index ends with every file once.
TEST_F(RunInFlight, AFolderRemovedAndAddedBackWhileItsRunIsHeldEndsWithAllItsRows) {
    write_big(120);
    set_folders({big()});
    extraction_gate_.allow(30);
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 30; }, 60s));
    set_folders({});
    const std::vector<std::string> removed{big().string()};
    ASSERT_TRUE(pipeline::remove_folders_from_index(*pool_, removed, {}, queue_.get()));
    EXPECT_EQ(rows_under(big()), 0);
    set_folders({big()});
    ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
    EXPECT_TRUE(serve_until(extraction_gate_, [&] { return rows_under(big()) == 120; }));
    EXPECT_TRUE(eventually([&] { return counted(big()) == 120; })) << counted(big());

    extraction_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    EXPECT_EQ(rows_under(big()), 120);
    EXPECT_EQ(chunks_under(big()), 120);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
}

// A run of the program whose files the data disk refused asks the watchers' timed look for another run; the run
// after the disk takes writes again asks for none.
TEST_F(RunInFlight, ARunThatCouldNotStoreItsFilesAsksForAnotherOne) {
    write_big(3);
    set_folders({big()});
    const auto execute = [&](const char* sql) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
    };
    execute("CREATE TRIGGER disco_lleno BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto refused = host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_EQ((*refused)["items_failed"], 3);
    EXPECT_TRUE(queue_->take_retry());
    execute("DROP TRIGGER disco_lleno");
    auto stored = host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ((*stored)["items_synced"], 3);
    EXPECT_FALSE(queue_->take_retry());
    EXPECT_EQ(rows_under(big()), 3);
}

// A burst that keeps arriving while a pass beside the long run embeds an earlier flood: the pass gives way between
// its embedding calls, so the later files are stored (found by keyword) long before the flood is all embedded.
TEST_F(RunInFlight, FilesArrivingWhileAServeEmbedsAreStoredBeforeThatServeEnds) {
    ASSERT_NO_FATAL_FAILURE(hold_long_run(200));

    // A flood whose embedding is held in the pass that serves it.
    constexpr int flood = 150;
    for (int i = 0; i < flood; ++i) {
        ASSERT_TRUE(testing_support::write_file(busy() / ("aluvion" + std::to_string(i) + ".txt"),
                                                "aluvion grande " + std::to_string(i)));
    }
    queue_->request_full_walk(busy());
    ASSERT_TRUE(serve_until(embedding_gate_, [&] { return serving() && rows_named("aluvion") == flood; }));
    ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }));

    // The burst arrives meanwhile: stored while most of the flood is still to embed.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(testing_support::write_file(busy() / ("tardio" + std::to_string(i) + ".txt"), "nota tardia"));
    }
    queue_->request_full_walk(busy());
    EXPECT_TRUE(serve_until(embedding_gate_, [&] { return rows_named("tardio") == 5; }));
    EXPECT_LT(embedded_named("aluvion"), flood);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'tardia'"), 5);

    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    holding_big_ = false;
    EXPECT_EQ(embedded_named("aluvion"), flood);
    EXPECT_EQ(embedded_named("tardio"), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
}

// While one embedding call of a long run is held, files keep arriving in a watched folder, in two waves, and one of
// the files the held round is embedding is rewritten: the arrivals are stored and found by keyword before the call
// is released (no call passes meanwhile); a rewritten and a deleted file of the held call keep their rows until the
// round is over, and end with chunks of the new text and with no chunks, not with what the held call carried.
TEST_F(RunInFlight, FilesArrivingWhileAnEmbeddingCallIsHeldAreStoredBeforeItIsReleased) {
    constexpr int big_files = 60;
    ASSERT_NO_FATAL_FAILURE(hold_long_run(big_files, true));
    const int held_call = embedding_gate_.arrived.load();

    int written = 0;
    for (const int wave : {3, 4}) {
        for (int i = 0; i < wave; ++i, ++written) {
            ASSERT_TRUE(testing_support::write_file(busy() / ("tardio" + std::to_string(written) + ".txt"),
                                                    "nota tardia " + std::to_string(written)));
        }
        EXPECT_TRUE(eventually([&] {
            return scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'tardia'") == written;
        })) << "wave of " << wave;
        EXPECT_EQ(rows_named("tardio"), written);
    }
    // Two files whose texts the held call carries, one rewritten and one deleted; then one more arrival, taken
    // by a later pass.
    const auto held_texts = gated_embedder_->last_texts();
    ASSERT_GE(held_texts.size(), 2u);
    const auto rewritten = held_file(held_texts.front());
    const auto deleted = held_file(held_texts.back());
    ASSERT_TRUE(fs::exists(rewritten));
    ASSERT_TRUE(testing_support::write_file(rewritten, "reescrito entero"));
    ASSERT_TRUE(fs::remove(deleted));
    queue_->queue_modified(big(), rewritten);
    queue_->queue_deleted(big(), deleted);
    EXPECT_TRUE(eventually([&] { return queue_->count_for_folder(big()) == 0; }));
    ASSERT_TRUE(testing_support::write_file(busy() / "ultimo.txt", "nota final"));
    queue_->queue_created(busy(), busy() / "ultimo.txt");
    EXPECT_TRUE(eventually([&] { return rows_named("ultimo") == 1; }));
    // Not written while the held round may still mark it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'reescrito'"), 0);
    EXPECT_EQ(rows_under(big()), big_files);
    EXPECT_TRUE(embedding_gate_.holding());
    EXPECT_EQ(embedding_gate_.arrived.load(), held_call);
    EXPECT_EQ(embedded_named("tardio"), 0);

    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    holding_big_ = false;
    EXPECT_EQ(embedded_named("tardio"), written);
    EXPECT_TRUE(embedded_with(rewritten, "reescrito"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '" + rewritten.string() +
                     "' AND chunk_text LIKE '%reescrito%'"),
              1);
    // The deleted file left no chunks behind; every other file has its own.
    EXPECT_EQ(rows_under(big()), big_files - 1);
    EXPECT_EQ(chunks_under(big()), big_files - 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '" + deleted.string() + "'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
}

// Changes stored beside a held embedding call meet the same fences as the run's own: a folder removed while the
// pass beside it is reading the folder's new files keeps nothing of them; and a file that pass could not store
// (the disk refused it) keeps the run from saving its state, so the next run stores it.
TEST_F(RunInFlight, APassBesideAHeldEmbeddingCallKeepsTheRemovalAndTheUnsavedState) {
    const auto other = dir_.path() / "otra";
    ASSERT_TRUE(testing_support::write_file(other / "inicial.txt", "otra inicial"));
    ASSERT_NO_FATAL_FAILURE(hold_long_run(40, false, {other}));

    // The pass beside the held call is held reading the busy folder's new files; the folder is removed meanwhile.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(testing_support::write_file(busy() / ("quitado" + std::to_string(i) + ".txt"), "nota quitada"));
    }
    extraction_gate_.arrived = 0;
    extraction_gate_.allow(0);
    queue_->request_full_walk(busy());
    ASSERT_TRUE(eventually([&] { return serving() && extraction_gate_.holding(); }));
    set_folders({big(), other});
    const std::vector<std::string> gone{busy().string()};
    const std::vector<std::string> kept{big().string(), other.string()};
    ASSERT_TRUE(pipeline::remove_folders_from_index(*pool_, gone, kept, queue_.get()));
    extraction_gate_.open();

    // A file of the other folder that the disk refuses, and one it takes.
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("CREATE TRIGGER disco_lleno BEFORE INSERT ON files WHEN NEW.path LIKE "
                                           "'%rechazado%' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    ASSERT_TRUE(testing_support::write_file(other / "rechazado.txt", "nota rechazada"));
    ASSERT_TRUE(testing_support::write_file(other / "aceptado.txt", "nota aceptada"));
    queue_->request_full_walk(other);
    // Stored by a later pass than the one the removal met.
    EXPECT_TRUE(eventually([&] { return rows_named("aceptado") == 1; }));
    EXPECT_EQ(rows_under(busy()), 0);
    EXPECT_TRUE(embedding_gate_.holding());

    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    holding_big_ = false;
    EXPECT_EQ(rows_under(busy()), 0);
    EXPECT_EQ(chunks_under(busy()), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'quitada'"), 0);
    EXPECT_EQ(rows_named("rechazado"), 0);
    EXPECT_EQ(chunks_under(big()), 40);

    // The disk takes writes again: the next run, which walks nothing, finds the refused file among the changes
    // put back.
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("DROP TRIGGER disco_lleno"));
    }
    auto again = host_->coordinator().coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(rows_named("rechazado"), 1);
    EXPECT_TRUE(embedded_with(other / "rechazado.txt", "rechazada"));
}

enum class HeldAt { Storing, Embedding, SideServe, RunEnd, OtherFolderRun };

// A folder removed while a run that includes it is held at one of its steps; the run then serves whatever it still
// wants beside it, and only then is the folder added back. Nothing the run began before the removal may answer for
// the folder added back: its rows come back whole, while the run is still held where it can be.
TEST_F(RunInFlight, AFolderAddedBackAfterItsRemovalDuringAnyStepOfARunGetsAllItsRowsBack) {
    struct Case {
        const char* name;
        HeldAt held;
    };
    const Case cases[] = {
        {"held while storing the folder", HeldAt::Storing},
        {"held while embedding the folder", HeldAt::Embedding},
        {"held in a side serve of the folder's flood", HeldAt::SideServe},
        {"re-added after the run's end", HeldAt::RunEnd},
        {"held in another folder's run", HeldAt::OtherFolderRun},
    };
    int index = 0;
    for (const auto& [name, held] : cases) {
        SCOPED_TRACE(name);
        const auto base = dir_.path() / ("caso" + std::to_string(index++));
        const auto removed = base / "quitada";
        const auto other = base / "larga";
        const auto write_files = [](const fs::path& folder, int count, const std::string& word) {
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(testing_support::write_file(folder / (word + std::to_string(i) + ".txt"),
                                                        "texto " + word + " numero " + std::to_string(i)));
            }
        };
        // The folder is big and held itself, or small beside another folder's long run.
        const bool own_run = held == HeldAt::Storing || held == HeldAt::Embedding || held == HeldAt::RunEnd;
        const int files = own_run ? 120 : 3;
        write_files(removed, files, own_run ? "grande" : "nota");
        std::vector<fs::path> all{removed};
        if (!own_run) {
            set_folders({removed});
            ASSERT_TRUE(host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
            ASSERT_EQ(rows_under(removed), files);
            write_files(other, 200, "grande");
            all = {other, removed};
        }
        set_folders(all);
        extraction_gate_.arrived = 0;
        embedding_gate_.arrived = 0;
        if (held == HeldAt::Storing || held == HeldAt::RunEnd) {
            extraction_gate_.allow(30);  // past the first part of 20 files: held in the second
        } else {
            holding_big_ = true;
            embedding_gate_.allow(1);
        }
        ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        if (held == HeldAt::Storing || held == HeldAt::RunEnd) {
            ASSERT_TRUE(eventually([&] { return extraction_gate_.arrived.load() > 30; }, 60s));
        } else {
            ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }, 60s));
        }
        if (held == HeldAt::SideServe) {
            // A flood into the small folder: the run gives way to its walk, whose reading is held.
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(testing_support::write_file(removed / ("aluvion" + std::to_string(i) + ".txt"), "aluvion"));
            }
            extraction_gate_.arrived = 0;
            extraction_gate_.allow(0);
            queue_->request_full_walk(removed);
            embedding_gate_.step();
            ASSERT_TRUE(eventually([&] { return serving() && extraction_gate_.holding(); }, 60s));
        }

        // The settings drop the folder; the run goes on with whatever it still wants to serve.
        std::vector<fs::path> remaining(all.begin(), all.end() - 1);
        set_folders(remaining);
        const std::vector<std::string> gone{removed.string()};
        std::vector<std::string> kept;
        for (const auto& folder : remaining) kept.push_back(folder.string());
        ASSERT_TRUE(pipeline::remove_folders_from_index(*pool_, gone, kept, queue_.get()));
        EXPECT_EQ(rows_under(removed), 0);
        if (held == HeldAt::SideServe) extraction_gate_.open();
        if (held == HeldAt::RunEnd) {
            extraction_gate_.open();
            ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
        } else {
            // As in serve_until: not while a pass beside the held call stores, or the run would use up its round
            // meanwhile and the folder added back would be left to the run after it.
            const auto step_any = [&] {
                if (host_->coordinator().storing_beside(IntegrationKind::Files)) return;
                if (extraction_gate_.holding()) extraction_gate_.step();
                if (embedding_gate_.holding()) embedding_gate_.step();
            };
            ASSERT_TRUE(eventually([&] {
                if (!wanted()) return true;
                step_any();
                return false;
            }));
        }

        // Added back: every file of it is stored again, while the run is still held where it was.
        const int expected = files + (held == HeldAt::SideServe ? 10 : 0);
        set_folders(all);
        ASSERT_TRUE(host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command));
        Gate& holding = held == HeldAt::Storing ? extraction_gate_ : embedding_gate_;
        EXPECT_TRUE(serve_until(holding, [&] { return rows_under(removed) == expected; }));
        if (held != HeldAt::RunEnd) {
            // Counted when its rows were stored, not left to the end of the run still held.
            EXPECT_TRUE(eventually([&] { return counted(removed) == expected; })) << counted(removed);
            EXPECT_TRUE(running());
        }

        extraction_gate_.open();
        embedding_gate_.open();
        ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
        holding_big_ = false;
        EXPECT_EQ(rows_under(removed), expected);
        EXPECT_EQ(chunks_under(removed), expected);
        if (!own_run) EXPECT_EQ(chunks_under(other), 200);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
    }
}

// A folder removed and added back while its run embeds it: the pass beside the run stores it again and gives way
// part-way through embedding it; the rest are embedded by the run's next round, as the rows are when it reads them,
// so the run ends with the whole folder embedded (not left to a later run).
TEST_F(RunInFlight, AFolderAddedBackWhileItsRunEmbedsIsEmbeddedByThatRun) {
    write_big(120);
    ASSERT_TRUE(testing_support::write_file(busy() / "inicial.txt", "linea inicial"));
    set_folders({big(), busy()});
    holding_big_ = true;
    embedding_gate_.allow(1);
    auto first = std::async(std::launch::async, [&] { return host_->run(IntegrationKind::Files, pipeline::PipelineTrigger::Command); });
    ASSERT_TRUE(eventually([&] { return embedding_gate_.holding(); }, 60s));

    set_folders({busy()});
    const std::vector<std::string> gone{big().string()};
    const std::vector<std::string> kept{busy().string()};
    ASSERT_TRUE(pipeline::remove_folders_from_index(*pool_, gone, kept, queue_.get()));
    EXPECT_EQ(rows_under(big()), 0);
    set_folders({big(), busy()});
    auto asked = std::async(std::launch::async, [&] { return host_->run_asked(IntegrationKind::Files, pipeline::PipelineTrigger::Command); });
    // The pass beside the run has stored the folder again and is held embedding it.
    ASSERT_TRUE(serve_until(embedding_gate_, [&] { return serving() && embedding_gate_.holding() && rows_under(big()) == 120; }));
    EXPECT_LT(chunks_under(big()), 120);

    // Another change makes that pass give way: what it did not take is left to the run's next round.
    ASSERT_TRUE(testing_support::write_file(busy() / "tardio.txt", "nota tardia"));
    queue_->request_full_walk(busy());
    embedding_gate_.open();
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    const auto ended = first.get();
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(rows_under(big()), 120);
    EXPECT_EQ(chunks_under(big()), 120);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
    ASSERT_EQ(asked.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(asked.get());
    holding_big_ = false;
}

// A file the held call carries, indexed again by name (a writer outside the run) with a new text meanwhile: the
// held round, once released, neither puts its old chunks back nor counts the file, and the file ends embedded
// with its new text.
TEST_F(RunInFlight, AFileIndexedAgainByNameWhileItsEmbeddingIsHeldKeepsItsNewText) {
    ASSERT_NO_FATAL_FAILURE(hold_long_run(40));
    const auto held_texts = gated_embedder_->last_texts();
    ASSERT_FALSE(held_texts.empty());
    const auto rewritten = held_file(held_texts.front());
    ASSERT_TRUE(testing_support::write_file(rewritten, "reescrito entero"));
    const std::vector<std::string> paths{rewritten.string()};
    ASSERT_TRUE(pipeline::index_individual_files(*host_, paths));
    ASSERT_TRUE(embedded_with(rewritten, "reescrito"));
    EXPECT_TRUE(embedding_gate_.holding());

    embedding_gate_.open();
    ASSERT_TRUE(eventually([&] { return !host_->background_active(IntegrationKind::Files); }, 60s));
    holding_big_ = false;
    const auto chunks_with = [&](const std::string& word) {
        return scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '" + rewritten.string() +
                      "' AND chunk_text LIKE '%" + word + "%'");
    };
    EXPECT_EQ(chunks_with("reescrito"), 1);
    EXPECT_EQ(chunks_with("grande"), 0);
    EXPECT_TRUE(embedded_with(rewritten, "reescrito"));
    EXPECT_EQ(chunks_under(big()), 40);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 0"), 0);
}

}  // namespace
