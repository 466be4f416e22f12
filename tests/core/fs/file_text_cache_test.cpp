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
