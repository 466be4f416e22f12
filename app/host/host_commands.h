// HostCommands: the commands the desktop host answers itself, in front of the program's command table.
// Today that is `log_from_frontend`, which writes the front end's log lines into the session log with the
// module "Frontend:<module>". Every other name goes to the next dispatcher (none: "not found").
//
// Thread-safety: `dispatch_command` may be called from any thread; the log line is written before it returns.
#pragma once

#include "host/ipc_types.h"

namespace lumora::host {

class HostCommands final : public CommandDispatcher {
public:
    // `next` answers the names this table does not know; it may be null and must outlive this object.
    explicit HostCommands(CommandDispatcher* next = nullptr) : next_(next) {}

    bool dispatch_command(std::string_view name, const core::Json& args, ReplyFn reply) override;

private:
    CommandDispatcher* next_;
};

}  // namespace lumora::host
