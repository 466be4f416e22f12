/*
 * Launches child programs in process groups of their own and controls which environment variables
 * they receive. set_own_variable records names in one mutex-guarded list; the filters read a copy
 * of it through own_variables and drop matching entries, and spawn_in_own_group applies the same
 * filter before it starts a child.
 */
#include "core/fs/spawn_process.h"

#include "core/fs/child_group_guard.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace core {

namespace {

std::mutex own_mutex;
// Callers hold own_mutex while they use the returned reference.
std::vector<std::string>& own_names() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
    // A repeated call for a name also ends here, so the list gains no duplicate.
    if (std::getenv(name) != nullptr) return;
    if (::setenv(name, value, 0) != 0) return;
    std::lock_guard lock(own_mutex);
    own_names().emplace_back(name);
}

std::vector<std::string> own_variables() {
    std::lock_guard lock(own_mutex);
    return own_names();
}

std::vector<std::string> without_own_variables(std::vector<std::string> environment) {
    const std::vector<std::string> own = own_variables();
    std::erase_if(environment, [&](const std::string& entry) {
        // "A=1" gives the name "A"; an entry without '=' is compared whole. Names must match
        // exactly, so "AB=1" stays when only "A" is listed.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return std::find(own.begin(), own.end(), name) != own.end();
    });
    return environment;
}

std::vector<std::string> environment_without_own_variables() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return without_own_variables(std::move(environment));
}

std::expected<pid_t, int> spawn_in_own_group(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             const posix_spawn_file_actions_t& actions) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all_signals, no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    // Group 0 makes the child's pid its group id as well, so the returned pid also names the
    // group.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Ignored signals and the blocked mask would otherwise survive the exec into the child.
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since growing it could move the strings;
    // it must outlive the spawn call.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = without_own_variables(environment);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) return std::unexpected(spawned);
    guard_child_group(pid);
    return pid;
}

}  // namespace core
