// An item rewritten by another writer while its embedding call is held, for every source's back-end and for jobs
// from both origins (the store step and the pending rows): the round stores no chunk and leaves the row pending, and
// the next round embeds and marks the new text. An item left alone is marked with its chunks as before.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "byte_tokenizer.h"
#include "embeddings/embedding_processor.h"
#include "index_fixture.h"
#include "store/email_storage.h"
#include "store/fake_sync_item.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "store/onenote_storage.h"
#include "store/teams_storage.h"

namespace {

using namespace lumora::embeddings;
using namespace lumora::store;
using core::Json;
using store_test::FakeItem;

// Word vectors; while `hold` is set, the next call waits until the test lets it through.
class HeldGenerator final : public EmbeddingGenerator {
public:
    // Signals that the call has arrived, then waits for release(). The wait gives up the mutex, so
    // the test thread can take it. After 30 seconds the call goes on regardless, so a test that
    // stopped before release() does not hang when its future is destroyed, which waits for the
    // task. The embedding itself runs outside the lock.
    core::Result<std::vector<EmbeddedChunk>> embed_batch(const std::vector<TextChunk>& chunks,
                                                         const core::CancellationToken& token) override {
        {
            std::unique_lock lock(mutex_);
            if (hold_) {
                entered_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_; });
            }
        }
        return words_.embed_batch(chunks, token);
    }
    // The single-text calls ignore the hold; only a batch can be stopped.
    core::Result<Vector> embed(std::string_view text) override { return words_.embed(text); }
    core::Result<Vector> embed_cancellable(std::string_view text) override { return words_.embed(text); }
    std::uint64_t dimension() const override { return 384; }

    // Must be called before the round starts: it also clears entered_, and doing that after the
    // batch arrived would erase the signal and leave wait_entered() to time out.
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
        entered_ = false;
    }
    // Returns false if no batch arrives in 30 seconds. entered_ stays set once raised, so it does
    // not matter whether the batch or this call comes first.
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

private:
    embeddings_test::WordGenerator words_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool entered_ = false;
};

// What the tests need to know about one back-end. The key inside `item` is fixed for each source,
// so building it again with other words and storing it as an update rewrites the same row instead
// of adding one.
struct Source {
    // Used as the source_type value in the chunk query and as part of the test name, so it must
    // match the stored value and hold only letters, digits and underscores.
    const char* name;
    std::function<std::shared_ptr<StorageBackend>(std::shared_ptr<DbPool>)> backend;
    // The item as its provider hands it, with `words` as its body.
    std::function<FakeItem(const std::string& words)> item;
    std::vector<std::string> containers = {};  // rows the item's row refers to
    // Email is the entry that turns this off; the row id test then expects the new item to get a
    // different id.
    bool reuses_row_ids = true;                 // the table gives a freed highest row id to the next row
};

// Built once, on the first call, and handed out by reference. Test parameters are positions in
// this list, so its length must agree with the range at the end of the file.
const std::vector<Source>& sources() {
    static const std::vector<Source> all = {
        {"LocalFile", [](auto pool) { return std::make_shared<FilesStorage>(pool); },
         [](const std::string& words) {
             // The hash is the words themselves, so new words change it and the same words leave
             // it as it was.
             return FakeItem("/docs/informe.txt",
                             {{"name", "informe.txt"}, {"folder", "/docs"}, {"text_excerpt", words}, {"hash", words}},
                             words);
         }},
        {"OneDriveFile", [](auto pool) { return std::make_shared<OneDriveStorage>(pool); },
         [](const std::string& words) {
             // The words are put both in the row's own column and at the end of the text to embed,
             // behind the heading lines, so a search for a word in the chunks finds them whatever
             // the heading says.
             return FakeItem("d1",
                             {{"name", "informe.docx"}, {"remote_path", "/Documentos"},
                              {"modified_at", "2024-05-01T10:00:00+00:00"}, {"text_excerpt", words}},
                             "Archivo: informe.docx\n\nUbicacion: OneDrive/Documentos\n\n" + words);
         }},
        {"Email", [](auto pool) { return std::make_shared<EmailStorage>(pool); },
         [](const std::string& words) {
             return FakeItem("m1", {{"subject", "Reunión"},
                                    {"from_name", "Ana"},
                                    {"body_content", words},
                                    {"received_datetime", "2024-05-01T10:00:00+00:00"}},
                             "Asunto: Reunión\n\n" + words);
         },
         {},
         false},
        {"TeamsMessage", [](auto pool) { return std::make_shared<TeamsMessageStorage>(pool); },
         [](const std::string& words) {
             return FakeItem("t1",
                             {{"source_type", "chat"},
                              {"source_id", "chat-1"},
                              {"from_user_name", "Ana"},
                              {"body_content", words},
                              {"created_date_time", "2024-05-01T10:00:00+00:00"}},
                             "From: Ana\n\n" + words);
         }},
        {"TeamsChat", [](auto pool) { return std::make_shared<TeamsChatStorage>(pool); },
         [](const std::string& words) {
             return FakeItem("c1", {{"chat_type", "group"}, {"topic", "Proyecto"}}, "Teams Chat: Proyecto\n\n" + words);
         }},
        {"OneNotePage", [](auto pool) { return std::make_shared<OneNoteStorage>(pool); },
         [](const std::string& words) {
             // The page names the notebook and section that the containers insert. The notebook
             // goes first because the section row refers to it.
             return FakeItem("p1", {{"notebook_id", "nb"},
                              {"section_id", "sec"},
                              {"title", "Plan"},
                              {"content", words},
                              {"created_date_time", "2024-05-01T10:00:00+00:00"},
                              {"last_modified_date_time", "2024-05-01T10:00:00+00:00"}},
                             "Titulo: Plan\n\n" + words);
         },
         {"INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES ('nb', "
          "'Trabajo', '', '')",
          "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, last_modified_date_time) "
          "VALUES ('sec', 'nb', 'Q1', '', '')"}},
    };
    return all;
}

// Where a job is taken from: the result of the upsert itself, or the back-end's list of rows still
// waiting for an embedding. Both must lead to the same outcome.
enum class Origin { StoreStep, PendingRows };

class RewrittenWhileEmbeddedTest : public ::testing::TestWithParam<std::tuple<std::size_t, Origin>> {
protected:
    // The containers go in after the schema that creates their tables. The back-end is shared with
    // the registry, so the processor, which gets the registry with each job, works on the same
    // object that the test writes through.
    void SetUp() override {
        ASSERT_TRUE(pool);
        ASSERT_TRUE(ensure_pipeline_schema(*pool));
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        for (const auto& sql : source().containers) ASSERT_TRUE((*connection)->execute(sql)) << sql;
        backend = source().backend(pool);
        registry.register_storage_backend(backend);
    }
    const Source& source() const { return sources()[std::get<0>(GetParam())]; }

    // The item stored with `words`, and the job the run would take for it.
    EmbeddingJob store(const std::string& words, bool update) {
        // Throws instead of asserting, because ASSERT cannot be used in a function that returns a
        // value; GoogleTest reports the exception as a failure.
        auto item = source().item(words);
        if (update) item.update();
        auto stored = backend->upsert(item);
        if (!stored) throw std::runtime_error(stored.error().chain());
        if (std::get<1>(GetParam()) == Origin::StoreStep) return embedding_job_from(*stored);
        auto pending = backend->pending_embeddings(10);
        // Exactly one row must be waiting. When the test rewrites the item during a held round,
        // this also proves that the rewritten row is still pending.
        if (!pending || pending->size() != 1) throw std::runtime_error("the item is not pending");
        return pending->front();
    }
    std::vector<EmbeddingJob> pending() { return backend->pending_embeddings(10).value(); }
    // How many of the item's chunks hold `word`, and how many it has in all.
    std::int64_t chunks(const std::string& word = "") {
        // With no word the pattern is '%%', which matches any chunk text and so counts them all.
        // The word goes into the SQL unescaped, so it has to be a plain word without quotes or
        // wildcards.
        return embeddings_test::scalar(
            *pool, fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = '{}' AND chunk_text LIKE '%{}%'",
                               source().name, word));
    }

    // The order matters here: pool needs dir, and processor needs pool and generator. They are
    // destroyed in reverse, the processor before the database it writes to.
    testing_support::TempDir dir;
    std::shared_ptr<DbPool> pool = embeddings_test::open_index(dir);
    std::shared_ptr<HeldGenerator> generator = std::make_shared<HeldGenerator>();
    EmbeddingProcessor processor{nullptr,
                                 pool,
                                 std::make_shared<SmartChunker>(std::make_shared<embeddings_test::ByteTokenizer>()),
                                 generator,
                                 std::make_shared<core::BlockingPool>(2),
                                 EmbeddingConfig{}};
    std::shared_ptr<StorageBackend> backend;
    StorageRegistry registry;
};

TEST_P(RewrittenWhileEmbeddedTest, TheOldTextIsNeitherStoredNorMarkedAndTheNextRoundEmbedsTheNewOne) {
    const auto job = store("informe antiguo alfa", false);
    generator->hold();
    // The round runs on its own thread because it will block inside the generator. The job was
    // taken earlier and still carries the old text.
    auto round = std::async(std::launch::async, [&] { return processor.process_embedding_job(job, {}, &registry); });
    ASSERT_TRUE(generator->wait_entered());
    // Placed between wait_entered() and release(), so the rewrite lands while the old text is
    // being embedded. Without the wait it could come before the round has begun, and after the
    // release the round might already be finished.
    store("informe nuevo beta", true);
    generator->release();

    const auto held = round.get();
    ASSERT_TRUE(held) << held.error().chain();
    // Being overtaken is a normal outcome, not an error: the result holds a value, and the flag
    // tells that nothing was stored.
    EXPECT_TRUE(held->superseded);
    EXPECT_EQ(chunks(), 0);
    const auto left = pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front().text.find("beta"), std::string::npos);

    // The generator is no longer held, so this round can run on the test's own thread. Its job
    // comes from the pending row for both origins, which is how the new text gets picked up.
    const auto next = processor.process_embedding_job(left.front(), {}, &registry);
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_FALSE(next->superseded);
    EXPECT_GT(chunks("beta"), 0);
    EXPECT_EQ(chunks("alfa"), 0);
    EXPECT_TRUE(pending().empty());
}

TEST_P(RewrittenWhileEmbeddedTest, AnItemLeftAloneIsMarkedWithItsChunks) {
    const auto job = store("informe antiguo alfa", false);
    // The same text stored again meanwhile is no change.
    generator->hold();
    auto round = std::async(std::launch::async, [&] { return processor.process_embedding_job(job, {}, &registry); });
    ASSERT_TRUE(generator->wait_entered());
    auto again = source().item("informe antiguo alfa");
    // A write does take place during the hold, but with equal content. The round must compare what
    // is stored, not merely notice that somebody wrote; otherwise each repeated sync would throw a
    // finished embedding away.
    ASSERT_TRUE(backend->upsert(again.update()));
    generator->release();

    const auto done = round.get();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_FALSE(done->superseded);
    EXPECT_GT(chunks("alfa"), 0);
    EXPECT_TRUE(pending().empty());
}

TEST_P(RewrittenWhileEmbeddedTest, ARowRemovedWhileEmbeddedGetsNoChunks) {
    const auto job = store("informe antiguo alfa", false);
    generator->hold();
    auto round = std::async(std::launch::async, [&] { return processor.process_embedding_job(job, {}, &registry); });
    ASSERT_TRUE(generator->wait_entered());
    // Removes the row by its key while its text is with the generator. There is nothing left to
    // mark, so chunks stored now would belong to no item.
    ASSERT_TRUE(backend->remove(job.content_id));
    generator->release();

    const auto done = round.get();
    ASSERT_TRUE(done) << done.error().chain();
    // A missing row is reported the same way as a rewritten one, again without an error.
    EXPECT_TRUE(done->superseded);
    EXPECT_EQ(chunks(), 0);
}

// A removal frees its row id and the next item stored may take it, here with the same text: the removed item's job
// marks nothing and stores no chunk under the id, and the new item stays pending under its own key.
TEST_P(RewrittenWhileEmbeddedTest, AJobNeverMarksAnotherItemThatTookItsRowId) {
    const auto job = store("informe antiguo alfa", false);
    generator->hold();
    auto round = std::async(std::launch::async, [&] { return processor.process_embedding_job(job, {}, &registry); });
    ASSERT_TRUE(generator->wait_entered());
    ASSERT_TRUE(backend->remove(job.content_id));
    auto other = source().item("informe antiguo alfa");
    // Stored as a new item under another key, for example "m1-otro" after "m1". As the text is the
    // same, neither the text nor a reused row id can tell the two apart; only the key can.
    const auto taken = backend->upsert(other.keyed(job.content_id + "-otro"));
    // Released before the upsert is checked, so a failed check does not leave the round waiting
    // for its timeout.
    generator->release();
    ASSERT_TRUE(taken) << taken.error().chain();
    // Confirms that the clash really happens where it is expected. If the only row had id 1, a
    // table that reuses ids gives 1 again, and both sides are true; for Email the ids must differ,
    // and both are false.
    EXPECT_EQ(taken->local_id == job.local_id, source().reuses_row_ids) << taken->local_id;

    const auto done = round.get();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_TRUE(done->superseded);
    // Counts chunks for the whole source, so one stored under either key would show up.
    EXPECT_EQ(chunks(), 0);
    const auto left = pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().content_id, job.content_id + "-otro");
}

// Six sources times two origins make twelve runs of each test. The range's end is exclusive,
// giving positions 0 to 5; a source added to the list is not tested until the 6 is raised, and a
// shorter list would be read past its end.
INSTANTIATE_TEST_SUITE_P(EverySource, RewrittenWhileEmbeddedTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6),
                                            ::testing::Values(Origin::StoreStep, Origin::PendingRows)),
                         [](const auto& info) {
                             // Builds names such as LocalFile_FromTheStoreStep, so a failure tells
                             // which source and origin it concerns. The names must be unique,
                             // which the pair of source and origin ensures.
                             return std::string(sources()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == Origin::StoreStep ? "_FromTheStoreStep"
                                                                                  : "_FromThePendingRows");
                         });

}  // namespace
