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
// A process can leave its group (setsid, a double fork), out of the guard's reach. So the process the program was
// started as stays behind as its reaper, and the program goes on in its child: the reaper is a child subreaper,
// so every descendant whose parent ends comes to it. When the program ends, however it ends, the reaper ends every
// process it has inherited, then leaves with the program's status. It passes on the signals other processes send
// it (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2); the program dies with it (a kill -9 of the reaper
// leaves the groups to the guard). A program launched for the user (a browser, a viewer) carries
// kOpenedForUserEntry in its environment and is left running, with its descendants.
//
// Thread-safety: start_child_group_guard() once, before other threads run; guard_child_group() from any thread.
#pragma once

#include <sys/types.h>

namespace core {

// The environment entry of a program launched for the user, which the reaper leaves running.
inline constexpr const char* kOpenedForUserName = "LUMORA_OPENED_FOR_USER";
inline constexpr const char* kOpenedForUserValue = "1";
inline constexpr const char* kOpenedForUserEntry = "LUMORA_OPENED_FOR_USER=1";

// Starts the reaper (this call returns in the program, the reaper's child) and forks the guard. Without them (a
// test binary that never starts one) guard_child_group() does nothing. Returns false when the guard could not be
// started (the program runs on without it).
bool start_child_group_guard();

// Hands the process group `pgid` to the guard.
void guard_child_group(pid_t pgid);

}  // namespace core
