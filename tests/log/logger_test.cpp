#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumora::Folders;
using lumora::log::Logger;
using lumora::log::LoggerOptions;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// 2024-03-05 07:08:09.042 UTC (the tests run with TZ=UTC).
const auto fixed_time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709622489042));

LoggerOptions fixed_options(std::optional<fs::path> exe = fs::path("/usr/bin/lumora")) {
    return LoggerOptions{.now = [] { return fixed_time; }, .executable_path = [exe] { return exe; }};
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SessionLog : public ::testing::Test {
protected:
    TempDir root;
    Folders folders{Folders::Environment{.appdata = root.path().string()}};
    fs::path logs = root / "lumora" / "logs";
    fs::path session = logs / "lumora_20240305_070809.log";
    fs::path archive = logs / "lumora_archived_20240305_070809.log";
};

TEST_F(SessionLog, WritesTheGoldenLine) {
    Logger logger(folders, fixed_options());
    EXPECT_EQ(logger.path(), session);
    EXPECT_FALSE(fs::exists(session)) << "no file before the first line";
    logger.log("INFO", "startup", "hello");
    EXPECT_EQ(read_file(session),
              "{\"level\":\"INFO\",\"message\":\"hello\",\"module\":\"startup\",\"source\":\"Desktop\","
              "\"timestamp\":\"2024-03-05 07:08:09.042\"}\n");
}

TEST_F(SessionLog, LineShapes) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<core::Json> data;
        std::string expected_head;  // the line up to "source"
    };
    const std::string tail = "\"module\":\"m\",\"source\":\"Desktop\",\"timestamp\":\"2024-03-05 07:08:09.042\"}\n";
    const Case cases[] = {
        {"no_data", "x", std::nullopt, "{\"level\":\"WARN\",\"message\":\"x\","},
        {"null_data", "x", core::Json(nullptr), "{\"data\":null,\"level\":\"WARN\",\"message\":\"x\","},
        {"nested_keys_sorted", "x", core::Json::parse(R"({"z":1,"a":{"y":[true,{"k":"v","b":2}],"b":"é"}})"),
         "{\"data\":{\"a\":{\"b\":\"é\",\"y\":[true,{\"b\":2,\"k\":\"v\"}]},\"z\":1},\"level\":\"WARN\",\"message\":\"x\","},
        {"line_break_escaped", "one\ntwo\r\tthree", std::nullopt,
         "{\"level\":\"WARN\",\"message\":\"one\\ntwo\\r\\tthree\","},
        {"quotes_and_non_ascii", "dijo \"hola\" — ñ", std::nullopt,
         "{\"level\":\"WARN\",\"message\":\"dijo \\\"hola\\\" — ñ\","},
        {"invalid_utf8_replaced", "bad\xFF", std::nullopt, "{\"level\":\"WARN\",\"message\":\"bad\xEF\xBF\xBD\","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(session);
        Logger logger(folders, fixed_options());
        logger.log("WARN", "m", c.message, c.data);
        EXPECT_EQ(read_file(session), c.expected_head + tail);
    }
}

// Lines about outside text stay bounded whatever that text holds; the start of the message is kept.
TEST_F(SessionLog, LongLinesAreCutToTheLimit) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<core::Json> data;
        std::string kept_start;   // the message as the line keeps it, up to the cut
    };
    const Case cases[] = {
        {"long message", std::string(100'000, 'x'), std::nullopt, std::string(8192, 'x') + "… [91808 bytes cut]"},
        {"message of escapes", std::string(40'000, '\x01'), std::nullopt, std::string(2048, '\x01') + "… [37952 bytes cut]"},
        {"multi-byte text cut between characters", "a" + std::string(30'000, 'x').replace(8190, 4, "ññ"),
         std::nullopt, "a" + std::string(8190, 'x') + "… [21810 bytes cut]"},
        {"long data", "short", core::Json{{"body", std::string(100'000, 'y')}}, "short… [0 bytes cut]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(session);
        Logger logger(folders, fixed_options());
        logger.log("WARN", "m", c.message, c.data);
        const std::string line = read_file(session);
        EXPECT_LE(line.size(), LoggerOptions{}.max_line_bytes + 1);
        const auto parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed["message"], c.kept_start);
        if (c.data) EXPECT_EQ(parsed["data"], "[left out: line too long]");
    }
}

TEST_F(SessionLog, SourceComesFromTheProgramName) {
    struct Case {
        std::optional<fs::path> exe;
        std::string source;
    };
    const Case cases[] = {
        {fs::path("/usr/bin/lumora"), "Desktop"},
        {fs::path("/opt/x/lumora-cli"), "CLI"},
        {fs::path("/opt/x/my-lumora-cli-beta"), "CLI"},
        {fs::path("/opt/lumora-cli/bin/lumora"), "Desktop"},  // only the file name counts
        {fs::path("/"), "Unknown"},
        {std::nullopt, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe ? c.exe->string() : "no path");
        fs::remove(session);
        Logger logger(folders, fixed_options(c.exe));
        logger.log("INFO", "m", "x");
        EXPECT_EQ(nlohmann::json::parse(read_file(session))["source"], c.source);
    }
}

// Rotation happens only when the bytes written since the last rotation plus the new line pass the threshold,
// counting what an earlier start within the same second left in the session file.
TEST_F(SessionLog, RotatesOnlyPastTheThreshold) {
    struct Case {
        const char* name;
        bool earlier_start_wrote_first_line;
        int slack;  // threshold minus the two lines' total
        bool rotates;
    };
    const Case cases[] = {
        {"same_logger_exact_fit", false, 0, false},
        {"same_logger_one_byte_over", false, -1, true},
        {"earlier_start_exact_fit", true, 0, false},
        {"earlier_start_one_byte_over", true, -1, true},
    };
    Logger reference(Folders({.appdata = (root / "reference").string()}), fixed_options());
    reference.log("INFO", "m", "the second line");
    const std::string second_line = read_file(reference.path());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs);
        std::optional<Logger> first(std::in_place, folders, fixed_options());
        first->log("INFO", "m", "first line");
        const std::string first_line = read_file(session);
        if (c.earlier_start_wrote_first_line) first.emplace(folders, fixed_options());

        first->set_max_size_for_tests(first_line.size() + second_line.size() + c.slack);
        first->log("INFO", "m", "the second line");
        if (c.rotates) {
            EXPECT_EQ(read_file(archive), first_line);
            EXPECT_EQ(read_file(session), second_line);
        } else {
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(read_file(session), first_line + second_line);
        }
    }
}

TEST_F(SessionLog, RotationsWithinOneSecondKeepEveryArchive) {
    Logger logger(folders, fixed_options());
    logger.set_max_size_for_tests(10);  // every line is larger than this

    // The first line of an empty session tries to rotate a file that does not exist yet, and is written whole.
    logger.log("INFO", "m", "line 1");
    EXPECT_EQ(files_in(logs), std::vector<std::string>{"lumora_20240305_070809.log"});
    logger.log("INFO", "m", "line 2");
    logger.log("INFO", "m", "line 3");
    logger.log("INFO", "m", "line 4");

    EXPECT_EQ(files_in(logs), (std::vector<std::string>{"lumora_20240305_070809.log",
                                                        "lumora_archived_20240305_070809.log",
                                                        "lumora_archived_20240305_070809_1.log",
                                                        "lumora_archived_20240305_070809_2.log"}));
    auto message_in = [&](const std::string& name) {
        return nlohmann::json::parse(read_file(logs / name))["message"].get<std::string>();
    };
    EXPECT_EQ(message_in("lumora_archived_20240305_070809.log"), "line 1");
    EXPECT_EQ(message_in("lumora_archived_20240305_070809_1.log"), "line 2");
    EXPECT_EQ(message_in("lumora_archived_20240305_070809_2.log"), "line 3");
    EXPECT_EQ(message_in("lumora_20240305_070809.log"), "line 4");
}

TEST_F(SessionLog, CreationRemovesLatestLogOnly) {
    ASSERT_TRUE(write_file(logs / "latest.log", "stale"));
    ASSERT_TRUE(write_file(logs / "lumora_20200101_000000.log", "older session"));
    Logger logger(folders, fixed_options());
    EXPECT_EQ(files_in(logs), std::vector<std::string>{"lumora_20200101_000000.log"});
}

TEST_F(SessionLog, FailedWritesAreSilentAndNotCounted) {
    // A file where the logs folder belongs: nothing can be written.
    ASSERT_TRUE(write_file(logs, "in the way"));
    Logger logger(folders, fixed_options());
    logger.log("INFO", "m", "lost line");
    EXPECT_EQ(read_file(logs), "in the way");

    // Once writing works again, the lost line has not been counted: an exact fit does not rotate.
    fs::remove(logs);
    fs::create_directories(logs);
    Logger reference(Folders({.appdata = (root / "reference").string()}), fixed_options());
    reference.log("INFO", "m", "kept line");
    const std::string line = read_file(reference.path());
    logger.set_max_size_for_tests(line.size());
    logger.log("INFO", "m", "kept line");
    EXPECT_EQ(files_in(logs), std::vector<std::string>{"lumora_20240305_070809.log"});
    EXPECT_EQ(read_file(session), line);
}

// Descriptors of this process that are open on `file`.
int descriptors_open_on(const fs::path& file) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == file) ++count;
    }
    return count;
}

TEST_F(SessionLog, ALineCostsNeitherAProgramLookupNorAnOpenOfTheFile) {
    int lookups = 0;
    LoggerOptions options = fixed_options();
    options.executable_path = [&] {
        ++lookups;
        return std::optional<fs::path>("/usr/bin/lumora");
    };
    Logger logger(folders, options);
    for (int i = 0; i < 3; ++i) logger.log("INFO", "m", "line");
    EXPECT_EQ(lookups, 1);
    // The file stays open between lines; moving it aside closes it, and the next line opens the new one.
    EXPECT_EQ(descriptors_open_on(session), 1);
    logger.set_max_size_for_tests(1);
    logger.log("INFO", "m", "after rotation");
    EXPECT_EQ(descriptors_open_on(archive), 0);
    EXPECT_EQ(descriptors_open_on(session), 1);
    EXPECT_EQ(nlohmann::json::parse(read_file(session))["message"], "after rotation");
}

TEST_F(SessionLog, DeletedSessionFileIsStartedAgain) {
    Logger logger(folders, fixed_options());
    logger.log("INFO", "m", "before");
    fs::remove(session);
    logger.log("INFO", "m", "after");
    EXPECT_EQ(nlohmann::json::parse(read_file(session))["message"], "after");
}

// Something planted at the session file's name or at the logs folder's name: no line goes through it, and a FIFO
// (no reader: an open that waited for one would hang here) is refused at once.
TEST_F(SessionLog, NothingPlantedAtTheLogNamesIsWrittenThroughOrWaitedOn) {
    const fs::path outside = root / "outside";
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link at the session file", [&] {
             fs::create_directories(logs);
             fs::create_symlink(outside / "stolen.log", session);
         }},
        {"a dangling link at the session file", [&] {
             fs::create_directories(logs);
             fs::create_symlink(root / "nowhere.log", session);
         }},
        {"a FIFO at the session file", [&] {
             fs::create_directories(logs);
             ::mkfifo(session.c_str(), 0600);
         }},
        {"a folder at the session file", [&] { fs::create_directories(session); }},
        {"a link at the logs folder", [&] {
             fs::create_directories(logs.parent_path());
             fs::create_symlink(outside, logs);
         }},
        {"a dangling link at the logs folder", [&] {
             fs::create_directories(logs.parent_path());
             fs::create_symlink(root / "nowhere", logs);
         }},
        {"a FIFO at the logs folder", [&] {
             fs::create_directories(logs.parent_path());
             ::mkfifo(logs.c_str(), 0600);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root / "lumora");
        fs::remove_all(outside);
        fs::remove_all(root / "nowhere");
        fs::remove(root / "nowhere.log");
        fs::create_directories(outside);
        c.plant();
        Logger logger(folders, fixed_options());
        logger.log("INFO", "m", "secret line");
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(root / "nowhere.log"));
        EXPECT_FALSE(fs::exists(root / "nowhere"));
    }
}

TEST(SessionLogFolder, WithoutDataFolderLogsGoBelowTheWorkingFolder) {
    TempDir work;
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    Logger logger(Folders({}), fixed_options());
    fs::current_path(previous);  // the logger keeps the folder it was created in

    EXPECT_EQ(logger.path(), work / "logs" / "lumora_20240305_070809.log");
    logger.log("INFO", "m", "x");
    EXPECT_TRUE(fs::exists(logger.path()));
}

}  // namespace
