/*
 * Checks the rules that make a watched file be skipped, then the processor that applies them and
 * records changes in the pending queue. The fixture joins a real queue to a recording event sink,
 * so a test hands over a change and reads back the reported folder counts, the queue's contents
 * and the number of indexing starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "watch/watched_change_processor.h"

namespace {

using lumora::watch::FileFilterSettings;
using lumora::watch::PendingChangeKind;
using lumora::watch::WatchedChangeProcessor;

TEST(FileSkipReason, FollowsTheIndexingSettings) {
    testing_support::TempDir dir;
    const auto exact = dir / "exact.bin";
    const auto over = dir / "over.bin";
    // Exactly 1 MB (1048576 bytes) passes a limit of 1 and one byte more does not, though the
    // message rounds it to 1.00 MB. A limit of 0 turns the check off.
    ASSERT_TRUE(testing_support::write_file(exact, std::string(1048576, 'x')));
    ASSERT_TRUE(testing_support::write_file(over, std::string(1048577, 'x')));
    FileFilterSettings base;
    // Entries match an extension or a whole file name in any letter case, while the reason keeps
    // the file's own spelling. The hidden check comes first: .DS_Store is reported as ignored only
    // when hidden files are included.
    base.ignored_extensions = {"LOG", ".DS_Store"};
    const struct {
        std::filesystem::path path;
        bool include_hidden;
        std::uint32_t max_mb;
        std::string reason;
    } cases[] = {
        {"/d/.env", false, 0, "Hidden file: .env"},
        {"/d/.env", true, 0, ""},
        {"/d/server.log", false, 0, "Ignored extension: log"},
        {"/d/Server.LOG", false, 0, "Ignored extension: LOG"},
        {"/d/.DS_Store", true, 0, "Ignored file: .DS_Store"},
        {"/d/.DS_Store", false, 0, "Hidden file: .DS_Store"},
        {"/d/log", false, 0, "Ignored file: log"},
        {exact, false, 1, ""},
        {over, false, 1, "File too large: 1.00 MB > 1 MB limit"},
        {over, false, 0, ""},
        {dir / "gone.txt", false, 1, ""},  // a size that cannot be read is no reason
    };
    for (const auto& c : cases) {
        auto settings = base;
        settings.include_hidden_files = c.include_hidden;
        settings.max_file_size_mb = c.max_mb;
        EXPECT_EQ(lumora::watch::file_skip_reason(c.path, settings).value_or(""), c.reason) << c.path;
    }
    auto dotted = base;
    // A leading dot in the setting makes no difference to the match.
    dotted.ignored_extensions = {".log"};
    EXPECT_EQ(lumora::watch::file_skip_reason("/d/log", dotted).value_or(""), "Ignored file: log");
}

class ProcessorTest : public ::testing::Test {
protected:
    std::shared_ptr<lumora::sync::PendingChangeQueue> queue_ = std::make_shared<lumora::sync::PendingChangeQueue>();
    std::shared_ptr<testing_support::RecordingEventSink> events_ = std::make_shared<testing_support::RecordingEventSink>();
    FileFilterSettings settings_{};
    int recorded_ = 0;  // calls of the indexing start
    // Declared last because it is built from the members above. It gets a function that reads
    // settings_, so a test can still change them after construction.
    WatchedChangeProcessor processor_{"/data/docs", queue_, events_, [this] { return settings_; }, {},
                                      [this] { ++recorded_; }};

    std::vector<std::uint64_t> counts() const {
        std::vector<std::uint64_t> out;
        for (const auto& event : events_->named("files-pending-changes")) {
            EXPECT_EQ(event.payload["folder"], "/data/docs");
            out.push_back(event.payload["count"].get<std::uint64_t>());
        }
        return out;
    }
};

TEST_F(ProcessorTest, RecordsEachChangeAndReportsTheFolderCount) {
    processor_.handle({PendingChangeKind::Created, "/data/docs/a.txt"});
    processor_.handle({PendingChangeKind::Modified, "/data/docs/a.txt"});
    processor_.handle({PendingChangeKind::Deleted, "/data/docs/a.txt"});
    // Creating and then modifying one path still counts as 1. Deleting a file whose creation is
    // still pending leaves nothing to do, so the count falls to 0.
    EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1, 1, 0}));
}

TEST_F(ProcessorTest, ADeletionThenAModificationLeavesOnePendingState) {
    processor_.handle({PendingChangeKind::Deleted, "/data/docs/a.txt"});
    processor_.handle({PendingChangeKind::Modified, "/data/docs/a.txt"});
    EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1, 1}));
    const auto taken = queue_->take_folder("/data/docs");
    // The path moves from one set to the other, which is why the count stayed at 1.
    EXPECT_TRUE(taken.modified.contains("/data/docs/a.txt"));
    EXPECT_FALSE(taken.deleted.contains("/data/docs/a.txt"));
}

TEST_F(ProcessorTest, SkippedFilesAreNotQueuedButTheirDeletionIs) {
    processor_.handle({PendingChangeKind::Created, "/data/docs/.hidden"});
    EXPECT_TRUE(counts().empty());
    EXPECT_EQ(recorded_, 0) << "a skipped file starts no indexing";
    // The skip rules are not applied to a deletion, so a file that is hidden now can still have
    // its removal recorded.
    processor_.handle({PendingChangeKind::Deleted, "/data/docs/.hidden"});
    EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(recorded_, 1);
}

TEST_F(ProcessorTest, AFileOverTheSizeLimitIsQueuedSoThatItsRowSaysWhy) {
    testing_support::TempDir dir;
    const auto over = dir / "grande.bin";
    ASSERT_TRUE(testing_support::write_file(over, std::string(1048577, 'x')));
    settings_.max_file_size_mb = 1;
    processor_.handle({PendingChangeKind::Created, over.string()});
    processor_.handle({PendingChangeKind::Created, (dir / ".oculto").string()});
    EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1}));
    // The file lies outside /data/docs but is queued there: changes go under the folder the
    // processor was built with. The count of 1 shows the hidden file was left out.
    EXPECT_TRUE(queue_->take_folder("/data/docs").created.contains(over));
}

TEST_F(ProcessorTest, ARescanMarksTheFolderForAFullWalk) {
    // Clears the need for a walk first; otherwise the last check could hold without the rescan
    // having done anything.
    queue_->mark_walked("/data/docs");
    queue_->commit_taken();
    ASSERT_FALSE(queue_->needs_full_walk("/data/docs"));
    processor_.handle({PendingChangeKind::Rescan, ""});
    EXPECT_TRUE(queue_->needs_full_walk("/data/docs"));
}

}  // namespace
