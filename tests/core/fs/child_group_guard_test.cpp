// A tool's child process group ends with the program, even when the program is killed with SIGKILL.
#include "core/fs/child_group_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/fs/spawn_process.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kStandInVariable = "LUMORA_GUARD_STAND_IN_FD";

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

// Run by the test below as a separate process standing in for the program: it starts the guard, starts a shell
// that leaves a second process in its group, tells the test the group, and waits to be killed.
TEST(ChildGroupGuard, ProgramStandIn) {
    const char* fd_text = std::getenv(kStandInVariable);
    if (fd_text == nullptr) GTEST_SKIP() << "started only by KilledProgramTakesItsToolChildrenWithIt";
    const int report = std::atoi(fd_text);
    ASSERT_TRUE(core::start_child_group_guard());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto shell = core::spawn_in_own_group("/bin/sh", {"-c", "sleep 300 & exec sleep 300"}, {}, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(shell);
    const pid_t group = *shell;
    ASSERT_EQ(::write(report, &group, sizeof group), ssize_t(sizeof group));
    for (;;) ::pause();
}

constexpr const char* kEscapeFolderVariable = "LUMORA_GUARD_ESCAPE_FOLDER";

// The pid a shell wrote into `file`, once it is there (0 after the ceiling).
pid_t pid_in(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::FILE* in = std::fopen(file.c_str(), "r");
        int pid = 0;
        if (in != nullptr) {
            const bool read = std::fscanf(in, "%d\n", &pid) == 1;
            std::fclose(in);
            if (read && pid > 1) return pid_t(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool process_alive(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::FILE* in = std::fopen(path, "r");
    if (in == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr && close[1] == ' ' && close[2] != 'Z';
}

// The program of the test below: it starts the guard and a shell command whose children leave its group, one with
// setsid under the still running shell, one by a double fork (its parent ended at once), and one opened for the
// user; tells the test its own pid and the command's group, and waits to be killed.
TEST(ChildGroupGuard, EscapingProgramStandIn) {
    const char* fd_text = std::getenv(kStandInVariable);
    const char* folder = std::getenv(kEscapeFolderVariable);
    if (fd_text == nullptr || folder == nullptr) GTEST_SKIP() << "started only by KilledProgramTakesEscapedChildren";
    const int report = std::atoi(fd_text);
    ASSERT_TRUE(core::start_child_group_guard());
    const std::string dir = folder;
    const std::string command =
        "setsid sh -c 'echo $$ > " + dir + "/setsid; exec sleep 300' & "
        "( setsid sh -c 'echo $$ > " + dir + "/double; exec sleep 300' & ) ; "
        "( env " + core::kOpenedForUserEntry + " setsid sh -c 'echo $$ > " + dir + "/opened; exec sleep 300' & ) ; "
        "exec sleep 300";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto shell = core::spawn_in_own_group("/bin/sh", {"-c", command}, {"PATH=/usr/bin:/bin"}, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(shell);
    for (const char* name : {"setsid", "double", "opened"}) ASSERT_GT(pid_in(dir + "/" + name), 0) << name;
    const pid_t reported[2] = {::getpid(), *shell};
    ASSERT_EQ(::write(report, reported, sizeof reported), ssize_t(sizeof reported));
    for (;;) ::pause();
}

// A kill -9 of the program (not of the process it was started as, its reaper) ends what left the command's group
// too; what was opened for the user stays.
TEST(ChildGroupGuard, KilledProgramTakesEscapedChildren) {
    testing_support::TempDir dir("lumora-guard-escape");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const std::string fd_text = std::to_string(report[1]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t started = ::fork();
    ASSERT_GE(started, 0);
    if (started == 0) {
        ::close(report[0]);
        ::setenv(kStandInVariable, fd_text.c_str(), 1);
        ::setenv(kEscapeFolderVariable, dir.path().c_str(), 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=ChildGroupGuard.EscapingProgramStandIn", nullptr);
        ::_exit(127);
    }
    ::close(report[1]);
    pid_t reported[2] = {0, 0};
    const bool got = ::read(report[0], reported, sizeof reported) == ssize_t(sizeof reported);
    ::close(report[0]);
    const pid_t escaped[] = {pid_in(dir / "setsid"), pid_in(dir / "double")};
    const pid_t opened = pid_in(dir / "opened");
    const auto cleanup = [&] {
        for (pid_t pid : {escaped[0], escaped[1], opened})
            if (pid > 1) ::kill(pid, SIGKILL);
        if (reported[1] > 1) ::kill(-reported[1], SIGKILL);
        ::kill(started, SIGKILL);
        ::waitpid(started, nullptr, 0);
    };
    if (!got || reported[0] <= 1 || escaped[0] == 0 || escaped[1] == 0 || opened == 0) {
        cleanup();
        FAIL() << "the stand-in did not start its command";
    }
    EXPECT_NE(reported[0], started) << "the program goes on in the reaper's child";
    for (pid_t pid : escaped) EXPECT_TRUE(process_alive(pid));

    ASSERT_EQ(::kill(reported[0], SIGKILL), 0);
    // The reaper leaves as the program left, once it has ended what the program left behind.
    int status = 0;
    pid_t waited = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((waited = ::waitpid(started, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waited, started) << "the reaper did not leave";
    if (waited == started) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    for (pid_t pid : escaped) EXPECT_FALSE(process_alive(pid)) << pid << " outlived the program";
    EXPECT_TRUE(process_alive(opened)) << "what was opened for the user was ended";
    cleanup();
}

TEST(ChildGroupGuard, KilledProgramTakesItsToolChildrenWithIt) {
    // The killed stand-in's processes are handed to this process, which reaps them: a group of unreaped processes
    // would still answer.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const std::string fd_text = std::to_string(report[1]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        ::setenv(kStandInVariable, fd_text.c_str(), 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=ChildGroupGuard.ProgramStandIn", nullptr);
        ::_exit(127);
    }
    ::close(report[1]);
    pid_t group = 0;
    ASSERT_EQ(::read(report[0], &group, sizeof group), ssize_t(sizeof group));
    ::close(report[0]);
    ASSERT_GT(group, 1);
    EXPECT_TRUE(group_alive(group));

    ASSERT_EQ(::kill(program, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (group_alive(group) && std::chrono::steady_clock::now() < deadline) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(group_alive(group)) << "the shell command's group outlived the program";
    if (group_alive(group)) ::kill(-group, SIGKILL);
}

}  // namespace
