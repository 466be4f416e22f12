// HostDispatcher: the command table as the desktop host's CommandDispatcher, so every call from the page that the
// host admits reaches the table (an unknown name makes the host answer "Command {} not found").
// Thread-safety: as CommandTable::dispatch_command.
#pragma once

#include "commands/command_table.h"
#include "host/ipc_types.h"

namespace lumora::commands {

class HostDispatcher final : public host::CommandDispatcher {
public:
    // `table` must outlive this object.
    explicit HostDispatcher(CommandTable& table) : table_(table) {}

    bool dispatch_command(std::string_view name, const core::Json& args, host::ReplyFn reply) override;

private:
    CommandTable& table_;
};

}  // namespace lumora::commands
