// The Microsoft 365 providers over real parts: a database with the full schema in a temporary folder, the e-mail
// and Teams stores, an embedding processor whose generator gives every chunk a fixed unit vector, and a scripted
// tenant on the loopback Graph peer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/embedding_processor.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/db_pool.h"
#include "support/graph_peer.h"
#include "support/m365_peer.h"
#include "support/temp_dir.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/teams_provider.h"

namespace m365_test {

class ByteTokenizer final : public lumora::embeddings::ChunkTokenizer {
public:
    std::vector<lumora::embeddings::TokenId> encode_ordinary(std::string_view text) const override;
    std::vector<lumora::embeddings::TokenId> encode_with_special(std::string_view text) const override;
    std::optional<std::string> decode(std::span<const lumora::embeddings::TokenId> tokens) const override;
};

class FixedGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>& chunks, const core::CancellationToken& token) override;
    core::Result<lumora::embeddings::Vector> embed(std::string_view) override;
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view) override;
    std::uint64_t dimension() const override { return 384; }
    std::atomic<int> calls{0};
    // Run at the start of every batch when set (before a run starts), to hold a run inside its embedding step.
    std::function<void()> before_batch;
};

// Holds the first caller of `arrive` until the test releases it; every wait has a ceiling.
struct Barrier {
    std::promise<void> reached_promise;
    std::shared_future<void> reached = reached_promise.get_future().share();
    std::promise<void> release_promise;
    std::shared_future<void> released = release_promise.get_future().share();
    std::atomic<bool> armed{true};

    void arrive() {
        if (!armed.exchange(false)) return;
        reached_promise.set_value();
        released.wait_for(std::chrono::seconds(30));
    }
    bool wait_reached() { return reached.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void release() { release_promise.set_value(); }
};

class M365Test : public ::testing::Test {
protected:
    void SetUp() override;
    lumora::graph::GraphClientOptions graph_options() const;
    std::shared_ptr<lumora::sync::EmailProvider> email_provider(lumora::config::EmailSyncConfig config = mail_config());
    std::shared_ptr<lumora::sync::TeamsProvider> teams_provider(lumora::config::TeamsSyncConfig config = {},
                                                                lumora::sync::TeamsListingBounds bounds = {},
                                                                lumora::sync::RunOwner owner = {},
                                                                std::size_t max_listing_pages = 1000);
    std::shared_ptr<lumora::pipeline::PipelineCoordinator> coordinator(lumora::pipeline::PipelineSettings settings = {});
    std::int64_t scalar(std::string_view sql);
    // The text in column `v` of the one row `sql` selects; empty when there is none or it is null.
    std::string text(std::string_view sql);
    // The index agrees with its rows: every row marked embedded has chunks and every chunk a row, per Microsoft 365
    // table. Empty when so, else one line per table that disagrees.
    std::string index_faults();
    void run(std::string_view sql);
    // A mail of the Inbox received `days_ago` days before now.
    testing_support::ScriptedMail mail(std::string id, int days_ago, std::string folder = "inbox-id");

    static lumora::config::EmailSyncConfig mail_config() {
        lumora::config::EmailSyncConfig config;
        config.history_days = 30;
        return config;
    }

    testing_support::TempDir dir_{"lumora-m365"};
    std::shared_ptr<lumora::store::DbPool> pool_;
    std::shared_ptr<lumora::store::StorageRegistry> registry_;
    std::shared_ptr<core::BlockingPool> blocking_ = std::make_shared<core::BlockingPool>(4);
    core::TaskPool tasks_{16};
    std::shared_ptr<FixedGenerator> generator_ = std::make_shared<FixedGenerator>();
    testing_support::GraphPeer peer_;
    testing_support::M365Peer tenant_{peer_};
};

// A time `days_ago` days before now in RFC 3339 with Z.
std::string days_ago_text(int days_ago, int seconds = 0);

}  // namespace m365_test
