// CommandDispatcherSlot: where a transport's IPC core finds the program's command table. The transport is built
// before the back end (the window must exist before start-up runs); start-up installs the table's dispatcher here
// once the managed state is registered. Until then, and when nothing is installed, every program command answers
// "Command {} not found", as an unknown name does.
//
// Thread-safety: `install` and `dispatch_command` may be called from any thread; the installed dispatcher must
// outlive every call that reached it.
#pragma once

#include <atomic>

#include "host/ipc_types.h"

namespace lumora::host {

class CommandDispatcherSlot final : public CommandDispatcher {
public:
    void install(CommandDispatcher* dispatcher) { installed_.store(dispatcher, std::memory_order_release); }

    bool dispatch_command(std::string_view name, const core::Json& args, ReplyFn reply) override {
        CommandDispatcher* target = installed_.load(std::memory_order_acquire);
        return target != nullptr && target->dispatch_command(name, args, std::move(reply));
    }

private:
    std::atomic<CommandDispatcher*> installed_{nullptr};
};

}  // namespace lumora::host
