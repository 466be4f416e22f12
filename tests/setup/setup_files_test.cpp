// The first-run commands that write the configuration folder's marker files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "log/folders.h"
#include "log/logger.h"
#include "setup/setup_error.h"
#include "setup/setup_marker.h"
#include "setup/user_email.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using lumora::Folders;
using testing_support::read_file;

Folders folders_at(const std::filesystem::path& appdata) {
    Folders::Environment env;
    env.appdata = appdata.string();
    return Folders(env);
}

// Folders whose product folder cannot be resolved at all (no APPDATA, no HOME).
Folders folders_without_root() { return Folders(Folders::Environment{}); }

std::string session_log() {
    lumora::log::logger_instance();
    return read_file(lumora::log::lock_logger()->path());
}

class SetupFiles : public ::testing::Test {
protected:
    testing_support::TempDir root{"setup-files"};
    Folders folders = folders_at(root.path());
    std::filesystem::path config_dir = root.path() / "lumora";
};

TEST_F(SetupFiles, UserEmailIsStoredExactlyAndReplacedWhole) {
    // Empty, padded with spaces (the reader trims, not the writer), non-ASCII, and a shorter address after a
    // longer one: each save replaces the whole file.
    for (const std::string email : {"una.direccion.larga@ejemplo.mx", "", "  ana@ejemplo.mx  ", "josé@ejemplo.mx", "b@c"}) {
        auto answer = lumora::setup::save_user_email(folders, email);
        ASSERT_TRUE(answer.has_value()) << answer.error().chain();
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(read_file(config_dir / ".user_email"), email);
    }
}

TEST_F(SetupFiles, UserEmailIsNeverWrittenToTheLog) {
    ASSERT_TRUE(lumora::setup::save_user_email(folders, "secreto.personal@ejemplo.mx").has_value());
    std::string log = session_log();
    EXPECT_NE(log.find("User email saved"), std::string::npos);
    EXPECT_EQ(log.find("secreto.personal"), std::string::npos);
}

TEST_F(SetupFiles, UserEmailWithControlCharactersIsRefusedAndNothingChanges) {
    ASSERT_TRUE(lumora::setup::save_user_email(folders, "anterior@ejemplo.mx").has_value());
    const std::string refused[] = {
        "a@b.c\r\nX-Injected: 1",  // header injection
        "a@b.c\n",
        "a\tb@c.d",
        std::string("a\0b@c.d", 7),
        "a\x7f@b.c",
        "a\xc2\x85@b.c",  // NEL, a C1 control
        "a\xff@b.c",      // not UTF-8
    };
    for (const std::string& email : refused) {
        auto answer = lumora::setup::save_user_email(folders, email);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().is(lumora::setup::SetupError::InvalidEmail));
        EXPECT_EQ(answer.error().message(),
                  "El correo electrónico no puede contener caracteres de control ni saltos de línea");
        EXPECT_EQ(read_file(config_dir / ".user_email"), "anterior@ejemplo.mx");
    }
}

TEST_F(SetupFiles, UserEmailLongerThanAnAddressCanBeIsRefused) {
    ASSERT_TRUE(lumora::setup::save_user_email(folders, "anterior@ejemplo.mx").has_value());
    const std::string longest = std::string(64, 'a') + "@" + std::string(255, 'b');  // 320 bytes
    for (const std::string& email : {longest + "c", std::string(200 * 1024, 'x')}) {
        auto answer = lumora::setup::save_user_email(folders, email);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().is(lumora::setup::SetupError::InvalidEmail));
        EXPECT_EQ(answer.error().message(), "El correo electrónico no puede tener más de 320 caracteres");
        EXPECT_EQ(read_file(config_dir / ".user_email"), "anterior@ejemplo.mx");
    }
    ASSERT_TRUE(lumora::setup::save_user_email(folders, longest).has_value());
    EXPECT_EQ(read_file(config_dir / ".user_email"), longest);
}

TEST_F(SetupFiles, WriteFailuresAnswerTheFixedMessageWithTheCauseKept) {
    // A folder where the file should be makes the write fail.
    std::filesystem::create_directories(config_dir / ".user_email");
    std::filesystem::create_directories(config_dir / ".setup_complete");

    auto email = lumora::setup::save_user_email(folders, "a@b.c");
    ASSERT_FALSE(email.has_value());
    EXPECT_EQ(email.error().message(), "Failed to save user email");
    ASSERT_NE(email.error().cause(), nullptr);
    EXPECT_NE(email.error().chain().find("Is a directory"), std::string::npos);

    auto marker = lumora::setup::mark_setup_complete(folders);
    ASSERT_FALSE(marker.has_value());
    EXPECT_EQ(marker.error().message(), "Failed to write setup marker");
    ASSERT_NE(marker.error().cause(), nullptr);
}

TEST(SetupFilesWithoutFolder, CommandsAnswerTheFolderErrorAndWriteNothing) {
    Folders folders = folders_without_root();
    auto email = lumora::setup::save_user_email(folders, "a@b.c");
    ASSERT_FALSE(email.has_value());
    EXPECT_EQ(email.error().message(), "Failed to get config directory");
    auto marker = lumora::setup::mark_setup_complete(folders);
    ASSERT_FALSE(marker.has_value());
    EXPECT_EQ(marker.error().message(), "Failed to get config directory");
}

TEST_F(SetupFiles, MarkSetupCompleteCreatesTheFolderAndRewritesTheMarker) {
    EXPECT_FALSE(folders.is_setup_complete());
    const auto first = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 7min + 9s;
    auto answer = lumora::setup::mark_setup_complete(folders, first);
    ASSERT_TRUE(answer.has_value()) << answer.error().chain();
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(folders.is_setup_complete());
    EXPECT_EQ(read_file(config_dir / ".setup_complete"), "2024-03-05 14:07:09 UTC");

    ASSERT_TRUE(lumora::setup::mark_setup_complete(folders, first + 1h + 250ms).has_value());
    EXPECT_EQ(read_file(config_dir / ".setup_complete"), "2024-03-05 15:07:09.250 UTC");
    EXPECT_NE(session_log().find("Setup marked as complete"), std::string::npos);
}

TEST(SetupMarkerText, FractionUsesTheFewestExactDigits) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2025} / 12 / 31} + 23h + 59min + 59s;
    struct Case {
        system_clock::time_point moment;
        const char* text;
    };
    const Case cases[] = {
        {base, "2025-12-31 23:59:59 UTC"},
        {base + 5ms, "2025-12-31 23:59:59.005 UTC"},
        {base + 120us, "2025-12-31 23:59:59.000120 UTC"},
        {base + 999'999'999ns, "2025-12-31 23:59:59.999999999 UTC"},
        {sys_days{year{1970} / 1 / 1}, "1970-01-01 00:00:00 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(lumora::setup::setup_marker_text(c.moment), c.text);
}

}  // namespace
