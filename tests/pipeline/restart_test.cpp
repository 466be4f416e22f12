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

}  // namespace
