#include "startup/cache_seeding.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "embeddings/model_files.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

struct SeedingFixture : ::testing::Test {
    TempDir dir;
    fs::path resources = dir / "share";
    fs::path bundled = resources / ".fastembed_cache";
    fs::path cache = dir / "data" / "fastembed_cache";

    std::string seed() {
        std::FILE* out = std::tmpfile();
        lumora::app::seed_embedding_cache(resources, cache, out);
        std::rewind(out);
        char line[256] = {};
        std::string text = std::fgets(line, sizeof line, out) ? line : "";
        std::fclose(out);
        return text;
    }
    // The five model files under `folder`, each holding its own name.
    static void write_model(const fs::path& folder) {
        for (auto name : lumora::embeddings::embedding_model_file_names) {
            ASSERT_TRUE(write_file(folder / name, std::string(name)));
        }
    }
};

constexpr const char* kNotice = "Embeddings cache initialized from bundled resources\n";

TEST_F(SeedingFixture, CopiesTheBundledModelWhereTheLoaderReadsIt) {
    // Both layouts the resolver knows: flat, and the hub's snapshot folders.
    for (const fs::path& layout : {fs::path(), fs::path("models--intfloat--multilingual-e5-small/snapshots/abc")}) {
        fs::remove_all(dir / "data");
        fs::remove_all(bundled);
        write_model(bundled / layout);
        ASSERT_TRUE(write_file(bundled / ".lock", ""));
        EXPECT_EQ(seed(), kNotice) << layout;
        EXPECT_EQ(lumora::embeddings::embedding_model_files(cache), layout.empty() ? cache : cache / layout) << layout;
        EXPECT_EQ(testing_support::read_file(cache / layout / "onnx/model.onnx"), "onnx/model.onnx");
        EXPECT_TRUE(fs::exists(cache / ".lock"));
    }
}

TEST_F(SeedingFixture, ACacheWithoutAModelIsCompletedAndOneWithAModelIsLeftAlone) {
    write_model(bundled);
    // What an interrupted download leaves: a part file, no model.
    ASSERT_TRUE(write_file(cache / "onnx/model.onnx.part", "half"));
    EXPECT_EQ(seed(), kNotice);
    EXPECT_TRUE(lumora::embeddings::embedding_model_files(cache));

    ASSERT_TRUE(write_file(cache / "config.json", "downloaded"));
    EXPECT_EQ(seed(), "") << "nothing copied, nothing said";
    EXPECT_EQ(testing_support::read_file(cache / "config.json"), "downloaded");
}

TEST_F(SeedingFixture, NothingToCopySaysNothing) {
    EXPECT_EQ(seed(), "") << "source missing";
    EXPECT_FALSE(fs::exists(cache));
    ASSERT_TRUE(write_file(bundled / "config.json", "{}"));
    EXPECT_EQ(seed(), "") << "the bundle holds no complete model";
}

TEST_F(SeedingFixture, AnInterruptedCopyLeavesNothingSoTheNextStartCopiesAgain) {
    write_model(bundled);
    // An entry that cannot be read: a link to nowhere.
    fs::create_symlink(dir / "nowhere", bundled / "broken");
    EXPECT_EQ(seed(), "");
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::is_empty(dir / "data")) << "no partial copy is left beside it";
    fs::remove(bundled / "broken");
    EXPECT_EQ(seed(), kNotice);
    EXPECT_TRUE(lumora::embeddings::embedding_model_files(cache));
}

TEST_F(SeedingFixture, UnknownFoldersPrintNothing) {
    std::FILE* out = std::tmpfile();
    lumora::app::seed_embedding_cache(std::nullopt, cache, out);
    lumora::app::seed_embedding_cache(resources, std::nullopt, out);
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

}  // namespace

namespace {

// The cache in the data folder is reached without a link: one planted at its name (or anything but a folder) is
// left alone and nothing is copied through it.
TEST_F(SeedingFixture, WhatIsPlantedAtTheCacheIsNeverWrittenThrough) {
    write_model(bundled);
    const testing_support::Outside outside(dir / "elsewhere");
    for (const auto& c : testing_support::planted_cases()) {
        if (c.kind == testing_support::Planted::Folder) continue;
        SCOPED_TRACE(c.label);
        outside.reset();
        testing_support::plant(cache, c.kind, outside);
        EXPECT_EQ(seed(), "");
        EXPECT_TRUE(outside.untouched());
        EXPECT_FALSE(std::filesystem::is_directory(std::filesystem::symlink_status(cache)));
    }
}

}  // namespace
