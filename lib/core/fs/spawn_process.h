// Starting a child program in a process group of its own, so that its whole group can be stopped together.
//
// The child gets exactly the given environment (nothing is inherited), default signal dispositions and an empty
// signal mask; the caller's file actions wire its standard streams.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace core {

// The child's pid, or the errno value of the failed start. argv[0] is `program`.
std::expected<pid_t, int> spawn_in_own_group(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             const posix_spawn_file_actions_t& actions);

}  // namespace core
