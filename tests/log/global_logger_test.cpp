#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json_fwd.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumora::Folders;
using testing_support::read_file;
using testing_support::TempDir;

// Lines of `module` written after the first `skip_bytes` bytes of the file.
std::vector<nlohmann::json> lines_of_module(const fs::path& file, const std::string& module, std::size_t skip_bytes) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(read_file(file).substr(skip_bytes));
    for (std::string line; std::getline(in, line);) {
        auto parsed = nlohmann::json::parse(line);  // throws, failing the test, on a torn line
        if (parsed["module"] == module) lines.push_back(std::move(parsed));
    }
    return lines;
}

// The global logger's file. When the whole program runs in one process, an earlier test may have given the
// logger a temporary folder that is gone by now: make it again.
// Rotation is turned off so that repeated runs in one process find all their lines in one file.
fs::path global_log_path() {
    auto logger = lumora::log::lock_logger();
    fs::create_directories(logger->path().parent_path());
    logger->set_max_size_for_tests(std::numeric_limits<std::uint64_t>::max());
    return logger->path();
}

TEST(GlobalLogger, ThreadsNeverInterleaveLines) {
    TempDir root;
    lumora::log::init_logger(Folders({.appdata = root.path().string()}));
    const fs::path file = global_log_path();
    const std::size_t earlier_bytes = read_file(file).size();
    constexpr int threads = 8;
    constexpr int lines_per_thread = 200;
    // Long messages make a torn write likely if lines were not written whole under the lock.
    const std::string padding(2000, 'x');
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t, &padding] {
                for (int i = 0; i < lines_per_thread; ++i)
                    lumora::log::write("DEBUG", "concurrency_test", padding, core::Json{{"thread", t}, {"seq", i}});
            });
    }

    auto lines = lines_of_module(file, "concurrency_test", earlier_bytes);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * lines_per_thread));
    std::map<int, int> next_seq;
    for (const auto& line : lines) {
        EXPECT_EQ(line["message"], padding);
        const int t = line["data"]["thread"];
        EXPECT_EQ(line["data"]["seq"], next_seq[t]++) << "one thread's lines keep their order";
    }
}

TEST(GlobalLogger, CreatedOnceAndKeptForTheProcess) {
    TempDir first_root;
    TempDir second_root;
    lumora::log::init_logger(Folders({.appdata = first_root.path().string()}));
    fs::path first_path;
    {
        auto logger = lumora::log::lock_logger();
        first_path = logger->path();
    }
    lumora::log::init_logger(Folders({.appdata = second_root.path().string()}));
    lumora::log::info("startup", "after a second init");
    auto logger = lumora::log::lock_logger();
    EXPECT_EQ(logger->path(), first_path);
    EXPECT_FALSE(fs::exists(second_root / "lumora"));
}

// Runs as a probe when a copy of this program is started with the probe folder in its environment.
constexpr const char* probe_variable = "LUMORA_LOG_SOURCE_PROBE_DIR";

TEST(GlobalLogger, ProgramNamedLumoraCliMarksLinesAsCli) {
    if (const char* probe_dir = std::getenv(probe_variable)) {
        lumora::log::Logger logger(Folders({.appdata = std::string(probe_dir)}));
        logger.log("INFO", "probe", "from the copy");
        return;
    }

    TempDir root;
    lumora::log::Logger own(Folders({.appdata = (root / "own").string()}));
    own.log("INFO", "probe", "from the test program");
    EXPECT_EQ(nlohmann::json::parse(read_file(own.path()))["source"], "Desktop");

    const fs::path copy = root / "lumora-cli-probe";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    const fs::path probe_dir = root / "probe";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(probe_variable) + "=" + probe_dir.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = copy.string();
    std::string filter = "--gtest_filter=GlobalLogger.ProgramNamedLumoraCliMarksLinesAsCli";
    char* argv[] = {program.data(), filter.data(), nullptr};

    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(probe_dir / "lumora" / "logs")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    auto line = nlohmann::json::parse(read_file(files.front()));
    EXPECT_EQ(line["message"], "from the copy");
    EXPECT_EQ(line["source"], "CLI");
}

}  // namespace
