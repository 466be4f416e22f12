// How the process ends once its shutdown has run (Shell::shutdown). The back end, the task pool and the services
// they hold are never destroyed, and a job the shutdown could not wait for (one that cannot be cut short, or one
// past its bound) may still run on a pool thread: ending through `exit` would run the static objects' destructors
// (logger, database library, HTTP library, toolkit) under it. So the process ends with `_exit`: the log is written
// line by line, printed lines are flushed as they are printed, and the database keeps every committed change.
//
// A quit must also end the process within a bound whatever hangs: `arm_exit_deadline` starts (once) a watchdog
// that ends the process with the given status when the deadline passes.
//
// Thread-safety: both may be called from any thread.
#pragma once

#include <chrono>

namespace lumora::app {

// The time from a quit request to the process's end, at most.
inline constexpr std::chrono::milliseconds kExitDeadline{4500};

// Ends the process with `status` at `after` from now unless it ended before; later calls do nothing.
void arm_exit_deadline(int status, std::chrono::milliseconds after = kExitDeadline);

// Ends the process with `status`, destroying nothing.
[[noreturn]] void end_process(int status);

}  // namespace lumora::app
