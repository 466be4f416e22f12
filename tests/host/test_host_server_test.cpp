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

// A chunked body is bounded as it arrives: past the bound the answer comes at once, without waiting for the
// body's end; a chunked body within it is a call like any other.
TEST_F(TestHostServerTest, ChunkedBodiesAreBoundedAsTheyArrive) {
    ASSERT_GT(port, 0);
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
    EXPECT_EQ(small->body, R"({"ok":true,"value":"1.1.0"})");

    for (const char* path : {"/__lumora/ipc", "/__test/emit"}) {
        SCOPED_TRACE(path);
        RawConnection raw(port);
        raw.send(std::string("POST ") + path + " HTTP/1.1\r\n" + host_line() + "X-Lumora-Token: " + server.token() +
                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        // One byte past the bound, and no end: the body never finishes, so only the bound can answer it. The
        // last chunk's data ends what is sent, so the server reads all of it before it closes.
        const std::string piece(1 << 20, ' ');
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        for (std::size_t i = 0; i < lumora::host::kMaxRequestBytes / piece.size(); ++i)
            raw.send(std::string(size_line) + piece + "\r\n");
        raw.send("1\r\n ");
        const std::string head = raw.read_head();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 413")) << head.substr(0, 200);
    }

    // A chunk that announces far more than the bound: refused once the bound is passed, and the rest of the chunk
    // is not read (as the body or as a next request): the connection ends while most of it is still unsent.
    {
        RawConnection raw(port);
        raw.send("POST /__lumora/ipc HTTP/1.1\r\n" + host_line() + "X-Lumora-Token: " + server.token() +
                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n");
        const std::string piece(1 << 20, 'a');
        const std::size_t pieces = lumora::host::kMaxRequestBytes / piece.size() * 4;
        std::size_t sent = 0;
        while (sent < pieces && raw.send_whole(piece)) ++sent;
        EXPECT_LT(sent, pieces) << "the server went on reading the announced chunk";
        EXPECT_TRUE(raw.read_head().starts_with("HTTP/1.1 413"));
    }

    // Any other route takes no chunked body at all.
    RawConnection other(port);
    other.send("POST /__lumora/other HTTP/1.1\r\n" + host_line() + "X-Lumora-Token: " + server.token() +
               "\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(other.read_head().starts_with("HTTP/1.1 413"));
}

}  // namespace
