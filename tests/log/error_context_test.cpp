/*
 * Checks that the context helpers leave a success untouched and wrap a failure in a new error,
 * whose message is the given text and whose cause is the original failure. The same behaviour is
 * expected for plain error codes, for `std::expected` values and for `core::Result`. `message()`
 * gives the outer text alone, while `chain()` joins it with its causes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "log/error_context.h"
#include "support/temp_dir.h"

namespace {

using lumora::io_result_context;
using lumora::OsError;
using lumora::path_result_context;

TEST(ErrorContext, SuccessPassesThrough) {
    EXPECT_TRUE(io_result_context(std::error_code{}, "Failed to save user email").has_value());
    EXPECT_TRUE(io_result_context(core::Result<void>{}, "Failed to save user email").has_value());
    std::expected<std::filesystem::path, std::error_code> found = std::filesystem::path("/srv/x");
    EXPECT_EQ(path_result_context(found, "Failed to get app data directory").value(), "/srv/x");
}

TEST(ErrorContext, FailureShowsTheMessageAndKeepsTheOsErrorAsCause) {
    testing_support::TempDir dir;
    // A real failure: a file stands where a folder is needed.
    ASSERT_TRUE(testing_support::write_file(dir / "blocker", "x"));
    std::error_code ec;
    // Fails on any account, root included, because a regular file cannot have children.
    std::filesystem::create_directories(dir / "blocker" / "sub", ec);
    ASSERT_TRUE(ec);
    auto saved = io_result_context(ec, "Failed to save user email");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "Failed to save user email");
    // Stops before the cause is dereferenced below.
    ASSERT_NE(saved.error().cause(), nullptr);
    EXPECT_TRUE(saved.error().cause()->has_domain<OsError>());
    EXPECT_EQ(static_cast<int>(saved.error().cause()->code<OsError>()), ec.value());

    // The numbers in these texts are the Linux errno values, EACCES 13 and ENOENT 2. One code uses
    // the generic category and the other the system category, and both must read the same way.
    auto denied = io_result_context(std::error_code(EACCES, std::generic_category()), "Failed to write setup marker");
    EXPECT_EQ(denied.error().chain(), "Failed to write setup marker: Permission denied (os error 13)");

    std::expected<std::filesystem::path, std::error_code> lookup = std::unexpected(std::error_code(ENOENT, std::system_category()));
    auto path = path_result_context(lookup, "Failed to get app data directory");
    EXPECT_EQ(path.error().chain(), "Failed to get app data directory: No such file or directory (os error 2)");
}

TEST(ErrorContext, ContextOverAnErrorValueKeepsItsChain) {
    core::Result<std::filesystem::path> inner = core::fail(core::Error("environment variable not found"));
    auto path = path_result_context(std::move(inner), "Failed to get app data directory");
    EXPECT_EQ(path.error().message(), "Failed to get app data directory");
    // The inner error has no OS code, so its own text follows the colon.
    EXPECT_EQ(path.error().chain(), "Failed to get app data directory: environment variable not found");
}

}  // namespace
