#include "commands/host_dispatcher.h"

namespace lumora::commands {

bool HostDispatcher::dispatch_command(std::string_view name, const core::Json& args, host::ReplyFn reply) {
    return table_.dispatch_command(name, args, [reply = std::move(reply)](CommandResult result) {
        reply(result ? host::IpcReply::success(*result) : host::IpcReply::failure(std::move(result.error())));
    });
}

}  // namespace lumora::commands
