#include "startup/cache_seeding.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

struct SeedingFixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path resources = dir / "share";
    std::filesystem::path home = dir / "home";
    std::filesystem::path target = home / ".cache" / "fastembed";

    std::string seed() {
        std::FILE* out = std::tmpfile();
        lumora::app::seed_embedding_cache(resources, home, out);
        std::rewind(out);
        char line[256] = {};
        std::string text = std::fgets(line, sizeof line, out) ? line : "";
        std::fclose(out);
        return text;
    }
};

constexpr const char* kNotice = "Embeddings cache initialized from bundled resources\n";

TEST_F(SeedingFixture, CopiesTheWholeTreeWhenTheTargetIsMissing) {
    ASSERT_TRUE(write_file(resources / ".fastembed_cache" / "models--e5" / "model.onnx", "weights"));
    ASSERT_TRUE(write_file(resources / ".fastembed_cache" / ".lock", ""));
    EXPECT_EQ(seed(), kNotice);
    EXPECT_EQ(testing_support::read_file(target / "models--e5" / "model.onnx"), "weights");
    EXPECT_TRUE(std::filesystem::exists(target / ".lock"));
}

TEST_F(SeedingFixture, NothingToCopyStillPrintsTheNotice) {
    EXPECT_EQ(seed(), kNotice) << "source missing";
    ASSERT_TRUE(write_file(resources / ".fastembed_cache" / "a", "a"));
    std::filesystem::create_directories(target);
    EXPECT_EQ(seed(), kNotice) << "target present";
    EXPECT_FALSE(std::filesystem::exists(target / "a"));
}

TEST_F(SeedingFixture, AnInterruptedCopyLeavesNoTargetSoTheNextStartCopiesAgain) {
    ASSERT_TRUE(write_file(resources / ".fastembed_cache" / "a", "a"));
    // An entry that cannot be read: a link to nowhere.
    std::filesystem::create_symlink(dir / "nowhere", resources / ".fastembed_cache" / "broken");
    EXPECT_EQ(seed(), "");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_empty(home / ".cache")) << "no partial copy is left beside it";
    std::filesystem::remove(resources / ".fastembed_cache" / "broken");
    EXPECT_EQ(seed(), kNotice);
    EXPECT_EQ(testing_support::read_file(target / "a"), "a");
}

TEST_F(SeedingFixture, UnknownFoldersPrintNothing) {
    std::FILE* out = std::tmpfile();
    lumora::app::seed_embedding_cache(std::nullopt, home, out);
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

}  // namespace
