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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/fs/spawn_process.h"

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
