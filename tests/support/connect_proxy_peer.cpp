/*
 * Runs a small HTTP CONNECT proxy on the loopback interface for tests. One thread accepts clients
 * and gives each a thread of its own, which reads the request head, records the target, connects
 * to it and then copies bytes both ways until one side ends. Requests other than CONNECT and
 * targets that are not loopback hosts are answered with 403. Waits on accepted connections and on
 * the listener last at most 50 ms, so that the shared stop flag is noticed; the destructor sets it
 * and joins the acceptor before the tunnels.
 */
#include "support/connect_proxy_peer.h"
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/http/url_policy.h"

namespace testing_support {

namespace {

// Loops because send may take only part of the bytes. Empty input succeeds without a call, which
// tunnel relies on when `rest` is empty. MSG_NOSIGNAL makes a closed peer an error here instead of
// a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "host:port" or "[v6]:port" split in two; empty parts when the text has no port.
std::pair<std::string, std::string> split_authority(std::string_view authority) {
    // The last colon is the one before the port, even in an IPv6 literal: "[::1]:8080" gives
    // "[::1]" and "8080", and the brackets are then dropped.
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return {};
    std::string_view host = authority.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {std::string(host), std::string(authority.substr(colon + 1))};
}

// Tries the resolved addresses in turn and returns the first connected socket, which the caller
// must close, or -1.
int connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1 so that the loop goes on to the next address and a closed descriptor is
            // never returned.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace

struct ConnectProxyPeer::State {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    // Guards `targets` and, while the acceptor runs, `tunnels`.
    mutable std::mutex mutex;
    std::vector<std::thread> tunnels;
    std::vector<std::string> targets;

    void serve() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // The thread owns `fd` and closes it after tunnel returns by whichever path. Capturing
            // `this` is sound because the destructor joins these threads before it lets go of the
            // state.
            tunnels.emplace_back([this, fd] {
                tunnel(fd);
                ::close(fd);
            });
        }
    }

    // Reads the request head; bytes after it (a client that did not wait for the answer) are left in `rest`.
    std::string read_head(int fd, std::string& rest) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos && !stopping) {
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, 50);
            if (ready < 0) return {};
            if (ready == 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            data.append(buffer, static_cast<std::size_t>(n));
        }
        auto end = data.find("\r\n\r\n");
        // Reached without a full head when `stopping` ended the loop.
        if (end == std::string::npos) return {};
        rest = data.substr(end + 4);
        return data.substr(0, end);
    }

    void tunnel(int client) {
        std::string rest;
        std::string head = read_head(client, rest);
        // A failed read gives an empty head, hence an empty line, which falls into the 403 branch
        // below.
        std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
        if (!line.starts_with("CONNECT ")) {
            send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        line.remove_prefix(8);
        std::string authority(line.substr(0, line.find(' ')));
        {
            std::lock_guard lock(mutex);
            // Recorded before the host is checked, so refused targets are listed as well.
            targets.push_back(authority);
        }
        auto [host, port] = split_authority(authority);
        int server = host.empty() || !core::http::is_loopback_host(host) ? -1 : connect_to(host, port);
        if (server < 0) {
            send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Bytes the client sent early go to the server before relaying starts, since relay
        // forwards only what it reads itself.
        if (send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n") &&
            send_all(server, rest)) {
            relay(client, server);
        }
        ::close(server);
    }

    void relay(int client, int server) {
        char buffer[16384];
        while (!stopping) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            int ready = ::poll(p, 2, 50);
            if (ready < 0) return;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors also lead to recv, which reports the end; skipping them
                // would make poll return at once, over and over.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (!send_all(p[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
            }
        }
    }
};

ConnectProxyPeer::ConnectProxyPeer() : state_(std::make_shared<State>()) {
    const LoopbackSocket socket = listen_on_loopback("ConnectProxyPeer");
    state_->listen_fd = socket.fd;
    state_->port = socket.port;
    // The descriptor and port are set before the thread starts, so it reads them without the lock.
    state_->acceptor = std::thread([state = state_.get()] { state->serve(); });
}

ConnectProxyPeer::~ConnectProxyPeer() {
    state_->stopping = true;
    if (state_->acceptor.joinable()) state_->acceptor.join();
    // The acceptor has stopped, so no tunnel is added any more; each one sees `stopping` within one poll.
    for (auto& t : state_->tunnels) t.join();
    ::close(state_->listen_fd);
}

int ConnectProxyPeer::port() const { return state_->port; }

std::string ConnectProxyPeer::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> ConnectProxyPeer::connect_targets() const {
    // Tunnels may still be adding targets, so the copy is made under the lock.
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

}  // namespace testing_support
