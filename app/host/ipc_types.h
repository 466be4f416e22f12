// The shapes that travel between the page's bridge and the host, and the two interfaces the host forwards to:
// the program's command table and the desktop's platform operations.
//
// Thread-safety: a ReplyFn may be called from any thread, exactly once; implementations of the interfaces say
// where they run their work.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace lumora::host {

// One call from the page, as the transport received it.
struct IpcRequest {
    std::string name;          // "get_config", "plugin:window|show"
    std::string args;          // the JSON object of arguments, as text ("" means {})
    std::string invoke_key;    // the key the page was given for this launch
    std::string window_label;  // the calling window ("main")
    std::string origin;        // the calling page's origin ("lumora://app")
};

// The answer: a JSON value, or an error text that the page's promise rejects with.
struct IpcReply {
    bool ok = true;
    std::string value = "null";  // JSON text, when ok
    std::string error;           // when not ok

    static IpcReply success(const core::Json& value);
    static IpcReply success_text(std::string json_text) { return {true, std::move(json_text), {}}; }
    static IpcReply failure(std::string text) { return {false, "null", std::move(text)}; }

    // {"ok":true,"value":…} or {"ok":false,"error":"…"}
    std::string envelope() const;
};

using ReplyFn = std::function<void(IpcReply)>;

// The program's own commands (names without the "plugin:" prefix).
class CommandDispatcher {
public:
    virtual ~CommandDispatcher() = default;
    // Runs command `name` with its arguments. Returns false, without calling `reply`, when the name is unknown;
    // otherwise `reply` is called exactly once, on any thread, possibly before this returns.
    virtual bool dispatch_command(std::string_view name, const core::Json& args, ReplyFn reply) = 0;
};

// The desktop side of the framework operations the capability grants: window, dialog, opener, notification and
// process. (The event and app operations are answered by the IPC core itself.)
class PlatformOperations {
public:
    virtual ~PlatformOperations() = default;
    // Runs `plugin`'s `operation`. Returns false, without calling `reply`, when this desktop does not implement
    // it; otherwise `reply` is called exactly once, on any thread.
    virtual bool call(std::string_view plugin, std::string_view operation, const core::Json& args,
                      ReplyFn reply) = 0;
};

}  // namespace lumora::host
