/*
 * Runs the pipeline coordinator from discovery to stored embeddings and compares the result it
 * returns with the rows left in the database. Some tests write files into the fixture's folder and
 * let the coordinator find them by a walk or through queue_; others register a ScriptedProvider
 * whose hooks fail, wait or cancel at a chosen point of the sync step. Hooks, triggers and queued
 * changes have to be in place before coordinator_run(), which returns once the run has ended. A
 * test that has to act during a run therefore does so from a hook or starts the run on another
 * thread. The last tests check the progress numbers by themselves, without a run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/json/writer.h"
#include "pipeline/pipeline_run_task.h"
#include "pipeline_fixture.h"
#include "store/embedding_error.h"
#include "sync/sync_state.h"

namespace {

using namespace lumora;
using pipeline::PipelineError;
using sync::IntegrationKind;

// Counts chunk rows of local files, whichever file they belong to. Tests take it before and after
// a run, or compare it with the row count of the vector table.
constexpr const char* chunk_count = "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'LocalFile'";

// A files source whose discovery is scripted.
class ScriptedProvider final : public sync::SyncProvider {
public:
    // Has to be set before a run: discover() calls it without a check, and an empty std::function
    // throws when called. The other two hooks may stay empty.
    std::function<core::Result<sync::DiscoveryResult>(const core::CancellationToken&)> on_discover;
    std::function<void()> on_process;
    std::function<void()> on_next_state;  // the sync step's last act before its state is saved
    // Mutable because discover() is const, and atomic because a run may be on another thread than
    // the test.
    mutable std::atomic<int> discover_calls{0};

    sync::IntegrationKind sync_source() const override { return IntegrationKind::Files; }
    bool is_file_source() const override { return true; }
    // The count goes up before the script runs, so a script that reads discover_calls sees 1
    // during the first call and can answer later calls differently.
    core::Result<sync::DiscoveryResult> discover(const sync::SyncState&, const core::CancellationToken& cancel) const override {
        ++discover_calls;
        return on_discover(cancel);
    }
    // Hands back no items whatever was discovered, so a scripted run reaches the steps after
    // processing without any file being read here.
    core::Result<sync::SyncItems> process(std::span<const sync::DiscoveredItem>, std::shared_ptr<sync::SyncProgress>,
                                          const core::CancellationToken&) const override {
        if (on_process) on_process();
        return sync::SyncItems{};
    }
    // The hook runs before the new state is built and returned, so a cancel made in it comes ahead
    // of the save. Without a next_delta_token the token of the earlier state is carried over
    // unchanged.
    sync::SyncState next_sync_state(const sync::SyncState& state, const sync::DiscoveryResult&) const override {
        if (on_next_state) on_next_state();
        auto next = state;
        next.last_sync_at = std::chrono::system_clock::now();
        if (next_delta_token) next.delta_token = next_delta_token;
        return next;
    }
    std::optional<std::string> next_delta_token;  // the change link the source hands back after a read
    std::string_view display_name() const override { return "Files"; }
};

// Gives a run one item to process, so that process() and its hook have a reason to be called. The
// path need not exist, since ScriptedProvider does not open it.
sync::DiscoveryResult one_new_item() {
    auto result = sync::DiscoveryResult::make("files");
    result.new_items.push_back({std::nullopt, "/nowhere/a.txt", "/nowhere", "/nowhere", std::nullopt, sync::ChangeKind::New});
    return result;
}

class Coordinator : public pipeline_test::PipelineTest {};

// Four runs share one coordinator and one database, and each builds on the rows the run before it
// left, so their order matters: first walk, nothing changed, one file changed, one file deleted.
TEST_F(Coordinator, IndexesAFolderAndKeepsItCurrentWithoutDuplicateChunks) {
    const auto a = write("a.txt", "Primer documento sobre presupuestos.");
    write("b.md", "# Notas\n\nSegundo documento.");
    write("vacio.txt", "");
    auto coordinator = this->coordinator({.embedding_workers = 2});
    auto first = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->items_synced, 3u);
    EXPECT_EQ(first->items_indexed, 2u);  // the empty file has nothing to embed
    EXPECT_EQ(first->items_embedded, 2u);
    EXPECT_TRUE(first->errors.empty());
    // Kept for the third run: the rewritten a.txt is again short enough to give as many chunks as
    // before, so old chunks left beside the new ones would show as a higher count.
    const auto chunks = scalar(chunk_count);
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'presupuestos'"), 1);
    auto state = sync::SyncState::load(*pool_, IntegrationKind::Files);
    // Two separate checks: the load itself succeeded, and it found a saved state. Reading the
    // state without the second would dereference an empty optional.
    ASSERT_TRUE(state && *state);
    EXPECT_TRUE((*state)->last_sync_at);
    EXPECT_FALSE(coordinator->is_running(IntegrationKind::Files));

    // Nothing changed: nothing stored or embedded again, also when every folder is walked ("Sincronizar").
    queue_->request_full_walk_of_all();
    auto second = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->items_synced, 0u);
    EXPECT_EQ(second->items_indexed, 0u);
    EXPECT_EQ(second->items_embedded, 0u);

    // A changed file reported by the watcher replaces its chunks; a deleted one takes them away.
    testing_support::write_file(a, "Primer documento, ahora con otro texto distinto.");
    // The change is queued after the file is written, so the run that takes it from the queue
    // reads the new text.
    queue_->queue_modified(folder(), a);
    auto third = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->items_synced, 1u);
    EXPECT_EQ(third->items_embedded, 1u);
    EXPECT_EQ(scalar(chunk_count), chunks);
    std::filesystem::remove(a);
    queue_->queue_deleted(folder(), a);
    auto fourth = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->items_deleted, 1u);
    // b.md and vacio.txt remain. The empty file keeps its row in files although it has no chunks.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 2);
    // The chunks of a local file are looked up by its full path as content_id, so this covers
    // a.txt alone and not the chunks of b.md.
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = '") + a.string() + "'"), 0);
}

// The data disk refuses some rows (a trigger answers as SQLite does when it is full): those items are failed ones,
// counted and told in Spanish, the run's state is not saved over them, and once the disk takes writes again the
// next run stores them, whether the first walk or a watched change listed them.
TEST_F(Coordinator, ItemsTheFullDiskRefusedAreFailedOnesAndTheNextRunStoresThem) {
    write("bueno.txt", "Documento que cabe.");
    write("lleno1.txt", "Documento que no cabe.");
    write("lleno2.txt", "Otro documento que no cabe.");
    // ASSERT_TRUE returns from the function it stands in, here the lambda and not the test, and
    // needs that function to return void.
    const auto execute = [&](const char* sql) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
    };
    // The pattern matches lleno1, lleno2 and later lleno3, while bueno.txt goes through. ABORT
    // undoes the refused insert alone, so rows stored earlier in the run can stay.
    const auto fill_disk = [&] {
        execute("CREATE TRIGGER disco_lleno BEFORE INSERT ON files WHEN NEW.name LIKE 'lleno%' "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    };
    const auto free_disk = [&] { execute("DROP TRIGGER disco_lleno"); };
    // Takes the numbers stored and refused. One error text is expected even for two refused items,
    // so the same cause is told once while items_failed still counts both. The answer is partial
    // and not a success, also when nothing at all was stored.
    const auto expect_refused = [&](const core::Result<pipeline::PipelineResult>& outcome, std::uint64_t stored,
                                    std::uint64_t refused) {
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->items_synced, stored);
        EXPECT_EQ(outcome->items_failed, refused);
        ASSERT_EQ(outcome->errors.size(), 1u);
        EXPECT_NE(outcome->errors[0].find("El disco de datos está lleno"), std::string::npos) << outcome->errors[0];
        const auto answer = pipeline::pipeline_result_response("Files", *outcome);
        EXPECT_EQ(answer["partial"], true);
        EXPECT_EQ(answer["success"], false);
    };
    const auto expect_stored = [&](const core::Result<pipeline::PipelineResult>& outcome, std::uint64_t stored) {
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->items_synced, stored);
        EXPECT_EQ(outcome->items_failed, 0u);
        EXPECT_TRUE(outcome->errors.empty());
    };
    auto coordinator = this->coordinator();

    fill_disk();
    expect_refused(coordinator->coordinator_run(IntegrationKind::Files), 1, 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 1);
    free_disk();
    // The two refused files are stored now. bueno.txt is unchanged since the first run and not
    // counted again, which gives 2 here and 3 rows in all.
    expect_stored(coordinator->coordinator_run(IntegrationKind::Files), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 3);

    // The second half sends the refused file through the change queue instead of the first walk.
    // The trigger can be created under the same name because free_disk() has dropped it.
    fill_disk();
    const auto late = write("lleno3.txt", "Llegado con el disco lleno.");
    queue_->queue_created(folder(), late);
    expect_refused(coordinator->coordinator_run(IntegrationKind::Files), 0, 1);
    free_disk();
    // Nothing is queued again between the two runs, so the refused change must still be known to
    // the coordinator's side for lleno3.txt to be stored here.
    expect_stored(coordinator->coordinator_run(IntegrationKind::Files), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 4);
}

TEST_F(Coordinator, ASecondStartIsRefusedAndACancelEndsTheRunAsCancelled) {
    auto coordinator = this->coordinator();
    auto provider = std::make_shared<ScriptedProvider>();
    std::promise<void> entered;
    provider->on_discover = [&](const core::CancellationToken& cancel) -> core::Result<sync::DiscoveryResult> {
        // The first call holds the run open until it is cancelled. Later calls must not get here,
        // because setting the promise a second time would throw.
        if (provider->discover_calls == 1) {
            entered.set_value();
            (void)cancel.wait_for(std::chrono::seconds(20));  // hang guard
            return core::fail(sync::sync_cancelled());
        }
        return sync::DiscoveryResult::make("files");
    };
    coordinator->register_provider(provider);
    // The run needs its own thread because coordinator_run() blocks until the end. The future is
    // declared after the objects the run uses, so if an assertion leaves the test early it is
    // destroyed first, and its destructor waits for the run while those objects still exist.
    auto running = std::async(std::launch::async, [&] { return coordinator->coordinator_run(IntegrationKind::Files); });
    // From here on the run is known to be inside discover(), so the checks below do not depend on
    // how fast the thread started.
    entered.get_future().wait();
    EXPECT_TRUE(coordinator->is_running(IntegrationKind::Files));
    auto refused = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Pipeline already running");
    coordinator->reset_tracker(IntegrationKind::Files);  // does not free the claim
    EXPECT_TRUE(coordinator->is_running(IntegrationKind::Files));

    // Fetched while the run is going and held, so that the phase it ended in can be read after the
    // run is over.
    auto tracker = coordinator->tracker_for(IntegrationKind::Files);
    EXPECT_TRUE(coordinator->cancel(IntegrationKind::Files));
    auto ended = running.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "Pipeline cancelled");
    EXPECT_EQ(tracker->phase(), pipeline::PipelinePhase::Cancelled);
    // There is no run left to stop, so cancel() answers false, where it answered true during the
    // run.
    EXPECT_FALSE(coordinator->cancel(IntegrationKind::Files));

    // The next run has a token of its own: it is not born cancelled.
    auto next = coordinator->coordinator_run(IntegrationKind::Files);
    // This is the second discover() call, so the script returns an empty discovery at once and the
    // run ends well.
    EXPECT_TRUE(next) << next.error().message();
}

TEST_F(Coordinator, MissingProviderLeavesNothingBehind) {
    pipeline::PipelineCoordinator coordinator(pool_, registry_, nullptr, nullptr, {}, pool_);
    auto missing = coordinator.coordinator_run(IntegrationKind::Teams);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Provider not found: teams");
    // The refused start must give its claim back. If it stayed, a later start would be told that
    // the pipeline is already running.
    EXPECT_FALSE(coordinator.is_running(IntegrationKind::Teams));
    EXPECT_FALSE(coordinator.cancel(IntegrationKind::Teams));
}

TEST_F(Coordinator, AFailedSyncStepWithAndWithoutContinuingOnError) {
    // Each pass has its own coordinator and provider. Continuing on error does not turn a failed
    // sync into a successful run: both settings end with SyncFailed.
    for (const bool continue_on_error : {true, false}) {
        auto coordinator = this->coordinator({.continue_on_error = continue_on_error});
        auto provider = std::make_shared<ScriptedProvider>();
        provider->on_discover = [](const core::CancellationToken&) -> core::Result<sync::DiscoveryResult> {
            return core::fail(sync::sync_provider_error("disco lleno"));
        };
        coordinator->register_provider(provider);
        auto tracker = coordinator->tracker_for(IntegrationKind::Files);
        auto run = coordinator->coordinator_run(IntegrationKind::Files);
        ASSERT_FALSE(run);
        EXPECT_TRUE(run.error().is(PipelineError::SyncFailed));
        // The same text either way: the window reads one wording of a failed sync, not a step label around it.
        EXPECT_EQ(run.error().message(), "Sync failed: provider error: disco lleno");
        // The tracker has to carry the same text as the returned error, so a reader of the
        // progress and a caller of the run are told the same.
        EXPECT_EQ(tracker->snapshot().message, "Sync failed: provider error: disco lleno");
        EXPECT_FALSE(coordinator->is_running(IntegrationKind::Files));
    }
}

// A read that found no changes still moved the source's change link on: it is kept, so the next run reads on
// from there instead of the same changes again.
TEST_F(Coordinator, ARunWithoutChangesKeepsTheSourcesNewChangeLink) {
    auto coordinator = this->coordinator();
    auto provider = std::make_shared<ScriptedProvider>();
    provider->on_discover = [](const core::CancellationToken&) -> core::Result<sync::DiscoveryResult> {
        return sync::DiscoveryResult::make("files");
    };
    provider->next_delta_token = "https://graph.example/delta?token=2";
    coordinator->register_provider(provider);
    // Discovery is empty, so the token can reach the database only if the run still asks for
    // next_sync_state() and saves it when there is nothing to process.
    ASSERT_TRUE(coordinator->coordinator_run(IntegrationKind::Files));
    const auto saved = sync::SyncState::load(*pool_, IntegrationKind::Files);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->delta_token, "https://graph.example/delta?token=2");
}

TEST_F(Coordinator, ACancelAfterProcessingSavesNoStateAndIsNoFailure) {
    auto coordinator = this->coordinator();
    auto provider = std::make_shared<ScriptedProvider>();
    provider->on_discover = [](const core::CancellationToken&) -> core::Result<sync::DiscoveryResult> { return one_new_item(); };
    // Cancels from inside the run itself. This works because cancel() only signals the stop; if it
    // waited for the run to end, the run would be waiting for itself.
    provider->on_process = [&] { coordinator->cancel(IntegrationKind::Files); };
    coordinator->register_provider(provider);
    auto run = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is(PipelineError::Cancelled));
    // The load succeeds and finds nothing: the cancel came before the state was saved, so the next
    // run does not take the unstored item as already synced.
    EXPECT_EQ(sync::SyncState::load(*pool_, IntegrationKind::Files).value(), std::nullopt);
}

// A stop that comes once the run's last step has done all its work does not make the run a cancelled one: the
// run ends completed with what it did. Here the stop comes as the sync step (the only one) saves its state, and as
// the embedding of the last item is answered (that item is still stored and counted).
TEST_F(Coordinator, AStopAfterTheLastStepDidItsWorkLeavesTheRunCompleted) {
    {
        SCOPED_TRACE("sync step only");
        // With indexing off the sync step is also the last one, so a stop during its closing act
        // has no later step to prevent.
        auto coordinator = this->coordinator({.index_enabled = false});
        auto provider = std::make_shared<ScriptedProvider>();
        provider->on_discover = [](const core::CancellationToken&) -> core::Result<sync::DiscoveryResult> {
            return sync::DiscoveryResult::make("files");
        };
        provider->on_next_state = [&] { coordinator->cancel(IntegrationKind::Files); };
        coordinator->register_provider(provider);
        auto tracker = coordinator->tracker_for(IntegrationKind::Files);
        auto run = coordinator->coordinator_run(IntegrationKind::Files);
        ASSERT_TRUE(run) << run.error().message();
        EXPECT_EQ(tracker->phase(), pipeline::PipelinePhase::Completed);
        EXPECT_TRUE(sync::SyncState::load(*pool_, IntegrationKind::Files).value());
    }
    {
        SCOPED_TRACE("embedding of the last item");
        run_reset();
        write("a.txt", "Un documento cuyo fragmento se responde justo cuando llega el cierre.");
        auto coordinator = this->coordinator({.embedding_workers = 1});
        // Cancels and then lets the batch succeed, so the stop is already set when the answer for
        // the only file comes back. The run must still store and count it.
        generator_->before_batch = [&](int, const core::CancellationToken&) -> core::Result<void> {
            coordinator->cancel(IntegrationKind::Files);
            return {};
        };
        auto tracker = coordinator->tracker_for(IntegrationKind::Files);
        auto run = coordinator->coordinator_run(IntegrationKind::Files);
        // The hook holds a reference to the coordinator of this block, while the generator belongs
        // to the fixture and lives on. Left in place, it would refer to a destroyed object.
        generator_->before_batch = nullptr;
        ASSERT_TRUE(run) << run.error().message();
        EXPECT_EQ(run->items_embedded, 1u);
        EXPECT_EQ(tracker->phase(), pipeline::PipelinePhase::Completed);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 1);
    }
}

TEST_F(Coordinator, TransientEmbeddingFailuresAreRetriedAndPermanentOnesMarked) {
    write("a.txt", "Un documento que falla dos veces antes de salir bien.");
    // Calls are numbered from 1, so the first two time out and the third succeeds, which gives the
    // 3 calls checked below. The short retry_unit keeps the waits between them small.
    generator_->before_batch = [](int call, const core::CancellationToken&) -> core::Result<void> {
        if (call <= 2) return core::fail(store::EmbeddingError::Timeout, "Timeout: a.txt");
        return {};
    };
    auto coordinator = this->coordinator({.retry_unit = std::chrono::milliseconds(1)});
    auto run = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->items_embedded, 1u);
    EXPECT_EQ(generator_->calls.load(), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 1);

    write("b.txt", "Otro documento que el modelo no acepta.");
    const auto b = folder() / "b.txt";
    queue_->queue_created(folder(), b);
    generator_->before_batch = [](int, const core::CancellationToken&) -> core::Result<void> {
        return core::fail(store::EmbeddingError::Model, "Model error: bad input");
    };
    // The generator keeps counting over both runs. It stands at 3 here, so one try for b.txt
    // without a retry makes 4.
    const int before = generator_->calls.load();
    auto failed = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(failed) << failed.error().message();  // a failed job does not fail the run
    EXPECT_EQ(failed->items_embedded, 0u);
    EXPECT_EQ(generator_->calls.load(), before + 1);  // not retried
    // The one marked file is b.txt. The two timeouts of a.txt leave no error behind once its third
    // call succeeded.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE embedding_error IS NOT NULL"), 1);
}

// With embeddings switched off the files are stored and found by keyword, and no run counts them as indexed: the
// pending items would otherwise be counted again by every run that finds nothing changed.
TEST_F(Coordinator, WithoutEmbeddingsNoRunCountsThePendingItemsAsIndexed) {
    write("a.txt", "Primer documento sobre presupuestos.");
    write("b.txt", "Segundo documento.");
    auto coordinator = this->coordinator({.embeddings_enabled = false});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Asks for the whole folder in both passes, so the second run looks at the same two files
        // again and has the chance to count them wrongly.
        queue_->request_full_walk_of_all();
        auto result = coordinator->coordinator_run(IntegrationKind::Files);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->items_synced, run == 0 ? 2u : 0u);
        EXPECT_EQ(result->items_indexed, 0u);
        EXPECT_EQ(result->items_embedded, 0u);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'presupuestos'"), 1);
}

TEST_F(Coordinator, OneRunEmbedsEveryPendingItemInRoundsOfThePendingLimit) {
    for (int i = 0; i < 7; ++i) write("d" + std::to_string(i) + ".txt", "Documento número " + std::to_string(i) + ".");
    // Seven files with a limit of 3 take rounds of 3, 3 and 1. The totals below are summed over
    // the rounds; a run that stopped after the first would report 3.
    auto coordinator = this->coordinator({.pending_limit = 3});
    auto run = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->items_indexed, 7u);
    EXPECT_EQ(run->items_embedded, 7u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 7);

    // Items that cannot be embedded end the rounds instead of repeating them.
    for (int i = 0; i < 4; ++i) write("e" + std::to_string(i) + ".txt", "Otro documento " + std::to_string(i) + ".");
    generator_->before_batch = [](int, const core::CancellationToken&) -> core::Result<void> {
        return core::fail(store::EmbeddingError::Timeout, "Timeout");
    };
    queue_ = std::make_shared<sync::PendingChangeQueue>();  // a new process walks the folder again
    auto again = this->coordinator({.pending_limit = 3, .retry_unit = std::chrono::milliseconds(1)});
    auto stuck = again->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(stuck) << stuck.error().message();
    EXPECT_EQ(stuck->items_embedded, 0u);
    // Four files are pending and the first round takes 3 of them. None gets embedded, so no second
    // round starts and the fourth is not counted: items_indexed is 3 and items_embedded 0.
    EXPECT_EQ(stuck->items_indexed, 3u);
}

TEST_F(Coordinator, ItemsShareModelCallsAndEachKeepsItsOwnChunks) {
    // Different chunk counts per file; every sentence names its file, so a chunk shows where it came from.
    const std::vector<std::pair<std::string, int>> files = {{"alfa", 1}, {"beta", 40}, {"gama", 3}, {"roto", 12}, {"delta", 90}};
    for (const auto& [name, sentences] : files) {
        std::string text;
        for (int i = 0; i < sentences; ++i) text += "El archivo " + name + " dice la frase " + std::to_string(i) + ". ";
        write(name + ".txt", text);
    }
    {
        // One file's rows cannot be written: the others must not lose theirs.
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        // The trigger refuses the chunk rows and not the row in files, so roto.txt is synced
        // normally and fails when its embeddings are stored.
        ASSERT_TRUE((*connection)->execute("CREATE TRIGGER refuse_roto BEFORE INSERT ON unified_embeddings "
                                           "WHEN NEW.content_id LIKE '%roto.txt' BEGIN SELECT RAISE(ABORT, 'disk refused'); END"));
    }
    // A single worker makes the number of model calls predictable; with two, the items could be
    // split over more calls.
    auto coordinator = this->coordinator({.embedding_workers = 1, .retry_unit = std::chrono::milliseconds(1)});
    auto run = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->items_embedded, files.size() - 1);
    // One shared call for all five, then the refused file alone for its three further attempts.
    EXPECT_EQ(generator_->calls.load(), 4);
    for (const auto& [name, sentences] : files) {
        // The slash ties the pattern to the whole file name, so a longer name with the same ending
        // would not match.
        const std::string own = "content_id LIKE '%/" + name + ".txt'";
        const auto chunks = scalar("SELECT COUNT(*) FROM unified_embeddings WHERE " + own);
        if (name == "roto") {
            EXPECT_EQ(chunks, 0);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1 AND path LIKE '%roto.txt'"), 0);
            continue;
        }
        EXPECT_GE(chunks, 1) << name;
        // Compares the chunks that mention their own file with all chunks of that file. Equal
        // counts mean that no text from another file of the shared call was stored under this one.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE " + own + " AND instr(chunk_text, '" + name + "') > 0"),
                  chunks)
            << name;
    }
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id LIKE '%delta.txt'"),
              scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id LIKE '%gama.txt'"));
    // Text rows and vector rows have to match one to one, so the refused file must not leave
    // vectors without their chunks.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings"), scalar(chunk_count));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), std::int64_t(files.size() - 1));
}

// Holds the first two calls that carry chunks of the long document until both are in flight (at most 20 s), and
// may fail the first of them.
class OverlapGenerator final : public embeddings::EmbeddingGenerator {
public:
    explicit OverlapGenerator(bool fail_first) : fail_first_(fail_first) {}
    // May be entered by two workers at once, so the call counter is read and changed under the
    // mutex. Building the vectors uses local data alone and is done after the lock is released.
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                     const core::CancellationToken&) override {
        // The long document has this word in its sentences and the short one does not. A call that
        // mixes chunks of both counts as one for the long document.
        const bool long_document = std::any_of(chunks.begin(), chunks.end(), [](const auto& c) {
            return c.text.find("largo") != std::string::npos;
        });
        if (long_document) {
            std::unique_lock lock(mutex_);
            const int mine = ++long_calls_;
            if (mine <= 2) {
                arrived_.notify_all();
                // Waiting releases the mutex, without which the second call could not get in to
                // raise the counter. The predicate covers a wakeup without cause and a second call
                // that came before the wait began.
                if (arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return long_calls_ >= 2; })) overlapped = true;
            }
            // Fails after the wait and not before it, so when another piece arrives in time, the
            // failure comes while that piece is already under way.
            if (mine == 1 && fail_first_) return core::fail(store::EmbeddingError::Timeout, "Timeout: largo.txt");
        }
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            embeddings::Vector v(384, 0.0F);
            // Each vector has a single 1 at a place taken from the chunk index, so it has length 1
            // and neighbouring chunks differ. Chunk 2 sets place 2, and chunk 386 sets it again.
            v[c.chunk_index % 384] = 1.0F;
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, v});
        }
        return out;
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return embeddings::Vector(384, 1.0F / 384); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view text) override { return embed(text); }
    // Has to equal the length of the vectors made in embed_batch() and embed().
    std::uint64_t dimension() const override { return 384; }

    // Atomic because the test reads it without taking the mutex under which the calls write it.
    std::atomic<bool> overlapped{false};

private:
    const bool fail_first_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int long_calls_ = 0;
};

TEST_F(Coordinator, ALongDocumentIsEmbeddedByBothWorkersAndStoredWhole) {
    std::string text;
    // 300 sentences make the document long enough to be cut into pieces for more than one model
    // call, which gives both workers a share.
    for (int i = 0; i < 300; ++i) text += "El documento largo dice la frase " + std::to_string(i) + ". ";
    write("largo.txt", text);
    write("corto.txt", "Un documento corto.");
    const std::string own = "FROM unified_embeddings WHERE content_id LIKE '%largo.txt'";
    // A failed piece fails its call: the document then goes again alone and is still stored whole.
    for (const bool fail_first : {false, true}) {
        SCOPED_TRACE(fail_first ? "first piece fails" : "no failure");
        run_reset();
        auto generator = std::make_shared<OverlapGenerator>(fail_first);
        // Set before the coordinator is made, and also kept in a local variable so that overlapped
        // can be read after the run.
        embedder_ = generator;
        auto run = this->coordinator({.embedding_workers = 2, .retry_unit = std::chrono::milliseconds(1)})
                       ->coordinator_run(IntegrationKind::Files);
        ASSERT_TRUE(run) << run.error().message();
        EXPECT_EQ(run->items_embedded, 2u);
        EXPECT_TRUE(generator->overlapped) << "the long document's chunks were embedded by one worker alone";
        const auto chunks = scalar("SELECT COUNT(*) " + own);
        // Guards the test itself: with too few chunks the document would not be split, and the
        // checks on its pieces would say little.
        ASSERT_GT(chunks, std::int64_t(embeddings::chunks_per_model_call / 2));
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT chunk_index) " + own), chunks);
        // Together with the distinct count this shows indexes from 0 up without a gap. Indexes 0,
        // 1, 3 would give 3 rows but a maximum plus one of 4, and 0, 1, 1 would give 3 rows but 2
        // distinct values.
        EXPECT_EQ(scalar("SELECT MAX(chunk_index) + 1 " + own), chunks);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 2);
    }
}

TEST(ProgressEvent, TenKeysAndASafePercentage) {
    pipeline::ProgressSnapshot snapshot;
    snapshot.phase = pipeline::PipelinePhase::Indexing;
    snapshot.message = "Indexing items";
    // Compares the whole text, so the order of the keys and the form 0.0 are fixed too. The total
    // is still 0 here, and the percentage must come out as 0 instead of a division by zero. The
    // phase appears under two keys with different names for it.
    EXPECT_EQ(core::json::write_record(pipeline::progress_event("files", snapshot)),
              R"({"integration":"files","phase":"storage","pipelinePhase":"indexing","resource":"","resource_id":"",)"
              R"("current":0,"total":0,"percentage":0.0,"message":"Indexing items","cancellable":true})");
    snapshot.current = 3;
    snapshot.total = 4;
    // 3 of 4 gives 75, so the value runs from 0 to 100 and is not a fraction.
    EXPECT_EQ(pipeline::progress_event("files", snapshot)["percentage"].get<double>(), 75.0);
}

}  // namespace

namespace {

TEST(ProgressTrackerParts, APartCountedFromZeroShowsAfterThePartsBeforeAgainstTheWholeList) {
    lumora::pipeline::ProgressTracker tracker;
    tracker.start();
    tracker.set_total(10);
    // Four of the ten items were done by earlier parts. Until the part ends, counts from zero are
    // shifted by 4 and shown against 10.
    tracker.begin_part(4, 10);
    // The provider counts its batch of 4 from zero.
    tracker.set_total(4);
    // 4 from before plus 3 in this part show as 7, and the total stays 10 although the part itself
    // announced 4.
    tracker.set_processed(3);
    auto seen = tracker.snapshot();
    EXPECT_EQ(seen.current, 7u);
    EXPECT_EQ(seen.total, 10u);
    // Ending the parts must not make the display jump: 7 of 10 stays as it was, instead of falling
    // back to the 3 of 4 counted inside the part.
    tracker.end_parts();
    seen = tracker.snapshot();
    EXPECT_EQ(seen.current, 7u);
    EXPECT_EQ(seen.total, 10u);
    // A new phase counts on its own again.
    tracker.begin_part(8, 10);
    // The change of phase drops the part begun just before, so its 8 finished items are not added:
    // the new phase shows 0 of 2, not 8 of 10.
    tracker.set_phase(lumora::pipeline::PipelinePhase::Indexing);
    tracker.set_total(2);
    EXPECT_EQ(tracker.snapshot().current, 0u);
    EXPECT_EQ(tracker.snapshot().total, 2u);
}

}  // namespace
