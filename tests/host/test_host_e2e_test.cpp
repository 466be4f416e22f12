// lumora-test-host end to end: the executable is started, and spoken to over HTTP as the browser does.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "core/json/reader.h"

namespace {

// An event stream held at the socket level, as a browser's EventSource holds it: it can vanish without a word.
class RawEventStream {
public:
    RawEventStream(int port, const std::string& token, const std::string& last_event_id = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        std::string request = "GET /__lumora/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nAccept: text/event-stream\r\n";
        if (!last_event_id.empty()) request += "Last-Event-ID: " + last_event_id + "\r\n";
        request += "\r\n";
        (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~RawEventStream() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The event records received so far (each "data:" line is a batch), waiting until `count` have come.
    std::vector<core::Json> records(std::size_t count) {
        for (int wait = 0; wait < 250 && parse().size() < count; ++wait) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[4096];
                const auto n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) break;
                received_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return parse();
    }
    // The "id:" of the last message received.
    std::string last_id() const {
        const auto at = received_.rfind("\nid: ");
        return at == std::string::npos ? std::string() : received_.substr(at + 5, received_.find('\n', at + 1) - at - 5);
    }

private:
    std::vector<core::Json> parse() const {
        std::vector<core::Json> out;
        for (std::size_t at = 0; (at = received_.find("data: ", at)) != std::string::npos;) {
            const auto end = received_.find('\n', at);
            if (end == std::string::npos) break;
            if (auto batch = core::json::parse_value(received_.substr(at + 6, end - at - 6)))
                out.insert(out.end(), batch->begin(), batch->end());
            at = end;
        }
        return out;
    }
    int fd_ = -1;
    std::string received_;
};

class TestHostE2E : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<host_tests::ChildProcess>(
            std::vector<std::string>{host_tests::executable_dir() + "/lumora-test-host"});
        ASSERT_TRUE(host_->started());
        auto line = host_->read_line(std::chrono::seconds(20));
        ASSERT_TRUE(line) << "the test host printed nothing";
        const std::string prefix = "lumora-test-host http://127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        const std::string rest = line->substr(prefix.size());
        port_ = std::stoi(rest.substr(0, rest.find('/')));
        token_ = rest.substr(rest.find("#token=") + 7);
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }

    // The reply envelope, or the HTTP status as {"status": n} when the call was refused before the core.
    core::Json ipc(const std::string& cmd, const core::Json& args = core::Json::object(), std::string token = {},
                   std::string window = "main", bool with_origin = true) {
        httplib::Headers headers{{"X-Lumora-Token", token.empty() ? token_ : token}, {"X-Lumora-Window", window}};
        if (with_origin) headers.emplace("Origin", origin_);
        core::Json body = {{"cmd", cmd}, {"args", args}};
        auto res = client_->Post("/__lumora/ipc", headers, body.dump(), "application/json");
        if (!res) return core::Json{{"status", -1}};
        if (res->status != 200) return core::Json{{"status", res->status}};
        return *core::json::parse_value(res->body);
    }

    std::unique_ptr<host_tests::ChildProcess> host_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    std::string token_, origin_;
};

TEST_F(TestHostE2E, ServesThePageWithTheBridgeFirst) {
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    const auto bridge_at = page->body.find("<script src=\"/__lumora/bridge.js\"></script>");
    ASSERT_NE(bridge_at, std::string::npos);
    EXPECT_LT(bridge_at, page->body.find("type=\"module\""));
    auto bridge = client_->Get("/__lumora/bridge.js");
    ASSERT_TRUE(bridge);
    EXPECT_NE(bridge->body.find("window.__LUMORA__"), std::string::npos);
}

TEST_F(TestHostE2E, EveryCallNeedsTheToken) {
    EXPECT_EQ(ipc("plugin:app|version", core::Json::object(), "00000000000000000000000000000000"), (core::Json{{"status", 403}}));
    httplib::Headers none;
    auto res = client_->Post("/__lumora/ipc", none, R"({"cmd":"plugin:app|version","args":{}})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(client_->Get("/__lumora/events")->status, 403);
    EXPECT_EQ(client_->Get("/__test/calls")->status, 403);
    EXPECT_EQ(client_->Get("/__test/calls", {{"X-Lumora-Token", token_}})->status, 200);
}

TEST_F(TestHostE2E, OnlyLoopbackHostNamesAreServed) {
    // A page of another site that a DNS answer points at 127.0.0.1 names its own host: nothing is served to it.
    for (const std::string& host : {std::string("evil.example"), "evil.example:" + std::to_string(port_),
                                    std::string("127.0.0.1:1")}) {
        SCOPED_TRACE(host);
        auto page = client_->Get("/", {{"Host", host}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 403);
        auto call = client_->Post("/__lumora/ipc", {{"Host", host}, {"X-Lumora-Token", token_}, {"Origin", origin_}},
                                  R"({"cmd":"plugin:app|version","args":{}})", "application/json");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, 403);
    }
    for (const std::string& host : {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_)}) {
        auto page = client_->Get("/", {{"Host", host}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200) << host;
    }
}

TEST_F(TestHostE2E, BodiesAreRefusedBeforeTheyAreRead) {
    // Without the token nothing of the body is looked at, malformed or not.
    auto malformed = client_->Post("/__lumora/ipc", R"({"cmd":)", "application/json");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 403);
    EXPECT_EQ(client_->Post("/__test/emit", R"({"event":"x"})", "application/json")->status, 403);
    // With it, malformed JSON and bad events are the caller's error, not the server's.
    httplib::Headers auth{{"X-Lumora-Token", token_}, {"Origin", origin_}};
    EXPECT_EQ(client_->Post("/__lumora/ipc", auth, R"({"cmd":)", "application/json")->status, 400);
    EXPECT_EQ(client_->Post("/__test/emit", auth, R"({"event":5})", "application/json")->status, 400);
    EXPECT_EQ(client_->Post("/__test/emit", auth, R"({"event":"two words"})", "application/json")->status, 400);

    // A body above the cap is refused, whoever sends it; it is streamed, so neither side holds it.
    const std::size_t huge = (std::size_t{1} << 27) + 1;
    auto zeros = [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        static const std::string chunk(1 << 16, ' ');
        (void)offset;
        return sink.write(chunk.data(), std::min(length, chunk.size()));
    };
    auto big = client_->Post("/__lumora/ipc", auth, huge, zeros, "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(ipc("plugin:app|version"), (core::Json{{"ok", true}, {"value", "1.1.0"}}));
}

TEST_F(TestHostE2E, AReconnectedEventStreamMissesNothing) {
    ASSERT_EQ(ipc("plugin:event|listen", {{"event", "x-1"}, {"target", {{"kind", "Any"}}}, {"handler", 1}})["ok"], true);
    httplib::Headers auth{{"X-Lumora-Token", token_}};
    auto emit = [&](int n) {
        core::Json body = {{"event", "x-1"}, {"payload", n}};
        ASSERT_EQ(client_->Post("/__test/emit", auth, body.dump(), "application/json")->status, 200);
    };
    RawEventStream first(port_, token_);
    emit(1);
    ASSERT_EQ(first.records(1).size(), 1u);
    const std::string last_id = first.last_id();
    ASSERT_FALSE(last_id.empty());
    // The page goes away without a word (a network hiccup), events go on, and it comes back with the id of the
    // last message it saw.
    first.close();
    for (int n = 2; n <= 4; ++n) emit(n);
    RawEventStream second(port_, token_, last_id);
    auto records = second.records(3);
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i]["payload"], i + 2);

    // While two streams are open, the newer one gets everything.
    RawEventStream third(port_, token_, second.last_id());
    emit(5);
    auto latest = third.records(1);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0]["payload"], 5);
}

TEST_F(TestHostE2E, AdmitsByCapabilityAndAnswersWithItsTexts) {
    EXPECT_EQ(ipc("plugin:app|version"), (core::Json{{"ok", true}, {"value", "1.1.0"}}));
    EXPECT_EQ(ipc("plugin:window|hide"),
              (core::Json{{"ok", false}, {"error", "Command plugin:window|hide not allowed by ACL"}}));
    EXPECT_EQ(ipc("plugin:process|exit"),
              (core::Json{{"ok", false}, {"error", "Command plugin:process|exit not allowed by ACL"}}));
    EXPECT_EQ(ipc("plugin:window|minimize", core::Json::object(), {}, "other"),
              (core::Json{{"ok", false}, {"error", "Command plugin:window|minimize not allowed by ACL"}}));
    EXPECT_EQ(ipc("plugin:window|minimize", core::Json::object(), {}, "main", false),
              (core::Json{{"ok", false}, {"error", "Command plugin:window|minimize not allowed by ACL"}}));
    EXPECT_EQ(ipc("get_confg"), (core::Json{{"ok", false}, {"error", "Command get_confg not found"}}));
    EXPECT_EQ(ipc("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              (core::Json{{"ok", false}, {"error", "Not allowed to open url file:///etc/passwd"}}));
    EXPECT_EQ(ipc("log_from_frontend", {{"level", "INFO"}, {"module", "e2e"}, {"message", "hello"}}),
              (core::Json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(TestHostE2E, EventsArriveInOrderOverTheEventStream) {
    std::mutex mutex;
    std::string received;
    std::atomic<bool> stop{false};
    httplib::Client stream_client("127.0.0.1", port_);
    std::thread reader([&] {
        stream_client.Get("/__lumora/events?token=" + token_, [&](const char* data, size_t n) {
            std::lock_guard lock(mutex);
            received.append(data, n);
            return !stop.load();
        });
    });

    auto listened = ipc("plugin:event|listen", {{"event", "pipeline://progress"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    ASSERT_EQ(listened["ok"], true);
    ipc("plugin:event|listen", {{"event", "teams-config-updated"}, {"target", {{"kind", "Any"}}}, {"handler", 2}});
    httplib::Headers auth{{"X-Lumora-Token", token_}};
    ASSERT_EQ(client_->Post("/__test/emit", auth, R"({"event":"not-listened","payload":1})", "application/json")->status, 200);
    for (int i = 0; i < 40; ++i) {
        core::Json body = {{"event", "pipeline://progress"}, {"payload", {{"n", i}}}};
        ASSERT_EQ(client_->Post("/__test/emit", auth, body.dump(), "application/json")->status, 200);
    }
    ipc("plugin:event|emit", {{"event", "teams-config-updated"}, {"payload", {{"enabled", true}}}});

    std::vector<core::Json> records;
    for (int wait = 0; wait < 500 && records.size() < 41; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex);
        records.clear();
        std::size_t at = 0;
        while ((at = received.find("data: ", at)) != std::string::npos) {
            const auto end = received.find("\n\n", at);
            if (end == std::string::npos) break;
            auto batch = core::json::parse_value(received.substr(at + 6, end - at - 6));
            if (batch) records.insert(records.end(), batch->begin(), batch->end());
            at = end;
        }
    }
    stop = true;
    client_->Post("/__test/emit", auth, R"({"event":"pipeline://progress","payload":null})", "application/json");
    reader.join();

    ASSERT_EQ(records.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(records[i]["event"], "pipeline://progress");
        EXPECT_EQ(records[i]["payload"]["n"], i);
        if (i > 0) {
            EXPECT_GT(records[i]["id"].get<long>(), records[i - 1]["id"].get<long>());
        }
    }
    EXPECT_EQ(records[40]["event"], "teams-config-updated");
    EXPECT_EQ(records[40]["payload"], (core::Json{{"enabled", true}}));
}

TEST_F(TestHostE2E, DesktopOperationsAreRecorded) {
    EXPECT_EQ(ipc("plugin:window|show")["ok"], true);
    EXPECT_EQ(ipc("plugin:window|maximize")["ok"], true);
    EXPECT_EQ(ipc("plugin:window|is_maximized")["value"], true);
    EXPECT_EQ(ipc("plugin:dialog|open", {{"options", {{"multiple", true}}}}), (core::Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(ipc("plugin:opener|open_url", {{"url", "https://example.org/"}})["ok"], true);
    EXPECT_EQ(ipc("plugin:notification|notify", {{"options", {{"title", "Lumora"}, {"body", "Listo"}}}})["ok"], true);

    auto calls = client_->Get("/__test/calls", {{"X-Lumora-Token", token_}});
    ASSERT_TRUE(calls);
    auto list = *core::json::parse_value(calls->body);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]["operation"], "show");
    EXPECT_EQ(list[3]["plugin"], "dialog");
    EXPECT_EQ(list[4]["args"], R"({"url":"https://example.org/"})");
    EXPECT_EQ(list[5]["args"], R"({"options":{"title":"Lumora","body":"Listo"}})");
}

}  // namespace
