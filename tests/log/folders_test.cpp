#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "log/error_context.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumora::FolderError;
using lumora::Folders;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Which variables are set; "{root}" in a value stands for the test's temporary folder.
struct RootCase {
    const char* name;
    std::optional<std::string> appdata;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string product_dir;  // expected, with "{root}" likewise
};

std::optional<std::string> in_root(const std::optional<std::string>& value, const fs::path& root) {
    if (!value) return std::nullopt;
    std::string text = *value;
    if (auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, root.string());
    return text;
}

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class FolderRoots : public ::testing::TestWithParam<RootCase> {};

TEST_P(FolderRoots, EveryAccessorUsesTheOneProductFolder) {
    const RootCase& c = GetParam();
    TempDir root;
    Folders folders({.appdata = in_root(c.appdata, root.path()),
                     .xdg_data_home = in_root(c.xdg_data_home, root.path()),
                     .home = in_root(c.home, root.path())});
    const fs::path expected = *in_root(c.product_dir, root.path());

    EXPECT_EQ(folders.app_data_dir().value(), expected);
    EXPECT_EQ(folders.app_config_path().value(), expected / "config.json");
    if (expected.is_relative()) return;  // creating folders below the working folder is not this test's business

    EXPECT_FALSE(fs::exists(expected)) << "resolving must not create anything";
    EXPECT_EQ(folders.get_config_dir().value(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(folders.get_models_dir().value(), expected / "models");
    EXPECT_FALSE(folders.is_setup_complete());
    ASSERT_TRUE(write_file(expected / ".setup_complete", ""));
    EXPECT_TRUE(folders.is_setup_complete());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRoots,
    ::testing::Values(
        RootCase{"appdata_wins", "{root}/roaming", "{root}/xdg", "{root}/home", "{root}/roaming/lumora"},
        RootCase{"empty_appdata_is_relative", "", "{root}/xdg", "{root}/home", "lumora"},
        RootCase{"xdg_data_home", std::nullopt, "{root}/xdg", "{root}/home", "{root}/xdg/lumora"},
        RootCase{"empty_xdg_falls_back_to_home", std::nullopt, "", "{root}/home",
                 "{root}/home/.local/share/lumora"},
        RootCase{"relative_xdg_falls_back_to_home", std::nullopt, "xdg", "{root}/home",
                 "{root}/home/.local/share/lumora"},
        RootCase{"home_only", std::nullopt, std::nullopt, "{root}/home", "{root}/home/.local/share/lumora"}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

TEST(Folders, WithoutAnyRootEveryOperationFailsWithItsOwnText) {
    struct Case {
        const char* name;
        Folders::Environment env;
        FolderError data_error;
        std::string data_message;
    };
    const Case cases[] = {
        {"nothing_set", {}, FolderError::EnvironmentMissing, "environment variable not found"},
        // The stray byte is shown escaped, not replaced, and the text's own quotes and backslashes are escaped.
        {"appdata_not_utf8", {.appdata = std::string("/tmp/bad\xFF"), .home = "/home/someone"},
         FolderError::EnvironmentNotUnicode, R"(environment variable was not valid unicode: "/tmp/bad\xFF")"},
        {"appdata_not_utf8_with_quote", {.appdata = std::string("C:\\Users\\\"x\"\xC3"), .home = "/home/someone"},
         FolderError::EnvironmentNotUnicode,
         R"(environment variable was not valid unicode: "C:\\Users\\\"x\"\xC3")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders(c.env);
        auto data = folders.app_data_dir();
        ASSERT_FALSE(data.has_value());
        EXPECT_TRUE(data.error().is(c.data_error));
        EXPECT_EQ(data.error().message(), c.data_message);
        EXPECT_EQ(folders.app_config_path().error().message(), c.data_message);
        EXPECT_EQ(folders.get_config_dir().error().message(), "Failed to get config directory");
        EXPECT_EQ(folders.get_models_dir().error().message(), "Could not determine config directory");
        EXPECT_FALSE(folders.is_setup_complete());
    }
}

// The global logger's file. When the whole program runs in one process, an earlier test may have given the
// logger a temporary folder that is gone by now: make it again.
fs::path created_log_path() {
    auto logger = lumora::log::lock_logger();
    fs::create_directories(logger->path().parent_path());
    return logger->path();
}

// Lines of the global session log that mention `text`.
int log_lines_containing(const std::string& text) {
    std::istringstream lines(read_file(created_log_path()));
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

TEST(Folders, ConfigDirCreationIsLoggedOnce) {
    TempDir log_root;
    lumora::log::init_logger(Folders({.appdata = log_root.path().string()}));
    created_log_path();
    TempDir root;
    Folders folders({.appdata = root.path().string()});
    const fs::path dir = root.path() / "lumora";
    const std::string expected = "\"level\":\"INFO\",\"message\":\"Created config directory: " + dir.string() +
                                 "\",\"module\":\"initialize\"";

    EXPECT_EQ(folders.get_config_dir().value(), dir);
    EXPECT_EQ(folders.get_config_dir().value(), dir);
    EXPECT_EQ(log_lines_containing(expected), 1);
}

TEST(Folders, AnyEntryNamedLikeTheFolderCounts) {
    TempDir root;
    Folders folders({.appdata = root.path().string()});
    // A file in the way is accepted as the folder; whoever writes into it fails later.
    ASSERT_TRUE(write_file(root / "lumora", "not a folder"));
    EXPECT_EQ(folders.get_config_dir().value(), root / "lumora");
    EXPECT_TRUE(fs::is_regular_file(root / "lumora"));
}

TEST(Folders, CreationFailuresCarryTheOsError) {
    TempDir root;
    ASSERT_TRUE(write_file(root / "plain-file", "x"));
    Folders blocked({.appdata = (root / "plain-file").string()});
    auto config = blocked.get_config_dir();
    ASSERT_FALSE(config.has_value());
    EXPECT_TRUE(config.error().is(FolderError::ConfigDirCreateFailed));
    EXPECT_EQ(config.error().message(), "Failed to create config directory: " + (root / "plain-file" / "lumora").string());
    ASSERT_NE(config.error().cause(), nullptr);
    EXPECT_TRUE(config.error().cause()->has_domain<lumora::OsError>());

    Folders folders({.appdata = root.path().string()});
    ASSERT_TRUE(write_file(root / "lumora" / "models", "a file where the folder belongs"));
    auto models = folders.get_models_dir();
    ASSERT_FALSE(models.has_value());
    EXPECT_TRUE(models.error().has_domain<lumora::OsError>());
    EXPECT_NE(models.error().message().find("(os error "), std::string::npos) << models.error().message();
}

TEST(Folders, ModelsDirIsMadeAgainAfterRemoval) {
    TempDir root;
    Folders folders({.appdata = root.path().string()});
    auto first = folders.get_models_dir();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(folders.get_models_dir().value(), *first);
    fs::remove_all(root / "lumora");
    EXPECT_EQ(folders.get_models_dir().value(), *first);
    EXPECT_TRUE(fs::is_directory(*first));
}

TEST(Folders, SetupMarkerIsTheRegularFileAloneAndIsNeverCached) {
    TempDir root;
    Folders folders({.appdata = root.path().string()});
    const fs::path marker = root / "lumora" / ".setup_complete";
    EXPECT_FALSE(folders.is_setup_complete());
    fs::create_directories(marker.parent_path());
    ASSERT_TRUE(write_file(root / "elsewhere", ""));
    struct Case {
        const char* label;
        std::function<void()> plant;
        bool complete;
    };
    const Case cases[] = {
        {"the marker the set-up writes", [&] { ASSERT_TRUE(write_file(marker, "")); }, true},
        {"a folder", [&] { fs::create_directories(marker); }, false},
        {"a link to a file", [&] { fs::create_symlink(root / "elsewhere", marker); }, false},
        {"a dangling link", [&] { fs::create_symlink(root / "nowhere", marker); }, false},
        {"a FIFO", [&] { ::mkfifo(marker.c_str(), 0600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.plant();
        EXPECT_EQ(folders.is_setup_complete(), c.complete);
        fs::remove(marker);
        EXPECT_FALSE(folders.is_setup_complete());
    }
}

TEST(Folders, ResourcesLieBesideTheExecutable) {
    EXPECT_EQ(Folders({.executable = fs::path("/opt/lumora/bin/lumora")}).resources_dir(),
              fs::path("/opt/lumora/share/lumora"));
    EXPECT_TRUE(Folders({}).resources_dir().empty());

    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(Folders::from_environment().resources_dir(), (self.parent_path().parent_path() / "share" / "lumora"));
}

TEST(Folders, FromEnvironmentReadsAppdata) {
    // The test runner gives every test process its own APPDATA.
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(Folders::from_environment().app_data_dir().value(), fs::path(appdata) / "lumora");
}

}  // namespace
