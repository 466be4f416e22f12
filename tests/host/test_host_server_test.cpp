// The test host's HTTP side in process, over a small asset set of its own: how assets go out, and what a hostile
// client (silent or trickling connections, a body where none belongs, a body with repeated keys) can and cannot do.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/ipc_core.h"
#include "core/http/server/head_bound_server.h"
#include "test_host/test_host_server.h"

namespace {

// Compressed at the lowest quality, so bytes compressed again by the server (at its own quality) differ.
std::string brotli_fast(const std::string& text) {
    std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(0, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    packed.resize(size);
    return packed;
}

// A connected socket to the server, spoken to byte by byte.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Sends `bytes` whole; false once the server has ended the connection (or, as a hang guard, stopped reading
    // for 20 s).
    bool send_whole(std::string_view bytes) {
        const timeval guard{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What arrives within the hang guard, up to the end of the answer's head.
    std::string read_head() {
        std::string in;
        for (int wait = 0; wait < 100 && in.find("\r\n\r\n") == std::string::npos; ++wait) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return in;
    }
    // Sends `byte` every half second, well within the read time-out, until an answer's head arrives (or `ceiling`).
    std::string read_head_trickling(std::string_view byte, std::chrono::seconds ceiling) {
        std::string in;
        const auto until = std::chrono::steady_clock::now() + ceiling;
        while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            send(byte);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) continue;
            char buf[4096];
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return in;
    }

private:
    int fd_ = -1;
};

class TestHostServerTest : public ::testing::Test {
protected:
    const std::string script = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
        return s;
    }();
    const std::string page = "<!doctype html><html><head><title>x</title></head><body></body></html>";
    const std::string packed_page = brotli_fast(page);
    const std::string packed_script = brotli_fast(script);
    const std::string blob = packed_script + packed_page;
    const lumora::host::AssetEntry entries[2] = {
        {"/assets/app-Tq3LmZ8x.js", 0, packed_script.size()},
        {"/index.html", packed_script.size(), packed_page.size()},
    };
    lumora::host::AssetSet assets{entries, reinterpret_cast<const unsigned char*>(blob.data())};
    lumora::test_host::TestHostServer server{assets};
    int port = server.start();

    std::unique_ptr<httplib::Client> client() {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_decompress(false);  // the bytes as sent
        c->set_read_timeout(std::chrono::seconds(60));  // hang guard (a busy machine reads large bodies slowly)
        return c;
    }
    std::string host_line() { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    httplib::Headers call_headers() {
        return {{"X-Lumora-Token", server.token()}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }
};

TEST_F(TestHostServerTest, AssetsGoOutAsStored) {
    ASSERT_GT(port, 0);
    struct Case {
        const char* accept;
        bool brotli;
    };
    const Case cases[] = {
        {"br", true},
        {"gzip, deflate, br", true},
        {"gzip;q=1.0, BR;q=0.5", true},
        {"br;q=0", false},
        {"gzip, deflate", false},
        {"", false},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.accept);
        httplib::Headers headers;
        if (*k.accept != '\0') headers.emplace("Accept-Encoding", k.accept);
        auto res = c->Get("/assets/app-Tq3LmZ8x.js", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
        EXPECT_EQ(res->get_header_value("Content-Encoding"), k.brotli ? "br" : "");
        EXPECT_EQ(res->body, k.brotli ? packed_script : script);
        EXPECT_NE(res->get_header_value("Content-Security-Policy"), "");
    }
    // The page carries the bridge script, so it is never its stored bytes; routes of the page are the page.
    auto page_answer = c->Get("/settings", {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(page_answer);
    EXPECT_EQ(page_answer->status, 200);
    EXPECT_NE(page_answer->body.find("<head>\n    <script src=\"/__lumora/bridge.js\"></script>"), std::string::npos);
    EXPECT_EQ(c->Get("/assets/gone-12345678.js")->status, 404);
}

TEST_F(TestHostServerTest, SilentAndTricklingConnectionsHoldUpNoCall) {
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<RawConnection>> silent, trickling;
    for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawConnection>(port));
    for (int i = 0; i < 40; ++i) {
        trickling.push_back(std::make_unique<RawConnection>(port));
        trickling.back()->send("GET / HTTP/1.1\r\n" + host_line());
    }
    // Each trickler sends one more header byte now and then, well within any read time-out.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto& t : trickling) t->send("X");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    auto res = client()->Post("/__lumora/ipc", call_headers(), R"({"cmd":"plugin:app|version","args":{}})",
                              "application/json");
    stop = true;
    trickle.join();
    ASSERT_TRUE(res) << "the call never got through";
    EXPECT_EQ(res->body, R"({"ok":true,"value":"1.1.0"})");
}

TEST_F(TestHostServerTest, ABodyIsNeverReadBeforeTheTokenIsChecked) {
    ASSERT_GT(port, 0);
    // A GET with a body (the token only in the query, as the event stream takes it): refused at once and the
    // connection closed, so its bytes are neither awaited nor read as a request of their own.
    RawConnection get(port);
    get.send("GET /__lumora/events?token=" + server.token() + " HTTP/1.1\r\n" + host_line() +
             "Content-Length: 1000000\r\n\r\n");
    const std::string head = get.read_head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 403")) << head;
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
    RawConnection chunked(port);
    chunked.send("GET / HTTP/1.1\r\n" + host_line() + "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(chunked.read_head().starts_with("HTTP/1.1 403"));
}

TEST_F(TestHostServerTest, CallsAreReadStrictlyAndWithinBounds) {
    ASSERT_GT(port, 0);
    auto c = client();
    auto post = [&](const std::string& body) { return c->Post("/__lumora/ipc", call_headers(), body, "application/json"); };
    struct Case {
        std::string body;
        int status;
        const char* reason;
    };
    std::string many = R"({"cmd":"plugin:app|version","args":{"n":[)";
    for (std::size_t i = 0; i < lumora::host::kMaxRequestValues; ++i) many += "0,";
    many.back() = ']';
    many += "}}";
    const Case cases[] = {
        {R"({"cmd":"plugin:app|version","cmd":"plugin:app|name","args":{}})", 400, "duplicate field `cmd`"},
        {R"({"cmd":"plugin:app|version","args":{"a":1,"a":2}})", 400, "duplicate field `a`"},
        {many, 400, "too many values"},
        {R"({"cmd":"plugin:app|version","args":{}})", 200, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body.substr(0, 80));
        auto res = post(k.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        EXPECT_NE(res->body.find(k.reason), std::string::npos) << res->body;
    }
    auto huge = post(std::string(lumora::host::kMaxRequestBytes + 1, ' '));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
}

// A chunked body is refused from its headers, whatever the route: the answer comes before any of the body is read
// (the library would take each chunk-size line in whole, however long), and the connection then ends unread.
TEST_F(TestHostServerTest, ChunkedBodiesAreRefusedBeforeAnyOfThemIsRead) {
    ASSERT_GT(port, 0);
    // A well-formed chunked call through a client: refused like any other, and the next call goes through.
    const std::string call = R"({"cmd":"plugin:app|version","args":{}})";
    bool sent = false;
    auto small = client()->Post(
        "/__lumora/ipc", call_headers(),
        [&](std::size_t, httplib::DataSink& sink) {
            if (!sent) sink.write(call.data(), call.size());
            else sink.done();
            sent = true;
            return true;
        },
        "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 411);
    auto plain = client()->Post("/__lumora/ipc", call_headers(), call, "application/json");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, R"({"ok":true,"value":"1.1.0"})");

    struct Case {
        const char* request_line;
        const char* body_start;  // sent after the headers; no chunk-size line ever ends
    };
    const std::string endless_size_line(64 << 10, 'f');
    const Case cases[] = {
        {"POST /__lumora/ipc HTTP/1.1", "7fffffff"},  // the first size line unended
        {"POST /__lumora/ipc HTTP/1.1", ""},          // the size line is all that follows
        {"POST /__test/emit HTTP/1.1", ""},
        {"POST /__lumora/other HTTP/1.1", ""},
        {"GET / HTTP/1.1", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.request_line) + " " + k.body_start);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send(std::string(k.request_line) + "\r\n" + host_line() + "X-Lumora-Token: " + server.token() +
                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + k.body_start +
                 endless_size_line);
        // The answer arrives while the size line has no end yet: nothing of it was waited for.
        const std::string head = raw.read_head();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 411")) << head.substr(0, 200);
        EXPECT_NE(head.find("Connection: close"), std::string::npos) << head.substr(0, 400);
        // And the rest is not read: the connection ends while most of a long size line is still unsent.
        const std::string piece(1 << 20, 'f');
        const std::size_t pieces = 256;
        std::size_t pushed = 0;
        while (pushed < pieces && raw.send_whole(piece)) ++pushed;
        EXPECT_LT(pushed, pieces) << "the server went on reading the size line";
    }
}

// The library reads a request line or a header line whole before it looks at its length, and any number of header
// lines: each head is read here within bounds, answered as soon as one is broken and the connection then closed,
// the rest unread; heads within the bounds are served as before.
TEST_F(TestHostServerTest, RequestHeadsAreReadWithinBounds) {
    using core::http::kMaxHead;
    using core::http::kMaxHeadLine;
    ASSERT_GT(port, 0);
    const std::string request_line_start = "GET /";
    const std::string header_start = "GET / HTTP/1.1\r\n" + host_line() + "X-Long: ";
    std::string many_headers = "GET / HTTP/1.1\r\n" + host_line();
    for (int i = 0; many_headers.size() <= kMaxHead; ++i) many_headers += "X-Header-" + std::to_string(i) + ": 0123456789\r\n";
    struct Case {
        const char* what;
        std::string sent;  // never ended
        const char* status;
    };
    const Case cases[] = {
        {"request line one past the bound", request_line_start + std::string(kMaxHeadLine + 1 - request_line_start.size(), 'a'), "414"},
        {"header line one past the bound", header_start + std::string(kMaxHeadLine + 1 - 8, 'a'), "431"},
        {"short header lines past the head's bound", many_headers, "431"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send(k.sent);
        const std::string head = raw.read_head();
        EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + k.status)) << head.substr(0, 200);
    }

    // Lines at the bound, the line ending included, are served; so are two requests sent at once on one connection.
    const std::string target = "/" + std::string(kMaxHeadLine - std::string("GET / HTTP/1.1\r\n").size(), 'a');
    const std::string long_header = "X-Long: " + std::string(kMaxHeadLine - std::string("X-Long: \r\n").size(), 'a');
    RawConnection within(port);
    within.send("GET " + target + " HTTP/1.1\r\n" + host_line() + long_header + "\r\n\r\nGET /index.html HTTP/1.1\r\n" +
                host_line() + long_header + "\r\nConnection: close\r\n\r\n");
    std::string answers;
    for (std::string part; !(part = within.read_head()).empty();) answers += part;
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers.substr(0, 200);
    EXPECT_NE(answers.find("HTTP/1.1 200", 1), std::string::npos) << answers.substr(0, 400);

    // An endless line is cut off: of 32 MiB streamed, the sender is stopped early, and the answer is there.
    const std::string streamed_cases[][2] = {{request_line_start, "414"}, {header_start, "431"}};
    for (const auto& [start, status] : streamed_cases) {
        SCOPED_TRACE(start);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send(start);
        const std::string piece(1 << 20, 'a');
        const std::size_t pieces = 32;
        std::size_t pushed = 0;
        while (pushed < pieces && raw.send_whole(piece)) ++pushed;
        EXPECT_LT(pushed, pieces) << "the server went on reading the line";
        const std::string head = raw.read_head();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 " + status)) << head.substr(0, 200);
    }

    // A head that trickles in, each byte within the read time-out, is answered at its deadline.
    RawConnection trickling(port);
    trickling.send("GET / HTTP/1.1\r\n" + host_line());
    const std::string late = trickling.read_head_trickling("X", core::http::kHeadDeadline + std::chrono::seconds(30));
    EXPECT_TRUE(late.starts_with("HTTP/1.1 408")) << late.substr(0, 200);

    // And the server answers as before.
    auto res = client()->Post("/__lumora/ipc", call_headers(), R"({"cmd":"plugin:app|version","args":{}})",
                              "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"ok":true,"value":"1.1.0"})");
}

}  // namespace
