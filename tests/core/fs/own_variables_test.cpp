// The variables the program sets for itself and its web view never reach the programs it launches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fs/spawn_process.h"
#include "core/fs/unique_fd.h"

namespace {

// What `/usr/bin/env` prints when started by spawn_in_own_group with `environment`.
std::string environment_seen_by_child(const std::vector<std::string>& environment) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    core::UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    const auto pid = core::spawn_in_own_group("/usr/bin/env", {}, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    (void)write_end.close();
    if (!pid) return {};
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return out;
}

TEST(OwnVariables, AreSetForTheProgramAndLeftOutOfWhatItLaunches) {
    ::unsetenv("LUMORA_TEST_OWN_SETTING");
    ::setenv("LUMORA_TEST_USER_SETTING", "del-usuario", 1);
    core::set_own_variable("LUMORA_TEST_OWN_SETTING", "propio");
    core::set_own_variable("LUMORA_TEST_USER_SETTING", "propio");  // the user's value stays, and stays theirs

    ASSERT_NE(std::getenv("LUMORA_TEST_OWN_SETTING"), nullptr);
    EXPECT_STREQ(std::getenv("LUMORA_TEST_OWN_SETTING"), "propio");
    EXPECT_STREQ(std::getenv("LUMORA_TEST_USER_SETTING"), "del-usuario");
    const auto own = core::own_variables();
    EXPECT_NE(std::find(own.begin(), own.end(), "LUMORA_TEST_OWN_SETTING"), own.end());
    EXPECT_EQ(std::find(own.begin(), own.end(), "LUMORA_TEST_USER_SETTING"), own.end());

    // Even a launcher that copies the program's environment whole does not hand them on.
    const std::string seen = environment_seen_by_child(
        {"PATH=/usr/bin:/bin", "LUMORA_TEST_OWN_SETTING=propio", "LUMORA_TEST_USER_SETTING=del-usuario"});
    EXPECT_NE(seen.find("PATH=/usr/bin:/bin\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("LUMORA_TEST_USER_SETTING=del-usuario\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("LUMORA_TEST_OWN_SETTING"), std::string::npos) << seen;

    // The process that takes the program's place on a restart starts from what the program was given.
    const std::vector<std::string> restart = core::environment_without_own_variables();
    EXPECT_NE(std::find(restart.begin(), restart.end(), "LUMORA_TEST_USER_SETTING=del-usuario"), restart.end());
    for (const std::string& entry : restart) EXPECT_FALSE(entry.starts_with("LUMORA_TEST_OWN_SETTING=")) << entry;
    ::unsetenv("LUMORA_TEST_OWN_SETTING");
    ::unsetenv("LUMORA_TEST_USER_SETTING");
}

}  // namespace
