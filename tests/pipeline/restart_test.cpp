#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "pipeline_fixture.h"

namespace {

using namespace lumora;
using sync::IntegrationKind;

// (content id, chunk index) of every stored chunk, with the count of each.
std::multiset<std::pair<std::string, std::int64_t>> chunk_keys(store::DbPool& pool) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection);
    auto rows = (*connection)->fetch_all("SELECT content_id, chunk_index FROM unified_embeddings");
    EXPECT_TRUE(rows);
    std::multiset<std::pair<std::string, std::int64_t>> keys;
    for (const auto& row : *rows) {
        keys.emplace(row.get<std::string>("content_id").value(), row.get<std::int64_t>("chunk_index").value());
    }
    return keys;
}

// The local-files provider, stopped at its `stop_at`-th conversion call the way a killed run stops: nothing of that
// batch or later is stored. Counts the entries it is asked to convert.
class StoppingProvider final : public sync::SyncProvider {
public:
    StoppingProvider(std::shared_ptr<const sync::SyncProvider> inner, int stop_at)
        : inner_(std::move(inner)), stop_at_(stop_at) {}

    sync::IntegrationKind sync_source() const override { return inner_->sync_source(); }
    bool is_file_source() const override { return inner_->is_file_source(); }
    core::Result<sync::DiscoveryResult> discover(const sync::SyncState& state,
                                                 const core::CancellationToken& cancel) const override {
        return inner_->discover(state, cancel);
    }
    core::Result<sync::SyncItems> process(std::span<const sync::DiscoveredItem> items,
                                          std::shared_ptr<sync::SyncProgress> progress,
                                          const core::CancellationToken& cancel) const override {
        if (++calls == stop_at_) return core::fail(sync::sync_provider_error("stopped"));
        entries += items.size();
        return inner_->process(items, std::move(progress), cancel);
    }
    sync::SyncState next_sync_state(const sync::SyncState& state, const sync::DiscoveryResult& discovery) const override {
        return inner_->next_sync_state(state, discovery);
    }
    std::string_view display_name() const override { return inner_->display_name(); }

    mutable std::atomic<int> calls{0};
    mutable std::atomic<std::size_t> entries{0};

private:
    std::shared_ptr<const sync::SyncProvider> inner_;
    int stop_at_;
};

class Restart : public pipeline_test::PipelineTest {
protected:
    void write_corpus() {
        for (int i = 0; i < 30; ++i) {
            std::string text = "Documento " + std::to_string(i) + ". ";
            for (int j = 0; j < 40; ++j) text += "Frase número " + std::to_string(j) + " del documento. ";
            write("d" + std::to_string(i) + ".txt", text);
        }
    }
    // A new process: a fresh pending-change queue, the same database.
    void restart() { queue_ = std::make_shared<sync::PendingChangeQueue>(); }
};

TEST_F(Restart, AnInterruptedRunIsCompletedByTheNextStartWithTheSameChunksAsACleanRun) {
    write_corpus();
    // The clean run, in a database of its own.
    auto clean = this->coordinator();
    ASSERT_TRUE(clean->coordinator_run(IntegrationKind::Files));
    const auto expected = chunk_keys(*pool_);
    ASSERT_FALSE(expected.empty());
    run_reset();

    // Interrupted while embedding (the second embedding call cancels the run; a call serves several documents).
    ASSERT_GT(expected.size(), 2 * embeddings::chunks_per_model_call);
    auto first = this->coordinator({.embedding_workers = 2});
    generator_->calls = 0;
    generator_->before_batch = [&](int call, const core::CancellationToken&) -> core::Result<void> {
        if (call == 2) first->cancel(IntegrationKind::Files);
        return {};
    };
    auto interrupted = first->coordinator_run(IntegrationKind::Files);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().message(), "Pipeline cancelled");
    EXPECT_LT(chunk_keys(*pool_).size(), expected.size());

    generator_->before_batch = nullptr;
    restart();
    auto completed = this->coordinator({.embedding_workers = 2})->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(completed) << completed.error().message();
    EXPECT_EQ(chunk_keys(*pool_), expected);
}

TEST_F(Restart, AnInterruptedSyncStepIsRedoneByTheNextStart) {
    write_corpus();
    auto first = this->coordinator();
    // Cancelled as soon as the run has claimed its integration, most often while the files are being read.
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done && !first->is_running(IntegrationKind::Files)) std::this_thread::yield();
        first->cancel(IntegrationKind::Files);
    });
    (void)first->coordinator_run(IntegrationKind::Files);
    done = true;
    canceller.join();
    // The cancel may land at any point of the run; whatever it interrupted, the next start completes the index.
    restart();
    auto completed = this->coordinator()->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(completed) << completed.error().message();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 30);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 30);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT content_id, chunk_index FROM unified_embeddings GROUP BY 1, 2 "
                     "HAVING COUNT(*) > 1)"),
              0);
}

TEST_F(Restart, ARunStoppedDuringTheSyncStepKeepsThePartsItStoredAndTheNextRunConvertsOnlyTheRest) {
    for (int i = 0; i < 10; ++i) write("p" + std::to_string(i) + ".txt", "Parte " + std::to_string(i) + " del informe.");
    const pipeline::PipelineSettings settings{.sync_part_size = 4};
    // Each run is stopped at its second batch, so each stores one batch more: 4, 8, then the last 2 with no stop.
    struct Step {
        std::size_t converted;
        std::int64_t stored;
    };
    for (const Step& step : {Step{4, 4}, Step{4, 8}, Step{2, 10}}) {
        restart();
        auto coordinator = this->coordinator(settings);
        auto provider = std::make_shared<StoppingProvider>(files_provider(), 2);
        coordinator->register_provider(provider);
        (void)coordinator->coordinator_run(IntegrationKind::Files);
        EXPECT_EQ(provider->entries, step.converted) << "the run that ends with " << step.stored << " files";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), step.stored);
    }
    // The index is complete and holds every file once, with its chunks once.
    restart();
    auto coordinator = this->coordinator(settings);
    auto provider = std::make_shared<StoppingProvider>(files_provider(), 0);
    coordinator->register_provider(provider);
    auto last = coordinator->coordinator_run(IntegrationKind::Files);
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_EQ(provider->entries, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 10);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT path) FROM files"), 10);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE has_embeddings = 1"), 10);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT content_id, chunk_index FROM unified_embeddings GROUP BY 1, 2 "
                     "HAVING COUNT(*) > 1)"),
              0);
}

}  // namespace
