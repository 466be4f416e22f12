// Starting a child program in a process group of its own, so that its whole group can be stopped together, and
// ends with the program when the program is killed (child_group_guard.h).
//
// The child gets exactly the given environment (nothing is inherited) less the program's own variables (below),
// default signal dispositions and an empty signal mask; the caller's file actions wire its standard streams.
//
// The program's own variables are settings it puts in its own environment for itself and its web view's
// processes (the renderer, the script engine): programs it launches for the user (a browser, a viewer, a shell
// command) must not inherit them. Every launcher leaves them out.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace core {

// Sets `name` to `value` in the program's environment unless it is set already (a value the user gave is kept, and
// is not the program's own), and then counts it among the program's own variables. Call during start-up, before
// other threads run.
void set_own_variable(const char* name, const char* value);

// The names of the program's own variables.
std::vector<std::string> own_variables();

// `environment` ("NAME=value" entries) without the program's own variables.
std::vector<std::string> without_own_variables(std::vector<std::string> environment);

// The program's current environment without its own variables: what the program was started with, for the
// process that takes its place when it restarts itself (which must not take them as the user's own).
std::vector<std::string> environment_without_own_variables();

// The child's pid, or the errno value of the failed start. argv[0] is `program`.
std::expected<pid_t, int> spawn_in_own_group(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             const posix_spawn_file_actions_t& actions);

}  // namespace core
