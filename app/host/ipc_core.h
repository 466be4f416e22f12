// IpcCore: every call from the page goes through here, whatever the transport (the native window or the test
// host). It admits the call, then answers it from the right place:
//
//   1. a wrong invoke key: the call is dropped and logged, nothing is answered (`invoke` returns false);
//   2. "plugin:<plugin>|<operation>": admitted only if the window's capability grants it to this window label
//      from a local page, else "Command {} not allowed by ACL"; event and app operations are answered here, the
//      opener's URL scope is checked here ("Not allowed to open url {}"; a mailto: address goes on without its
//      attachment fields) and so is the file scope of the item it reveals ("Not allowed to open path {}"), the
//      rest go to PlatformOperations;
//   3. other names are the program's own commands, forwarded to the CommandDispatcher; they too must come from
//      a local page (a page from elsewhere never reaches the back end);
//   4. an admitted operation nobody implements, and an unknown command, answer "Command {} not found";
//   5. a handler that throws is answered with an error text (once), and nothing is thrown out of `invoke`;
//   6. arguments are read by `parse_request`: above its bounds, or with a repeated key, the call is answered
//      "invalid args for command `{}`: {reason}" and nothing runs.
//
// Thread-safety: `invoke` may be called from any thread at once; replies arrive on whatever thread finished the
// work (transports marshal them where they must).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "host/app_context.h"
#include "host/event_hub.h"
#include "host/ipc_types.h"

namespace lumora::host {

class LocalFileScope;

struct IpcCoreOptions {
    std::string invoke_key;    // per launch, random
    std::string local_origin;  // the origin the embedded assets are served from
    AppContext context = {};   // answers the app operations (name, version, identifier)
    // The page's local-file scope, which also bounds the folders the opener reveals (null: none). Must outlive
    // the core.
    const LocalFileScope* local_files = nullptr;
};

class IpcCore {
public:
    IpcCore(IpcCoreOptions options, EventHub& events, CommandDispatcher& commands, PlatformOperations& platform);

    // Answers `request` through `reply` (exactly once) and returns true; returns false, never calling `reply`,
    // when the request is dropped for a wrong invoke key.
    bool invoke(const IpcRequest& request, ReplyFn reply);

    const IpcCoreOptions& options() const { return options_; }
    EventHub& events() { return events_; }

private:
    void plugin_call(const IpcRequest& request, const core::Json& args, ReplyFn reply);
    bool answer_event(std::string_view operation, const core::Json& args, const ReplyFn& reply);
    bool answer_app(std::string_view operation, const ReplyFn& reply);

    IpcCoreOptions options_;
    EventHub& events_;
    CommandDispatcher& commands_;
    PlatformOperations& platform_;
};

// The most one call from the page may carry: its text, and the number of JSON values in it (containers count).
// Binary data (a pasted image) travels as base64 text, so the text bound is the one it meets; no call needs a
// million values, and the two together bound the memory a call's parse takes (~64 bytes a value beyond its text).
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxRequestValues = std::size_t{1} << 20;

// Reads a call's JSON text within those bounds, with the strict reader's rules (a repeated key is refused).
// The error text: "the request is larger than 64 MiB", "too many values (more than 1048576) at …",
// "duplicate field `cmd` at …", or the reader's syntax error.
core::Result<core::Json> parse_request(std::string_view text);

// A random invoke key: 32 hexadecimal characters from the system's random source.
std::string make_invoke_key();

// True when `given` is the non-empty key `expected`. Every byte is compared whatever differs first, so the time
// taken tells nothing about a near miss.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace lumora::host
