/*
 * Runs the files provider's processing step on real files in a temporary folder and checks the
 * items it builds, the progress it reports and how it ends. Each test writes its files through the
 * shared fixture, wraps their paths as discovered items, sets limits or parallelism on a new
 * provider and calls its process step with a progress object and a cancellation token. One test
 * carries the result on into the files store and back through discovery. The last one holds the
 * extraction workers busy, so its order of waiting, cancelling and releasing matters.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "core/concurrency/cancellation_token.h"
#include "store/files_storage.h"
#include "sync_fixture.h"

namespace {

using namespace lumora::sync;

class FilesProcessing : public sync_test::SyncTest {
protected:
    // Only the path's text goes in and the disk is not looked at, so a file that does not exist
    // can be wrapped as well.
    DiscoveredItem item(const std::filesystem::path& path) {
        return DiscoveredItem{std::nullopt, path.string(), folder().string(), folder().string(), std::nullopt,
                              ChangeKind::New};
    }
};

TEST_F(FilesProcessing, BuildsItemsThroughExtractionAndTheFilesStoreWritesThem) {
    const auto text = write("nota.txt", "\n\nHola mundo");
    const auto empty = write("vacio.txt", "");
    const auto missing = folder() / "borrado.txt";
    auto provider = this->provider();
    provider->parallelism = 1;
    auto progress = std::make_shared<SyncProgress>();
    const std::vector<DiscoveredItem> items{item(text), item(missing), item(empty)};
    auto built = provider->process(items, progress, core::CancellationToken());
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_EQ(built->size(), 2u);  // the missing file is left out
    EXPECT_EQ(progress->total(), 3u);
    // The missing file counts as processed too, so progress reaches its total of 3 although only
    // two items come back.
    EXPECT_EQ(progress->processed(), 3u);

    const auto& first = static_cast<const FileItem&>(*(*built)[0]);  // input order with one at a time
    EXPECT_EQ(first.key(), text.string());
    EXPECT_EQ(first.folder, folder().string());
    EXPECT_EQ(first.ext, "txt");
    EXPECT_EQ(first.mime, "text/plain");
    // Two newlines and the ten bytes of "Hola mundo": the size is that of the file, leading blank
    // lines included.
    EXPECT_EQ(first.size_bytes, 12u);
    ASSERT_TRUE(first.text_excerpt);
    EXPECT_NE(first.text_excerpt->find("Hola mundo"), std::string::npos);
    EXPECT_FALSE(first.excerpt_method.empty());
    EXPECT_TRUE(first.indexing_time_ms);
    const auto& second = static_cast<const FileItem&>(*(*built)[1]);
    EXPECT_EQ(second.excerpt_method, "empty-file");
    // An empty file has an excerpt that is the empty string, unlike a refused file, which has
    // none; neither gives text to embed.
    EXPECT_EQ(second.text_excerpt, "");
    EXPECT_EQ(second.embedding_text(), std::nullopt);

    lumora::store::FilesStorage storage(pool_);
    const auto stored = storage.store(*built);
    EXPECT_EQ(stored.created.size(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE folder = '" + folder().string() + "'"), 2);
    // Read back by discovery: nothing new, nothing changed.
    auto again = provider->discover(SyncState::fresh(IntegrationKind::Files), core::CancellationToken());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->new_items.empty());
    EXPECT_TRUE(again->updated_items.empty());
    EXPECT_EQ(again->unchanged_count, 2u);
}

TEST_F(FilesProcessing, AFileOverItsFolderLimitIsRecordedUnreadWithTheReason) {
    std::string words;
    while (words.size() < 1572864) words += "informe de ventas ";
    // The loop adds 18 bytes at a time and overshoots, so the cut makes the size exactly 1.5 *
    // 1024 * 1024 bytes, the "1.50 MB" in the expected messages.
    const auto big = write("grande.txt", words.substr(0, 1572864));
    // A folder limit that is set decides alone: the file is refused with 50 globally and 1 for the
    // folder, but read with 1 and 2. Zero means no limit in either place.
    const struct {
        std::uint32_t global_mb;
        std::optional<std::uint32_t> folder_mb;
        std::string method;  // empty: read as usual
    } cases[] = {
        {1, std::nullopt, "skipped: File too large: 1.50 MB > 1 MB limit"},
        {50, 1, "skipped: File too large: 1.50 MB > 1 MB limit"},
        {1, 2, ""},
        {1, 0, ""},  // the folder's "no limit" wins over the global one
        {0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto provider = this->provider();
        provider->max_file_size_mb = c.global_mb;
        provider->folders[0].filters.max_file_size_mb = c.folder_mb;
        auto built = provider->process(std::vector<DiscoveredItem>{item(big)}, std::make_shared<SyncProgress>(),
                                       core::CancellationToken());
        ASSERT_TRUE(built && built->size() == 1u);
        const auto& file = static_cast<const FileItem&>(*(*built)[0]);
        // The size is recorded in every case, also when the content is left unread.
        EXPECT_EQ(file.size_bytes, 1572864u);
        if (c.method.empty()) {
            EXPECT_TRUE(file.text_excerpt) << c.global_mb;
            EXPECT_FALSE(file.excerpt_method.starts_with("skipped")) << file.excerpt_method;
        } else {
            EXPECT_EQ(file.excerpt_method, c.method);
            EXPECT_EQ(file.text_excerpt, std::nullopt);
            EXPECT_EQ(file.embedding_text(), std::nullopt);
        }
    }
    // A file indexed on its own has no folder limit.
    auto provider = this->provider();
    // Smaller than the 1.5 MB file, which is still read below, so with an empty folder the global
    // limit does not apply either.
    provider->max_file_size_mb = 1;
    auto alone = provider->process_local_file(big, "");
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->text_excerpt);
}

TEST_F(FilesProcessing, ManyFilesAtOnceKeepEveryItem) {
    std::vector<DiscoveredItem> items;
    for (int i = 0; i < 40; ++i) items.push_back(item(write("f" + std::to_string(i) + ".txt", "texto " + std::to_string(i))));
    auto provider = this->provider();
    provider->parallelism = 4;
    auto built = provider->process(items, std::make_shared<SyncProgress>(), core::CancellationToken());
    ASSERT_TRUE(built);
    // Gathered by key because the order of results is not relied on with four files at once.
    std::set<std::string> keys;
    for (const auto& b : *built) keys.insert(std::string(b->key()));
    EXPECT_EQ(keys.size(), 40u);
}

TEST_F(FilesProcessing, ACancelledTokenFailsTheStepWithoutTouchingProgress) {
    const auto text = write("nota.txt", "Hola");
    core::CancellationToken token;
    // Cancelled before the call, so the step returns an error, not an empty list, and no file is
    // announced or counted.
    token.cancel();
    auto progress = std::make_shared<SyncProgress>();
    const std::vector<DiscoveredItem> items{item(text)};
    auto built = provider()->process(items, progress, token);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "cancelled");
    EXPECT_EQ(progress->processed(), 0u);
    EXPECT_EQ(progress->message(), "");
}

TEST_F(FilesProcessing, NoItemsGiveAnEmptyList) {
    auto progress = std::make_shared<SyncProgress>();
    // A leftover total, so the 0 expected below shows that the step resets it even with nothing to
    // do.
    progress->set_total(7);
    auto built = provider()->process({}, progress, core::CancellationToken());
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->empty());
    EXPECT_EQ(progress->total(), 0u);
}

}  // namespace

namespace {

TEST_F(FilesProcessing, CancellingWhileAFileWaitsForExtractionEndsTheStepAtOnce) {
    const auto text = write("nota.txt", "Hola");
    // Both extraction workers are busy: the file's extraction cannot start.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Each task holds its own copy of the shared future, so a single set_value frees both workers.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(blocking_.spawn([released] { released.wait(); }));
    auto provider = this->provider();
    provider->parallelism = 1;
    auto progress = std::make_shared<SyncProgress>();
    core::CancellationToken token;
    const std::vector<DiscoveredItem> items{item(text)};
    auto step = std::async(std::launch::async, [&] { return provider->process(items, progress, token); });
    while (progress->message().empty()) std::this_thread::yield();
    // A message shows that the step has reached the file, so the cancel lands in mid-step and not
    // before its start.
    token.cancel();
    // The workers are still blocked here, so a ready step cannot have waited for the extraction;
    // 30 seconds only bounds a failing run.
    const auto status = step.wait_for(std::chrono::seconds(30));
    // Must come before the assertion: a failed one returns from the test, and the destructor of
    // the async future would then wait for a step that may itself be waiting for a worker.
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready);
    auto built = step.get();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "cancelled");
    EXPECT_EQ(progress->message(), "Extracting: nota.txt");
    // The interrupted file is counted, whereas a step cancelled before it starts leaves the count
    // at 0.
    EXPECT_EQ(progress->processed(), 1u);
}

}  // namespace
