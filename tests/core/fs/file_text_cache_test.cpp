#include "core/fs/file_text_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

core::Result<std::string> read_whole(const fs::path& path) {
    std::string text = testing_support::read_file(path);
    if (text.empty() && !fs::exists(path)) return core::fail("missing");
    return text;
}

// The texts of one file across changes: kept while unchanged, read again after any change (an edit of the same
// size with a new time, a file swapped in by rename), and a failed read kept nowhere.
TEST(FileTextCache, ReadsAFileAgainOnlyWhenItChanged) {
    TempDir dir("lumora-text-cache");
    const fs::path file = dir / "prompt.txt";
    ASSERT_TRUE(write_file(file, "uno"));
    core::FileTextCache cache;
    auto text = [&] {
        auto got = cache.text(file, read_whole);
        return got ? **got : std::string("<error>");
    };

    EXPECT_EQ(text(), "uno");
    EXPECT_EQ(text(), "uno");
    EXPECT_EQ(cache.reads(), 1u);

    ASSERT_TRUE(write_file(file, "dos"));  // same size
    const auto later = fs::last_write_time(file) + std::chrono::seconds(5);
    fs::last_write_time(file, later);
    EXPECT_EQ(text(), "dos");
    EXPECT_EQ(cache.reads(), 2u);

    const fs::path swapped = dir / "nuevo.txt";
    ASSERT_TRUE(write_file(swapped, "tres"));
    fs::rename(swapped, file);
    EXPECT_EQ(text(), "tres");
    EXPECT_EQ(text(), "tres");
    EXPECT_EQ(cache.reads(), 3u);

    fs::remove(file);
    EXPECT_EQ(text(), "<error>");
    ASSERT_TRUE(write_file(file, "cuatro"));
    EXPECT_EQ(text(), "cuatro");
    EXPECT_EQ(cache.reads(), 5u);
}

}  // namespace

// With a recheck interval, lookups within it answer from memory without a stat (the old text, or the kept
// failure of a missing file); the first lookup after it sees the change.
TEST(FileTextCache, TrustsTheLastLookForTheRecheckInterval) {
    TempDir dir("lumora-text-cache");
    const fs::path file = dir / "prompt.txt";
    const fs::path later_file = dir / "later.txt";
    ASSERT_TRUE(write_file(file, "uno"));
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    core::FileTextCache cache(std::chrono::seconds(2), [&now] { return now; });
    auto text = [&](const fs::path& path) {
        auto got = cache.text(path, read_whole);
        return got ? **got : std::string("<error>");
    };

    EXPECT_EQ(text(file), "uno");
    EXPECT_EQ(text(later_file), "<error>");
    const auto looks = cache.looks();
    const auto reads = cache.reads();
    ASSERT_TRUE(write_file(file, "dos, más largo"));
    ASSERT_TRUE(write_file(later_file, "tres"));
    now += std::chrono::milliseconds(1999);
    EXPECT_EQ(text(file), "uno");
    EXPECT_EQ(text(later_file), "<error>");
    EXPECT_EQ(cache.looks(), looks);
    EXPECT_EQ(cache.reads(), reads);

    now += std::chrono::milliseconds(1);
    EXPECT_EQ(text(file), "dos, más largo");
    EXPECT_EQ(text(later_file), "tres");
    EXPECT_EQ(cache.reads(), reads + 2);

    // An unchanged file found again is trusted for another interval from that look.
    now += std::chrono::seconds(2);
    EXPECT_EQ(text(file), "dos, más largo");
    const auto relooked = cache.looks();
    now += std::chrono::seconds(1);
    EXPECT_EQ(text(file), "dos, más largo");
    EXPECT_EQ(cache.looks(), relooked);
    EXPECT_EQ(cache.reads(), reads + 2);
}
