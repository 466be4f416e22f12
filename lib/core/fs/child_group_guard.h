// The guard that ends the program's child process groups with the program, however the program ends.
//
// A tool's child (a shell command, a document script, an external tool server, the extraction helper) runs in a
// process group of its own. When the program is killed (kill -9, a crash), nothing of the program is left to stop
// those groups, and they would run on under PID 1. The guard is a small process forked at start-up that holds one
// end of a socket whose other end only the program holds: when the program's end closes, whatever ended it, the
// guard kills every group it was handed that still has a process in it, then exits.
//
// A group whose processes have all ended is forgotten within a second, long before the system could hand its
// number to another group.
//
// Thread-safety: start_child_group_guard() once, before other threads run; guard_child_group() from any thread.
#pragma once

#include <sys/types.h>

namespace core {

// Forks the guard. Without it (a test binary that never starts one) guard_child_group() does nothing. Returns
// false when the guard could not be started (the program runs on without it).
bool start_child_group_guard();

// Hands the process group `pgid` to the guard.
void guard_child_group(pid_t pgid);

}  // namespace core
