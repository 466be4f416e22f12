// lumora-test-host end to end: the executable is started, and spoken to over HTTP as the browser does.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "core/json/reader.h"

namespace {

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
