#include "startup/init_wipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    ~Captured() {
        if (stream != nullptr) std::fclose(stream);
        std::free(data);
    }
    std::string text() {
        std::fflush(stream);
        return std::string(data, size);
    }
};

lumora::Folders folders_in(const TempDir& dir) {
    return lumora::Folders(lumora::Folders::Environment{.appdata = dir.path().string(), .home = dir.path().string()});
}

TEST(InitFlag, OnlyTheExactArgumentCounts) {
    const std::vector<std::pair<std::vector<std::string_view>, bool>> cases = {
        {{"lumora"}, false},
        {{"lumora", "--init"}, true},
        {{"lumora", "--INIT"}, false},
        {{"lumora", "--init=1"}, false},
        {{"lumora", "--init", "--init"}, true},
        {{"--init"}, true},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(lumora::app::has_init_flag(args), expected);
}

TEST(InitWipe, DeletesThePresentItemsAndNothingElse) {
    TempDir dir;
    const auto product = dir.path() / "lumora";
    ASSERT_TRUE(write_file(product / "lumora.db", "db"));
    ASSERT_TRUE(write_file(product / ".user_email", "ana@example.org"));
    ASSERT_TRUE(write_file(product / "models" / "m.onnx", "m"));
    ASSERT_TRUE(write_file(product / "plugins" / "plugins_state.json", "{}"));
    ASSERT_TRUE(write_file(product / "other_cache" / "x", "x"));
    Captured out;
    auto folders = folders_in(dir);
    ASSERT_TRUE(lumora::app::clear_application_data(folders, out.stream));
    EXPECT_FALSE(std::filesystem::exists(product / "lumora.db"));
    EXPECT_FALSE(std::filesystem::exists(product / ".user_email"));
    EXPECT_FALSE(std::filesystem::exists(product / "models"));
    EXPECT_TRUE(std::filesystem::exists(product / "plugins" / "plugins_state.json"));
    EXPECT_TRUE(std::filesystem::exists(product / "other_cache" / "x"));
    EXPECT_EQ(out.text(), "Clearing all application data...\nAll data cleared successfully\n");
}

TEST(InitWipe, TheFirstFailingDeletionStopsTheWipe) {
    TempDir dir;
    const auto product = dir.path() / "lumora";
    // A database path the system will not delete as a file: a folder with content.
    ASSERT_TRUE(write_file(product / "lumora.db" / "inside", "x"));
    ASSERT_TRUE(write_file(product / "config.json", "{}"));
    Captured out, err;
    auto folders = folders_in(dir);
    EXPECT_FALSE(lumora::app::run_init_wipe(folders, out.stream, err.stream));
    EXPECT_EQ(err.text(), "Failed to clear application data: Failed to delete database\n");
    EXPECT_TRUE(std::filesystem::exists(product / "config.json")) << "later items stay";
}

TEST(InitWipe, NothingIsDeletedWhileAnotherInstanceRuns) {
    TempDir dir;
    const auto product = dir.path() / "lumora";
    ASSERT_TRUE(write_file(product / "lumora.db", "db"));
    ASSERT_TRUE(write_file(product / "models" / "m.onnx", "m"));
    Captured out, err;
    auto folders = folders_in(dir);
    EXPECT_FALSE(lumora::app::run_init_wipe(folders, out.stream, err.stream, [] { return true; }));
    EXPECT_EQ(err.text(), "Failed to clear application data: Failed to delete database\n");
    EXPECT_TRUE(std::filesystem::exists(product / "lumora.db"));
    EXPECT_TRUE(std::filesystem::exists(product / "models" / "m.onnx"));
}

TEST(InitWipe, TheSessionLogGoesOnAfterItsFolderIsDeleted) {
    // The global logger of this test process lives in APPDATA (set by the test main).
    const auto folders = lumora::Folders::from_environment();
    lumora::log::init_logger(folders);
    lumora::log::info("test", "before the wipe");
    const auto logs = *folders.app_data_dir() / "logs";
    ASSERT_TRUE(std::filesystem::exists(logs));
    Captured out, err;
    ASSERT_TRUE(lumora::app::run_init_wipe(folders, out.stream, err.stream));
    lumora::log::info("test", "after the wipe");
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) all += testing_support::read_file(entry.path());
    EXPECT_NE(all.find("after the wipe"), std::string::npos);
    EXPECT_NE(all.find("Deleted logs directory"), std::string::npos);
    EXPECT_EQ(all.find("before the wipe"), std::string::npos);
}

}  // namespace
