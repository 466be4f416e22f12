// TestHostServer: the application's front end and IPC core served over HTTP on 127.0.0.1 only, so a headless
// browser can drive the real page with the real back end. Never part of the product.
//
//   GET  /…                      the embedded assets (pages get the bridge script injected first in <head>)
//   GET  /__lumora/bridge.js     the page-side bridge
//   POST /__lumora/ipc           {cmd, args} with header X-Lumora-Token → {"ok":…} envelope
//   GET  /__lumora/events?token= server-sent events, each message a JSON array of {event, id, payload}
//   GET  /__lumora/asset/<path>?token=  a local file within the window's file scope
//   POST /__test/emit            {event, payload} → emitted by the back end (token header required)
//   GET  /__test/calls           the recorded window/dialog/opener/notification operations (token header)
//
// Each request's head is read within bounds (see HeadBoundServer: 414, 431 or 408, then the connection closes).
// The random token stands for the launch's invoke key: a call without it is refused (403) and nothing runs; a
// body (of any method) is read only from a caller that sent it in its header, and only up to the bound of a call
// (kMaxRequestBytes, 413), then read as a call is (parse_request: 400 with the reason). Only the Host names
// 127.0.0.1:<port> and localhost:<port> are served. Events go to one event stream at a time, the newest; one
// that reconnects with "Last-Event-ID" first gets what its predecessor may have lost. Assets go out as they are
// stored (Brotli) to a client that accepts it, else decompressed once and kept; local files as they are read,
// each range applied once.
//
// Thread-safety: start and stop from one thread; each connection is served on a thread of its own, so silent or
// slow connections hold up no one else.
#pragma once

#include <memory>
#include <string>

#include "host/asset_set.h"
#include "host/event_hub.h"
#include "host/ipc_types.h"
#include "host/local_file_request.h"

namespace lumora::test_host {

class TestHostServer {
public:
    // `commands` answers the program's own commands (null: each answers "Command {} not found"); `local_files`
    // is the page's file scope (null: no local file is served). Both must outlive the server.
    TestHostServer(const host::AssetSet& assets, host::CommandDispatcher* commands = nullptr,
                   const host::LocalFileScope* local_files = nullptr);
    ~TestHostServer();

    // Binds 127.0.0.1 on `port` (0: any free port) and serves on a thread of its own. Returns the port, or -1.
    int start(int port = 0);
    void stop();

    // The hub the back end emits window events into; they reach the page's event stream.
    host::EventHub& events();

    const std::string& token() const;
    // http://127.0.0.1:<port>/#token=<token>
    std::string page_url() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::test_host
