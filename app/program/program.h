// The program: the `--init` wipe when asked for (refused while another instance runs), then the desktop: once its
// event loop is about to run (this instance holds the single-instance lock), the set-up hook creates the back end's
// services and the command table is installed on the window's IPC core; when the window is destroyed and when the
// loop ends, the shell's shutdown work runs. A failed wipe or core start-up ends with 1. SIGTERM and SIGINT end the
// program as "Salir" does. The caller ends the process with the status returned through `end_process`
// (startup/process_exit.h), never through `exit`: jobs the shutdown did not wait for may still run.
//
// Thread-safety: call once, on the main thread; it returns when the program ends.
#pragma once

#include <functional>

namespace lumora::app {

// Runs the program with its command line; returns its exit status. `on_started` runs on the main thread once the
// back end has started and the event loop is about to run (measuring tools hook in there).
int run_program(int argc, char** argv, std::function<void()> on_started = {});

}  // namespace lumora::app
