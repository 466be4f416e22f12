// ConnectProxyPeer: an HTTP proxy on 127.0.0.1 that speaks only CONNECT, the way clients reach https servers
// through a proxy. For each tunnel it answers "HTTP/1.1 200 Connection established" with a header of its own (as
// real proxies do), connects to the requested loopback host and port, and relays bytes both ways until either
// side closes. A target that is not a loopback address, or a request other than CONNECT, is answered 403.
//
// Thread-safety: every member may be called from any thread; each tunnel is served on its own thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class ConnectProxyPeer {
public:
    // Starts listening; throws std::runtime_error when it cannot.
    ConnectProxyPeer();
    // Closes the listening socket and every open tunnel, then joins their threads.
    ~ConnectProxyPeer();
    ConnectProxyPeer(const ConnectProxyPeer&) = delete;
    ConnectProxyPeer& operator=(const ConnectProxyPeer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>", the form a client's proxy setting takes.
    std::string url() const;
    // The target ("host:port") of every CONNECT received so far, in order.
    std::vector<std::string> connect_targets() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
