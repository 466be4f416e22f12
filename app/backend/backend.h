// Backend: what answers the page once the set-up hook has run. From the managed records the hook registered it
// builds the sign-in services (callback listeners, remote-configuration refresh and poller), the command context
// and the command table, and installs the table's dispatcher in the transport's dispatcher slot, so every
// command of the table answers from the page. The program and the test host build it the same way.
//
// Thread-safety: build it on the start-up thread; the dispatcher may be used from any thread afterwards. The
// services keep references into this object: once installed, it lives until the process ends (the program never
// destroys it, because detached tasks may still hold it at exit).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/host_dispatcher.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "host/dispatcher_slot.h"
#include "startup/setup_app.h"

namespace lumora::app {

class Backend {
public:
    // Builds the back end over the records of `shell` and installs its dispatcher in `slot`. `events` receives
    // the window events of the sign-in; `executor` runs the table's tasks and the remote-configuration poller and
    // must outlive the process's use of this object. Fails when a managed record is missing or the service
    // addresses (LUMORA_TEST_ENDPOINTS) are invalid.
    static core::Result<std::unique_ptr<Backend>> start(std::unique_ptr<Shell> shell, const Folders& folders,
                                                        core::Executor& executor,
                                                        std::shared_ptr<core::EventSink> events,
                                                        host::CommandDispatcherSlot& slot);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    Shell& shell() { return *shell_; }
    commands::CommandTable& table();
    // How the commands restart the program (after an update) and end it (after the uninstall). Call before the
    // page can send commands.
    void set_process_control(std::function<void()> restart, std::function<void()> quit);
    // Lets the file commands reach paths the user chose in a dialog or dropped on the window.
    void allow_chosen_paths(const std::vector<std::string>& paths);

    struct Parts;

private:
    explicit Backend(std::unique_ptr<Shell> shell);

    std::unique_ptr<Shell> shell_;
    std::unique_ptr<Parts> parts_;
};

// The set-up hook (start_shell) and then Backend::start: what the program's start-up and the test host run.
// Fails, with the message printed to standard error, when the program must end with status 1.
core::Result<std::unique_ptr<Backend>> start_backend(const Folders& folders, core::Executor& executor,
                                                     std::shared_ptr<core::EventSink> events,
                                                     host::CommandDispatcherSlot& slot, std::FILE* out = stdout);

}  // namespace lumora::app
