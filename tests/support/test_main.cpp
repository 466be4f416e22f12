// Entry point of every test executable. Each test runs in its own process (CTest runs one test per process), so
// the environment is set here, before any thread starts: a fresh temporary APPDATA and HOME, and a fixed TZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/http/url_policy.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    auto home = std::make_unique<testing_support::TempDir>("lumora-home");
    std::filesystem::create_directories(home->path() / "AppData" / "Roaming");
    ::setenv("HOME", home->path().c_str(), 1);
    ::setenv("APPDATA", (home->path() / "AppData" / "Roaming").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::testing::InitGoogleTest(&argc, argv);
    core::http::set_loopback_only_for_tests(true);  // a test that forgot its local peer fails instead of leaving
    int rc = RUN_ALL_TESTS();
    home.reset();
    return rc;
}
