// The mail index commands through the IPC core as the page calls them, over a real database in a temporary
// folder and the pipeline's embedding processor. Windows are counted in bytes (one token per byte) and the model is
// a table of rules: a text holding a rule's key gets that rule's vector (documents and queries alike), others the
// first axis; a text holding "FALLA" cannot be embedded.
#pragma once

#include <atomic>
#include <fmt/format.h>

#include <functional>
#include <mutex>

#include "commands/commands_fixture.h"
#include "core/concurrency/blocking_pool.h"
#include "embeddings/smart_chunker.h"
#include "pipeline/pipeline_host.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "tasks/task_manager.h"

namespace mail_index_test {

using namespace lumora;

// Stands in for the model with fixed answers, so tests can predict scores and failures. `rules_`
// is guarded by the mutex and `refuse_all` is atomic, so both may change while a command runs;
// `on_embed` has no guard and should be set between commands.
class RuleGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                      const core::CancellationToken&) override {
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            // Called once per chunk, before its vector is made and without the mutex held, so the
            // hook may run SQL, cancel tasks or add rules.
            if (on_embed) on_embed();
            auto vector = vector_for(c.text);
            // The first refused text fails the whole call, and the vectors already made for the
            // batch are dropped with `out`.
            if (!vector) return core::fail(vector.error());
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, *vector});
        }
        return out;
    }
    // Queries take the same rules as documents but never fire `on_embed`, so a hook sees only
    // indexing.
    core::Result<embeddings::Vector> embed(std::string_view text) override { return vector_for(text); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view text) override { return vector_for(text); }
    std::uint64_t dimension() const override { return 384; }

    // A unit vector at 1 on `axis` and `cosine` with axis 0 (so its score against the first axis is `cosine`).
    static embeddings::Vector leaning(std::size_t axis, float cosine) {
        embeddings::Vector v(384, 0.0F);
        v[0] = cosine;
        // Fills up the length to 1: a cosine of 0.6 gives 0.8 here, as 0.36 + 0.64 = 1. `axis`
        // must be from 1 to 383, because 0 would overwrite the cosine, and `cosine` from -1 to 1,
        // because the root of a negative number is not a number.
        v[axis] = std::sqrt(1.0F - cosine * cosine);
        return v;
    }
    void rule(std::string key, embeddings::Vector vector) {
        std::lock_guard lock(mutex_);
        rules_.emplace_back(std::move(key), std::move(vector));
    }
    std::function<void()> on_embed;
    std::atomic<bool> refuse_all = false;  // the model down: every text refused

private:
    core::Result<embeddings::Vector> vector_for(std::string_view text) {
        // Refusal comes before the rules, so a text holding both a rule's key and "FALLA" is still
        // refused.
        if (refuse_all || text.find("FALLA") != std::string_view::npos) return core::fail("model refused the text");
        std::lock_guard lock(mutex_);
        // Rules are tried in the order they were added and the first match wins, so a more
        // specific key must be added before a broader one. The match is by exact bytes, case
        // included.
        for (const auto& [key, vector] : rules_) {
            if (text.find(key) != std::string_view::npos) return vector;
        }
        return testing_support::unit_vector(0);
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, embeddings::Vector>> rules_;
};

// Wires a real pipeline host into the command context of the base fixture. Tests go through the
// commands, then check the tables with the helpers below.
class MailIndexFixture : public commands_test::CommandsFixture {
protected:
    // Uses EXPECT throughout, since the ASSERT macros return from the enclosing function and
    // cannot be used in a constructor.
    MailIndexFixture() {
        auto opened = store::DbPool::open(store::DbPoolOptions{.database_file = dir / "lumora.db"});
        EXPECT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        EXPECT_TRUE(store::initialize_schema(*db));
        EXPECT_TRUE(store::ensure_pipeline_schema(*db));
        embeddings::EmbeddingConfig embedding;
        embedding.timeout_ms = 0;
        // One registry is shared by the processor, the coordinator and the host.
        auto registry = std::make_shared<store::StorageRegistry>();
        auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
            registry, db,
            std::make_shared<const embeddings::SmartChunker>(std::make_shared<testing_support::ByteChunkTokenizer>()),
            generator, blocking, embedding);
        pipeline::PipelineHostParts parts;
        parts.coordinator = std::make_shared<pipeline::PipelineCoordinator>(db, registry, processor, &pool,
                                                                            pipeline::PipelineSettings{}, db);
        parts.storage = registry;
        parts.processor = processor;
        parts.pool = db;
        // Runs at each call and copies the config while the lock is held, so a change made by a
        // test is seen by the next read. It captures `this`, so it must not be called once the
        // fixture is gone.
        parts.read_config = [this] {
            auto guard = config_lock.acquire(core::CancellationToken::never());
            return config;
        };
        parts.task_pool = &pool;
        host = std::make_shared<pipeline::PipelineHost>(std::move(parts));
        // A plain pointer, like the one to the task manager below: the fixture owns both objects,
        // and the context only borrows them.
        context.db = db.get();
        context.pipeline = host;
        context.tasks = &task_manager;
        // One folder with its switch on and one with it off, the pair that the bulk-run tests rely
        // on.
        run("INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('inbox', 'Bandeja de entrada', 1), "
            "('archive', 'Archivo', 0)");
    }
    // Stops the host while the members and the base fixture that its parts point to still exist;
    // they are destroyed only after this body.
    ~MailIndexFixture() override { host->stop(); }

    // A failing ASSERT here leaves only this helper; the test that called it goes on.
    void run(std::string_view sql) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    std::int64_t count(std::string_view sql) {
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        auto n = (*connection)->fetch_int(sql);
        EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error().message());
        // No COUNT can give -1, so a failed query cannot pass for an expected number, not even 0.
        return n ? *n : -1;
    }
    // A mirrored e-mail; the body NULL when absent. Returns its row id.
    std::int64_t add_email(const std::string& message_id, const std::optional<std::string>& body,
                           const std::optional<std::string>& folder = "inbox", bool include_in_rag = true,
                           const std::string& subject = "Asunto", const std::string& received = "2024-03-01T10:00:00Z") {
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        // The embedding marks are not listed and take the schema's defaults, which leave a new
        // mail due. An absent body or folder is bound as NULL, which differs from an empty string.
        auto done = (*connection)->execute(
            "INSERT INTO emails (message_id, subject, from_name, from_email, body_content, received_datetime, "
            "folder_id, include_in_rag, web_link) VALUES (?, ?, 'Ana', 'ana@contoso.com', ?, ?, ?, ?, ?)",
            {message_id, subject, body, received, folder, include_in_rag ? 1 : 0,
             "https://outlook.office.com/mail/" + message_id});
        EXPECT_TRUE(done) << done.error().message();
        return done ? done->last_insert_rowid : -1;
    }
    std::int64_t chunks_of(const std::string& message_id) {
        // The id is put into the SQL text as it is, so it must not hold a single quote.
        return count(fmt::format(
            "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email' AND content_id = '{}'", message_id));
    }
    // The three tables agree: one vector row and one keyword row (row id = chunk id) per mail chunk.
    void expect_rows_consistent() {
        // Each table is counted twice, once through the chunks and once by source alone. The first
        // count finds missing rows, the second finds extra ones: a vector row whose chunk is gone
        // does not show in the first but raises the second above `chunks`.
        const auto chunks = count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'");
        EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM "
                        "unified_embeddings WHERE source_type = 'Email')"),
                  chunks);
        EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings WHERE source_type = 'Email'"), chunks);
        EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings u ON f.rowid = u.id AND "
                        "f.content_id = u.content_id WHERE f.source_type = 'Email'"),
                  chunks);
        // Catches what the join above skips, such as a second keyword row for a chunk under
        // another row id.
        EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email'"), chunks);
    }

    // Declared first and so destroyed last among these members, after the pool that has its
    // database file in this folder.
    testing_support::TempDir dir;
    std::shared_ptr<store::DbPool> db;
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    std::shared_ptr<RuleGenerator> generator = std::make_shared<RuleGenerator>();
    std::shared_ptr<pipeline::PipelineHost> host;
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    // Must stay below `sink`, which its initializer reads: members are initialized in the order of
    // declaration.
    tasks::TaskManager task_manager{sink};
};

}  // namespace mail_index_test
