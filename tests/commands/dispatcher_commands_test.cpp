// The synchronous commands: the log, the user's account and folders, set-up state and sign-in domains.
#include <filesystem>

#include "config/sign_in_build_settings.h"
#include "commands_fixture.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// Writes straight into the file that the log commands use, so a test decides exactly which lines
// they find.
class LogCommandsTest : public CommandsFixture {
protected:
    // Asks the command for the path on each call, so the tests follow the place the program
    // reports instead of assuming one.
    fs::path log_path() { return fs::path(value("get_log_file_path").get<std::string>()); }
    // Replaces the whole file with lines numbered from 1, so the number in a line tells its
    // position. The ending can be changed to imitate files with Windows line breaks.
    void write_lines(int count, std::string_view ending = "\n") {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + std::string(ending);
        ASSERT_TRUE(write_file(log_path(), text));
    }
};

TEST_F(LogCommandsTest, RecentLinesAreTheTailOldestFirst) {
    write_lines(250);
    core::Json lines = value("read_recent_logs");
    // Without a limit the command returns 100 lines. Of 250 lines these are 151 to 250, since 250
    // - 100 + 1 = 151.
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 151");
    EXPECT_EQ(lines.back(), "line 250");
    write_lines(3, "\r\n");
    // The limit is an upper bound: with 10 asked for and 3 present, all 3 come back. The carriage
    // return is removed along with the line feed.
    EXPECT_EQ(value("read_recent_logs", {{"limit", 10}}), core::Json::array({"line 1", "line 2", "line 3"}));
    // Zero is a real limit and gives an empty list. Null, on the next line, falls back to the
    // default.
    EXPECT_EQ(value("read_recent_logs", {{"limit", 0}}), core::Json::array());
    EXPECT_EQ(value("read_recent_logs", {{"limit", nullptr}}).size(), 3u);
}

TEST_F(LogCommandsTest, ClearingDeletesLogFilesOnlyAndTheNextLineRecreatesTheFile) {
    const fs::path current = log_path();
    const fs::path folder = current.parent_path();
    // Any file ending in ".log" is deleted, whatever the rest of its name. The ending is matched
    // with its case, so "old.LOG" stays, as does the text file.
    for (const char* name : {"lumora_archived_1.log", "lumora_archived_2.log", "latest.log", "notes.txt", "old.LOG"})
        ASSERT_TRUE(write_file(folder / name, "x\n"));
    // Only files go: a folder whose name ends in ".log" stays, even when it is empty.
    ASSERT_TRUE(fs::create_directory(folder / "kept.log"));
    // Makes sure that the current log exists too, so its absence afterwards is the work of
    // clear_logs.
    write_lines(2);
    EXPECT_TRUE(value("clear_logs").is_null());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "old.LOG", "kept.log"}));

    // The current file was deleted, not just emptied, so reading it reports the system's error
    // until something is logged again.
    EXPECT_EQ(error("read_recent_logs"), "Failed to read log file: No such file or directory (os error 2)");

    EXPECT_TRUE(value("log_from_frontend", {{"level", "debug"}, {"module", "Chat"}, {"message", "opened"}}).is_null());
    EXPECT_EQ(log_path(), current);
    core::Json lines = value("read_recent_logs");
    // Exactly one line shows that clearing and the failed read left no lines of their own in the
    // new file.
    ASSERT_EQ(lines.size(), 1u);
    core::Json line = core::Json::parse(lines[0].get<std::string>());
    EXPECT_EQ(line["level"], "debug");
    // The module gets a prefix that sets the page's lines apart from those of the program itself.
    EXPECT_EQ(line["module"], "Frontend:Chat");
    EXPECT_EQ(line["message"], "opened");
    // A call without data leaves the key out altogether. This differs from data that is given as
    // null, which the test of the front-end data covers.
    EXPECT_FALSE(line.contains("data"));
}

TEST_F(LogCommandsTest, ALinkPlantedAtTheLogsFolderLeadsNeitherClearingNorReadingOutside) {
    const fs::path current = log_path();
    const fs::path folder = current.parent_path();
    testing_support::TempDir outside("user-logs");
    ASSERT_TRUE(write_file(outside / "important.log", "the user's own\n"));
    // A file with the current log's own name sits in the outside folder, so a read that followed
    // the link would succeed and the test would notice.
    ASSERT_TRUE(write_file(outside.path() / current.filename(), "not ours\n"));
    const fs::path aside = folder.string() + ".aside";
    // The real folder moves aside first, because the link needs its name.
    fs::rename(folder, aside);
    fs::create_symlink(outside.path(), folder);

    // Clearing still answers with success although it deletes nothing, so the files outside have
    // to be checked directly.
    EXPECT_TRUE(value("clear_logs").is_null());
    EXPECT_TRUE(fs::exists(outside / "important.log"));
    EXPECT_TRUE(fs::exists(outside.path() / current.filename()));
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix.
    // The rest of the message comes from the system and is left open.
    EXPECT_EQ(error("read_recent_logs").rfind("Failed to read log file: ", 0), 0u);

    // Removing a link deletes the link and not the folder it points to. That frees the name, so
    // the real logs folder can return to its place.
    fs::remove(folder);
    fs::rename(aside, folder);
}

TEST_F(LogCommandsTest, FrontEndDataIsParsedWhenItIsJsonAndKeptAsTextOtherwise) {
    struct Case {
        const char* data;
        core::Json expected;
    };
    // The data arrives as text. Text that parses as JSON is logged as that value, so "null"
    // becomes a real null, while "not json" does not parse and is logged as the string itself.
    const Case cases[] = {{R"({"a":1})", {{"a", 1}}}, {"not json", "not json"}, {"null", nullptr}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // Clearing before each case leaves the new line as the first one, which is why index 0 can
        // be read below.
        value("clear_logs");
        value("log_from_frontend", {{"level", "INFO"}, {"module", "M"}, {"message", "m"}, {"data", c.data}});
        core::Json line = core::Json::parse(value("read_recent_logs")[0].get<std::string>());
        // Presence is checked separately, because in the null case a missing key could otherwise
        // pass for the expected value.
        ASSERT_TRUE(line.contains("data"));
        EXPECT_EQ(line["data"], c.expected);
    }
}

class AccountCommandsTest : public CommandsFixture {};

TEST_F(AccountCommandsTest, UserInfoFollowsTheEnvironmentWithItsFallbacks) {
    // The full name comes from a replaceable function in the context, so the test does not depend
    // on the account it runs under.
    context.full_user_name = [] { return std::optional<std::string>("Ana Pérez"); };
    // Both names of each variable are set, to show which one wins: USER before USERNAME, and HOME
    // before USERPROFILE.
    environment = {{"USER", "ana"}, {"USERNAME", "other"}, {"HOME", "/home/ana"}, {"USERPROFILE", "/profile"}};
    // Comparing the dumped text also fixes the order of the keys, which a comparison of single
    // fields would leave open.
    EXPECT_EQ(value("get_user_info").dump(),
              R"({"username":"ana","full_name":"Ana Pérez","home_dir":"/home/ana","email":null})");
    // With the preferred variables gone, the other two are used. A full name that is not available
    // becomes null instead of being filled with the user name.
    environment = {{"USERNAME", "other"}, {"USERPROFILE", "/profile"}};
    context.full_user_name = [] { return std::optional<std::string>(); };
    EXPECT_EQ(value("get_user_info").dump(),
              R"({"username":"other","full_name":null,"home_dir":"/profile","email":null})");
    environment = {{"USER", ""}, {"HOME", ""}};
    EXPECT_EQ(value("get_user_info").dump(), R"({"username":"","full_name":null,"home_dir":"","email":null})");
    // With no variable set at all, the user name falls back to a fixed word.
    environment = {};
    EXPECT_EQ(value("get_user_info")["username"], "Usuario");
}

TEST_F(AccountCommandsTest, OneDriveFoldersArePersonalFirstThenBusinessFolders) {
    testing_support::TempDir home;
    environment = {{"HOME", home.path().string()}};
    // A home folder without any OneDrive folder is a normal result and gives an empty list, unlike
    // the missing home variable at the end of this test.
    EXPECT_EQ(value("detect_onedrive_folders"), core::Json::array());
    fs::create_directories(home / "OneDrive");
    // A business folder is recognised by the prefix "OneDrive - ", and what follows is its account
    // name. The match respects case, so the lower-case folder below is passed over, and so is the
    // plain file, because it is not a directory.
    fs::create_directories(home / "OneDrive - Contoso Edu");
    fs::create_directories(home / "OneDrive - ");
    fs::create_directories(home / "onedrive - lower");
    ASSERT_TRUE(write_file(home / "OneDrive - File", "x"));
    core::Json folders = value("detect_onedrive_folders");
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].dump(), core::Json({{"path", (home / "OneDrive").string()},
                                             {"name", "OneDrive Personal"},
                                             {"is_business", false},
                                             {"account_name", nullptr}})
                                     .dump());
    // The business folders are collected in a map, so the test does not depend on the order in
    // which the directory is listed. The personal folder at index 0 was checked above.
    std::map<std::string, std::string> business;
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_TRUE(folders[i]["is_business"].get<bool>());
        business[folders[i]["name"]] = folders[i]["account_name"];
    }
    EXPECT_EQ(business, (std::map<std::string, std::string>{{"OneDrive - ", ""}, {"OneDrive - Contoso Edu", "Contoso Edu"}}));
    environment = {};
    // Without a home variable there is no place to search, so the command fails instead of
    // returning an empty list.
    EXPECT_EQ(error("detect_onedrive_folders"), "environment variable not found");
}

TEST_F(AccountCommandsTest, SetUpIsCompleteOnceTheMarkerExists) {
    EXPECT_EQ(value("check_setup_complete"), false);
    // The existence of this file in the configuration folder is the whole set-up state; the
    // command needs no entry in config.json.
    ASSERT_TRUE(write_file(*folders.get_config_dir() / ".setup_complete", "x"));
    EXPECT_EQ(value("check_setup_complete"), true);
}

TEST_F(AccountCommandsTest, TheFirstRunScreensRecordTheAddressAndMarkSetUpDone) {
    const auto dir = *folders.get_config_dir();
    // Removing a file that does not exist is no error, so this gives the same start whether or not
    // the marker is there.
    std::filesystem::remove(dir / ".setup_complete");
    EXPECT_EQ(table.find("mark_setup_complete")->mode, lumora::commands::RunMode::TaskWithoutArguments);
    EXPECT_TRUE(value("save_user_email", {{"email", " ana@example.org "}}).is_null());
    // The address is stored exactly as it was sent, with the spaces at both ends.
    EXPECT_EQ(read_file(dir / ".user_email"), " ana@example.org ");
    // An address with a line break is refused, which keeps the stored address to a single line.
    EXPECT_FALSE(error("save_user_email", {{"email", "ana@example.org\r\nX-Evil: 1"}}).empty());
    EXPECT_EQ(read_file(dir / ".user_email"), " ana@example.org ") << "a refused address writes nothing";
    EXPECT_EQ(error("save_user_email"), "invalid args `email` for command `save_user_email`: command save_user_email "
                                        "missing required key email");
    // Saving the address does not finish the set-up; that takes the separate command below.
    EXPECT_EQ(value("check_setup_complete"), false);
    // The command is registered as a task without arguments, so the extra key is ignored and does
    // not cause an argument error.
    EXPECT_TRUE(value("mark_setup_complete", {{"ignored", 1}}).is_null());
    EXPECT_EQ(value("check_setup_complete"), true);
}

class DomainCommandsTest : public CommandsFixture {};

TEST_F(DomainCommandsTest, AddressesAreAllowedByDomainOrSubdomain) {
    // The domain is taken from the build settings, so the cases stay valid when the configured
    // list changes.
    const std::string first(lumora::config::build::default_sign_in_domains[0]);
    std::string upper = "ANA@" + first;
    // toupper is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast to unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Case is ignored, and a subdomain must be set off by a dot: "a.b." before the domain passes,
    // while "evil" joined directly to it does not. The domain also has to end the address, so
    // ".com" or a space after it fails.
    const std::pair<std::string, bool> cases[] = {
        {"ana@" + first, true},
        {upper, true},
        {"ana@a.b." + first, true},
        {"ana@evil" + first, false},
        {"ana@" + first + ".com", false},
        {"ana@" + first + " ", false},
        {"ana", false},
        {"ana@", false},
        {"", false},
        {"ana@" + first + "@evil.example", true},
        {"ana@evil.example@" + first, false},
    };
    for (const auto& [address, allowed] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(value("validate_email_domain", {{"email", address}}), allowed);
    }
}

TEST_F(DomainCommandsTest, TheDisplayListHasFiveDomainsWithoutSubdomainsEachOfThemAllowed) {
    core::Json domains = value("get_allowed_domains");
    ASSERT_EQ(domains.size(), 5u);
    const auto& d = lumora::config::build::default_sign_in_domains;
    const auto& s = lumora::config::build::secondary_sign_in_domains;
    // The display list is a selection in a fixed order: entries 0, 1, 3 and 4 of the default
    // domains, then the first secondary one. Entry 2 is left out, so changing the order of the
    // build settings changes what the page shows.
    const std::vector<std::string> expected = {"@" + std::string(d[0]), "@" + std::string(d[1]),
                                               "@" + std::string(d[3]), "@" + std::string(d[4]),
                                               "@" + std::string(s[0])};
    EXPECT_EQ(domains.get<std::vector<std::string>>(), expected);
    // Ties the list to the check: each domain shown already starts with "@", so putting "x" before
    // it gives a complete address that must be accepted.
    for (const auto& domain : expected) EXPECT_EQ(value("validate_email_domain", {{"email", "x" + domain}}), true);
}

}  // namespace
}  // namespace commands_test
