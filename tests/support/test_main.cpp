// Entry point of every test executable. CTest runs one test per process, but a suite must pass just as well when
// its tests run together in one process: so before each test the environment is set afresh, while no test thread
// runs (a new temporary APPDATA and HOME, a fixed TZ), the process's service addresses go back to the defaults and
// the session log starts over in the new folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/endpoints.h"
#include "core/http/url_policy.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace {

class FreshEnvironmentPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        home_ = std::make_unique<testing_support::TempDir>("lumora-home");
        std::filesystem::create_directories(home_->path() / "AppData" / "Roaming");
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("APPDATA", (home_->path() / "AppData" / "Roaming").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("LUMORA_TEST_ENDPOINTS");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        lumora::config::Endpoints::use_for_process(lumora::config::Endpoints{});
        // The session log follows the new folder, so a test reads its own lines only.
        *lumora::log::lock_logger() = lumora::log::Logger(lumora::Folders::from_environment());
    }
    // The test's fixture is gone by now; its folder goes with it.
    void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

private:
    std::unique_ptr<testing_support::TempDir> home_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnvironmentPerTest);
    core::http::set_loopback_only_for_tests(true);  // a test that forgot its local peer fails instead of leaving
    return RUN_ALL_TESTS();
}
