// The callback listeners against local programs that do not behave like a browser: an endless header line, silent
// and trickling connections. Over real sockets on both loopback listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "auth/oauth_callback_server.h"
#include "core/http/client.h"
#include "support/recording_event_sink.h"

namespace callback_bounds_test {

using namespace std::chrono_literals;
using lumora::auth::OAuthCallbackOptions;
using lumora::auth::OAuthCallbackServer;
using testing_support::RecordingEventSink;

// The process's peak resident size so far, in bytes (VmHWM).
std::size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}

class Connection {
public:
    Connection(int port, bool ipv6) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int r = -1;
        if (ipv6) {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(static_cast<std::uint16_t>(port));
            addr.sin6_addr = in6addr_loopback;
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        EXPECT_EQ(r, 0) << "connect to port " << port;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN;
    }

    // Sends `bytes` and then `filler` over and over, as fast as the server takes it, until an answer's head has
    // arrived or `max_sent` bytes went out; returns what arrived. `sent` counts the bytes that went out.
    std::string send_endlessly(std::string_view bytes, std::size_t max_sent, std::size_t& sent) {
        std::string answer;
        std::string_view pending = bytes;
        const std::string filler(64 * 1024, 'a');
        // As a client that reads its answer: what it has in flight stays within what the server reads away after
        // answering, so the answer is not lost to a reset while this thread waits for a processor.
        int send_buffer = 16 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        sent = 0;
        const auto until = std::chrono::steady_clock::now() + 60s;  // hang guard
        while (answer.find("\r\n\r\n") == std::string::npos && sent < max_sent &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
                if (n == 0 || (n < 0 && errno != EAGAIN)) break;
                continue;
            }
            if (pending.empty()) pending = filler;
            const auto n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) {
                pending.remove_prefix(static_cast<std::size_t>(n));
                sent += static_cast<std::size_t>(n);
            }
        }
        return answer;
    }

    // What arrives until the server closes the connection (or the hang guard), sending `trickle` every 50 ms
    // meanwhile when it is not empty.
    std::string read_until_closed(std::string_view trickle = {}) {
        std::string in;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (!trickle.empty()) send(trickle);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return in;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        ADD_FAILURE() << "the connection was not closed within 30 s";
        return in;
    }

    // True when the server has ended the connection (no wait).
    bool closed_by_server() {
        char byte;
        const auto n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
};

core::http::Response get(int port, const std::string& target, bool ipv6 = false) {
    core::http::Client client(core::http::ClientOptions().with_total_timeout(30s));
    std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    auto response = client.send(core::http::Request::get(fmt::format("http://{}:{}{}", host, port, target)));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : core::http::Response{};
}

TEST(CallbackServerBounds, AnEndlessHeaderLineIsRefusedAtItsBoundWithFlatMemory) {
    RecordingEventSink events;
    OAuthCallbackServer server(events, OAuthCallbackOptions{0, 60s});
    server.start_oauth_callback_server("st");
    const auto ports = server.wait_bound_ports();
    ASSERT_EQ(ports.size(), 2u);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const std::size_t before = peak_resident_bytes();
        Connection endless(ports[ipv6 ? 1 : 0], ipv6);
        std::size_t sent = 0;
        const std::string answer =
            endless.send_endlessly("GET /auth/callback?code=c&state=st HTTP/1.1\r\nHost: x\r\nX-Endless: ",
                                   std::size_t{64} << 20, sent);
        const std::size_t growth = peak_resident_bytes() - before;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer << " after " << sent << " bytes";
        // The line's bound is 8 KiB; what the loopback's socket buffers take before the answer is read adds a
        // few MiB at most. A server that reads the line whole grows by at least what it took in.
        EXPECT_LT(sent, std::size_t{32} << 20);
        EXPECT_LT(growth, std::size_t{16} << 20) << "peak resident size grew by " << growth << " bytes";
        std::printf("endless header line (%s): %zu bytes sent, peak resident size %zu -> %zu bytes\n",
                    ipv6 ? "IPv6" : "IPv4", sent, before, before + growth);
    }
    EXPECT_TRUE(events.named("microsoft-oauth-callback").empty());

    // The listeners still serve the redirect.
    EXPECT_EQ(get(ports[0], "/auth/callback?code=c&state=st").status, 200);
    EXPECT_EQ(events.named("microsoft-oauth-callback").size(), 1u);
}

TEST(CallbackServerBounds, TricklingConnectionsDoNotKeepTheRedirectOut) {
    struct Case {
        const char* name;
        std::size_t max_connections;
    };
    // Within the bound each connection has its own thread; beyond it the oldest ones make room.
    for (const Case& c : {Case{"within the bound", 32}, Case{"beyond the bound", 4}}) {
        SCOPED_TRACE(c.name);
        RecordingEventSink events;
        OAuthCallbackOptions options{0, 60s};
        // Long enough that only the bound and the threads, not the time-outs, let the redirect in.
        options.idle_timeout = 120s;
        options.head_deadline = 120s;
        options.max_connections = c.max_connections;
        OAuthCallbackServer server(events, options);
        server.start_oauth_callback_server("st");
        const auto ports = server.wait_bound_ports();
        ASSERT_EQ(ports.size(), 2u);

        constexpr int kTricklers = 16;  // on each listener
        std::vector<std::unique_ptr<Connection>> tricklers;
        for (int i = 0; i < kTricklers; ++i) {
            for (bool ipv6 : {false, true}) {
                tricklers.push_back(std::make_unique<Connection>(ports[ipv6 ? 1 : 0], ipv6));
                tricklers.back()->send("GET /auth/callback?code=forged HTTP/1.1\r\nX-Slow: ");
            }
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop) {
                for (auto& t : tricklers) t->send("a");
                std::this_thread::sleep_for(100ms);
            }
        });

        if (c.max_connections < kTricklers) {
            // The oldest made room: those beyond the bound are ended without an answer.
            const int expected = 2 * (kTricklers - static_cast<int>(c.max_connections));
            int closed = 0;
            for (int wait = 0; wait < 3000 && closed < expected; ++wait) {
                closed = 0;
                for (auto& t : tricklers) closed += t->closed_by_server() ? 1 : 0;
                if (closed < expected) std::this_thread::sleep_for(10ms);
            }
            EXPECT_GE(closed, expected);
        }
        // A stray request on the IPv6 listener and the redirect on the IPv4 one are both served.
        EXPECT_NE(get(ports[1], "/auth/callback?code=c&state=other", true).body.find("Callback inesperado"),
                  std::string::npos);
        const auto page = get(ports[0], "/auth/callback?code=c&state=st");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("¡Autenticación exitosa!"), std::string::npos);
        const auto emitted = events.named("microsoft-oauth-callback");
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].payload.dump(), R"({"code":"c","state":"st"})");
        stop = true;
        trickle.join();
    }
}

TEST(CallbackServerBounds, SilentAndTricklingConnectionsAreClosed) {
    RecordingEventSink events;
    OAuthCallbackOptions options{0, 60s};
    // The trickle below keeps well within the idle time-out, so only the head's deadline ends it.
    options.idle_timeout = 1500ms;
    options.head_deadline = 300ms;
    OAuthCallbackServer server(events, options);
    server.start_oauth_callback_server("st");
    const auto ports = server.wait_bound_ports();
    ASSERT_EQ(ports.size(), 2u);
    Connection silent_v4(ports[0], false);
    Connection silent_v6(ports[1], true);
    EXPECT_EQ(silent_v4.read_until_closed(), "");  // closed, nothing answered
    EXPECT_EQ(silent_v6.read_until_closed(), "");
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        Connection trickling(ports[ipv6 ? 1 : 0], ipv6);
        trickling.send("GET /auth/callback?code=forged HTTP/1.1\r\nX-Slow: ");
        EXPECT_TRUE(trickling.read_until_closed("a").starts_with("HTTP/1.1 408 "));
    }
    EXPECT_TRUE(events.named("microsoft-oauth-callback").empty());
    EXPECT_EQ(get(ports[1], "/auth/callback?code=c&state=st", true).status, 200);
    EXPECT_EQ(events.named("microsoft-oauth-callback").size(), 1u);
}

}  // namespace callback_bounds_test
