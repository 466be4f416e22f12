// lumora-test-host end to end: the executable is started on its own APPDATA folder, with the sign-in's service
// addresses pointed at a loopback identity peer, and spoken to over HTTP as the browser does. The back end
// behind it is the program's own: start-up's services and the command table.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/loopback_socket.h"
#include "child_process.h"
#include "config/app_config_file.h"
#include "config/front_end_config.h"
#include "config/sign_in_build_settings.h"
#include "core/json/reader.h"
#include "host/local_file_request.h"
#include "log/folders.h"
#include "support/microsoft_identity_peer.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace {

// A port nothing listens on right now (the callback listeners bind it later).
int free_port() { return testing_support::spare_loopback_port(); }

// The page's event stream, read on a thread of its own: every record {event, id, payload} in arrival order.
class EventStream {
public:
    EventStream(int port, const std::string& token) : client_("127.0.0.1", port) {
        reader_ = std::thread([this, token] {
            client_.Get("/__lumora/events?token=" + token, [this](const char* data, size_t n) {
                std::lock_guard lock(mutex_);
                received_.append(data, n);
                std::size_t at;
                while ((at = received_.find("\n\n")) != std::string::npos) {
                    const std::string message = received_.substr(0, at);
                    received_.erase(0, at + 2);
                    // A message is "id: N" then "data: [records]"; only the data line matters here.
                    const std::size_t data = message.starts_with("data: ") ? 0 : message.find("\ndata: ");
                    if (data == std::string::npos) continue;
                    const std::size_t start = data == 0 ? 6 : data + 7;
                    if (auto batch = core::json::parse_value(message.substr(start, message.find('\n', start) - start)))
                        records_.insert(records_.end(), batch->begin(), batch->end());
                }
                changed_.notify_all();
                return !stop_.load();
            });
        });
    }
    ~EventStream() {
        stop_ = true;
        client_.stop();  // interrupts the read that waits for the next message
        reader_.join();
    }
    // The records once there are at least `count` (fewer after the hang guard).
    std::vector<core::Json> wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return records_.size() >= count; });
        return records_;
    }
    // The payload of the first record named `event`, or null after the hang guard.
    core::Json wait_for(const std::string& event) {
        std::unique_lock lock(mutex_);
        core::Json found;
        changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& record : records_)
                if (record["event"] == event) found = record["payload"];
            return !found.is_null();
        });
        return found;
    }

private:
    httplib::Client client_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    std::vector<core::Json> records_;
};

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
    static constexpr const char* kSpeechKey = "speech-secret-0123456789abcdef";

    void SetUp() override {
        // The host's own product folder, with a configuration that names no back end and holds one secret.
        ::setenv("APPDATA", appdata_.path().c_str(), 1);
        auto config = lumora::config::AppConfig::defaults();
        config.backend_url = "";
        config.voice.speech_key = kSpeechKey;
        ASSERT_TRUE(lumora::config::save_app_config(lumora::Folders::from_environment(), config));
        callback_port_ = free_port();
        ASSERT_GT(callback_port_, 0);
        const core::Json endpoints = {{"microsoft_identity_url", peer_.identity_url()},
                                      {"microsoft_graph_url", peer_.graph_url()},
                                      {"sign_in_callback_port", std::to_string(callback_port_)}};
        ASSERT_TRUE(testing_support::write_file(appdata_ / "endpoints.json", endpoints.dump()));
        ::setenv("LUMORA_TEST_ENDPOINTS", (appdata_ / "endpoints.json").c_str(), 1);

        host_ = std::make_unique<host_tests::ChildProcess>(
            std::vector<std::string>{host_tests::executable_dir() + "/lumora-test-host"});
        ASSERT_TRUE(host_->started());
        auto line = host_->read_line(std::chrono::seconds(30));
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
    // The value of a call that must succeed.
    core::Json value(const std::string& cmd, const core::Json& args = core::Json::object()) {
        core::Json reply = ipc(cmd, args);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }
    void emit(const core::Json& body) {
        client_->Post("/__test/emit", {{"X-Lumora-Token", token_}}, body.dump(), "application/json");
    }

    testing_support::TempDir appdata_{"lumora-test-host"};
    testing_support::MicrosoftIdentityPeer peer_;
    int callback_port_ = 0;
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

// Generated media through the page's local-file route: a range is cut once, its Content-Range names the whole
// file, and an open range of a large file is one chunk of it.
TEST_F(TestHostE2E, LocalFilesAnswerEachRangeOnce) {
    const auto media = *lumora::Folders::from_environment().app_data_dir() / "generated_images";
    ASSERT_TRUE(testing_support::write_file(media / "clip.mp4", "0123456789abcdefghijklmnopqrstuvwxyz"));
    const auto big = media / "long.mp4";
    const std::uint64_t big_size = 300ull << 20;
    { std::ofstream(big, std::ios::binary).put('x'); }
    std::filesystem::resize_file(big, big_size);
    auto get = [&](const std::filesystem::path& path, const std::string& range) {
        httplib::Headers headers;
        if (!range.empty()) headers.emplace("Range", range);
        return client_->Get("/__lumora/asset/" + path.string() + "?token=" + token_, headers);
    };

    auto whole = get(media / "clip.mp4", "");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdefghijklmnopqrstuvwxyz");

    auto part = get(media / "clip.mp4", "bytes=10-19");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "abcdefghij");
    EXPECT_EQ(part->get_header_value_count("Content-Range"), 1u);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 10-19/36");

    auto open = get(big, "bytes=0-");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 206);
    EXPECT_EQ(open->body.size(), lumora::host::kLocalFileChunk);
    EXPECT_EQ(open->get_header_value("Content-Range"),
              "bytes 0-" + std::to_string(lumora::host::kLocalFileChunk - 1) + "/" + std::to_string(big_size));
    EXPECT_EQ(open->body.substr(0, 2), std::string("x\0", 2));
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
    EventStream stream(port_, token_);
    auto listened = ipc("plugin:event|listen", {{"event", "pipeline://progress"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    ASSERT_EQ(listened["ok"], true);
    ipc("plugin:event|listen", {{"event", "teams-config-updated"}, {"target", {{"kind", "Any"}}}, {"handler", 2}});
    emit({{"event", "not-listened"}, {"payload", 1}});
    for (int i = 0; i < 40; ++i) emit({{"event", "pipeline://progress"}, {"payload", {{"n", i}}}});
    ipc("plugin:event|emit", {{"event", "teams-config-updated"}, {"payload", {{"enabled", true}}}});

    std::vector<core::Json> records = stream.wait_for_count(41);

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

// The program's commands answer from the real back end: the configuration of the host's own folder, its secret
// masked; a settings change stored, with the returned mask keeping the secret.
TEST_F(TestHostE2E, ConfigurationCommandsAnswerFromTheRealBackEnd) {
    core::Json config = value("get_config");
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["backend_url"], "");
    EXPECT_EQ(config["voice"]["speech_key"], lumora::config::mask_secret(kSpeechKey));
    EXPECT_EQ(config.dump().find(kSpeechKey), std::string::npos);

    const bool indexing = config["auto_indexing_enabled"].get<bool>();
    config["auto_indexing_enabled"] = !indexing;
    EXPECT_TRUE(value("update_config", {{"config", config}}).is_null());
    EXPECT_EQ(value("get_config")["auto_indexing_enabled"], !indexing);
    auto stored = lumora::config::load_app_config(lumora::Folders::from_environment());
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->auto_indexing_enabled, !indexing);
    EXPECT_EQ(stored->voice.speech_key, kSpeechKey);
}

// A folder added in the settings gets its watcher at once, and loses it when it is removed again; its files are
// readable as soon as the change answered, and refused as soon as the removal answered.
TEST_F(TestHostE2E, AFolderAddedInTheSettingsIsWatchedUntilItIsRemoved) {
    testing_support::TempDir watched{"lumora-watched"};
    ASSERT_TRUE(testing_support::write_file(watched / "nota.txt", "hola"));
    core::Json config = value("get_config");
    config["auto_indexing_enabled"] = true;
    config["folders"] = core::Json::array({{{"path", watched.path().native()},
                                            {"name", "Notas"},
                                            {"is_onedrive", false},
                                            {"index_status", "Pending"},
                                            {"last_indexed", nullptr},
                                            {"file_count", nullptr},
                                            {"filters",
                                             {{"allowed_extensions", nullptr},
                                              {"excluded_extensions", core::Json::array()},
                                              {"max_file_size_mb", nullptr},
                                              {"excluded_patterns", core::Json::array()}}}}});
    EXPECT_TRUE(value("update_config", {{"config", config}}).is_null());
    const core::Json note = {{"filePath", (watched / "nota.txt").native()}};
    EXPECT_EQ(value("read_file_content", note), "hola");
    const core::Json expected = core::Json::array({watched.path().native()});
    core::Json active;
    for (int i = 0; i < 200 && active != expected; ++i) {  // the watch is added off the command's thread
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        active = value("get_active_watchers");
    }
    EXPECT_EQ(active, expected);

    config["folders"] = core::Json::array();
    EXPECT_TRUE(value("update_config", {{"config", config}}).is_null());
    EXPECT_EQ(value("get_active_watchers"), core::Json::array());
    const core::Json refused = ipc("read_file_content", note);
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_NE(refused.dump().find("fuera de las carpetas permitidas"), std::string::npos) << refused.dump();
}

// The model settings reach a loopback model server: the connection test, and a custom model made the active
// client, its key stored protected and shown masked.
TEST_F(TestHostE2E, ModelCommandsTalkToTheModelPeer) {
    testing_support::ModelPeer model;
    model.answer(testing_support::ScriptedResponse::json(testing_support::chat_response_body("ok")));
    const std::string key = "sk-host-key-0123456789";
    EXPECT_EQ(value("test_custom_model_connection",
                    {{"endpoint", model.url()}, {"apiKey", key}, {"modelId", "m-1"}, {"provider", "openai"}}),
              true);
    EXPECT_EQ(model.last_request()->header("Authorization"), "Bearer " + key);

    const core::Json added = value("add_custom_ai_model", {{"name", "Mío"}, {"provider", "openai"},
                                                           {"endpoint", model.url()}, {"apiKey", key},
                                                           {"modelId", "m-1"}});
    EXPECT_EQ(added.dump().find(key), std::string::npos);
    EXPECT_TRUE(value("switch_to_custom_model", {{"modelId", added["id"]}}).is_null());
    EXPECT_EQ(value("get_active_llm_provider"), "AzureOpenAI");
    EXPECT_EQ(value("get_default_model")["model_type"], "custom");
    const std::string stored = testing_support::read_file(*lumora::Folders::from_environment().app_config_path());
    EXPECT_EQ(stored.find(key), std::string::npos) << "the key is stored in the clear";
}

// The texts the page receives for a name the table does not know and for arguments its decoder refuses.
TEST_F(TestHostE2E, UnknownCommandsAndBadArgumentsAnswerTheirTexts) {
    EXPECT_EQ(ipc("get_confg"), (core::Json{{"ok", false}, {"error", "Command get_confg not found"}}));
    EXPECT_EQ(ipc("complete_microsoft_login", {{"state", "s"}}),
              (core::Json{{"ok", false},
                          {"error", "invalid args `code` for command `complete_microsoft_login`: command "
                                    "complete_microsoft_login missing required key code"}}));
    EXPECT_EQ(ipc("start_microsoft_login", {{"email", 7}})["error"].get<std::string>().rfind(
                  "invalid args `email` for command `start_microsoft_login`: ", 0),
              0u);
}

// The whole interactive sign-in as the page drives it: the authorization URL, the browser's redirect to the
// callback listener (reported to the page as an event), the code exchange against the identity peer.
TEST_F(TestHostE2E, SignInRunsAgainstTheIdentityPeer) {
    EventStream stream(port_, token_);
    for (const char* event : {"microsoft-oauth-callback", "oauth-login-complete"})
        ASSERT_EQ(ipc("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 1}})["ok"], true);
    EXPECT_EQ(value("check_auth_status").dump(), R"({"is_authenticated":false,"user":null,"has_stored_tokens":false})");

    const std::string address = "ana@" + std::string(lumora::config::build::default_sign_in_domains[0]);
    peer_.set_me(testing_support::ScriptedResponse::json(testing_support::MicrosoftIdentityPeer::me_json(address)));
    const std::string url = value("start_microsoft_login", {{"email", address}}).get<std::string>();
    ASSERT_TRUE(url.starts_with(peer_.identity_url())) << url;
    const auto state_at = url.find("state=");
    ASSERT_NE(state_at, std::string::npos);
    const std::string state = url.substr(state_at + 6, url.find('&', state_at) - state_at - 6);

    // The listeners start in the background; the browser's redirect comes once they listen.
    httplib::Client browser("127.0.0.1", callback_port_);
    auto page = browser.Get("/auth/callback?code=the-code&state=" + state);
    for (int attempt = 0; attempt < 250 && !page; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        page = browser.Get("/auth/callback?code=the-code&state=" + state);
    }
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const core::Json callback = stream.wait_for("microsoft-oauth-callback");
    ASSERT_TRUE(callback.is_object()) << "the page never heard of the callback";
    EXPECT_EQ(callback["code"], "the-code");

    const core::Json user = value("complete_microsoft_login", {{"code", callback["code"]}, {"state", callback["state"]}});
    EXPECT_EQ(user["email"], address);
    EXPECT_NE(peer_.token_requests().at(0).body.find("code=the-code"), std::string::npos);
    EXPECT_EQ(stream.wait_for("oauth-login-complete")["email"], address);
    const core::Json status = value("check_auth_status");
    EXPECT_EQ(status["is_authenticated"], true);
    EXPECT_EQ(status["has_stored_tokens"], true);
    EXPECT_EQ(value("get_current_user")["email"], address);
}

}  // namespace

// One chat turn as the page runs it through the test host, against a streaming loopback model server: the status
// stages and the streamed text arrive on the event stream before the final event, and both turns are stored.
TEST_F(TestHostE2E, AChatTurnStreamsFromTheModelPeerToThePage) {
    using namespace testing_support;
    ModelPeer model;
    model.stream({chat_text_block("Hola "), chat_text_block("mundo"),
                  chat_finish_block("stop", R"({"prompt_tokens":9,"completion_tokens":2,"total_tokens":11})"),
                  chat_done_block()});
    const core::Json added = value("add_custom_ai_model", {{"name", "Local"}, {"provider", "openai"},
                                                           {"endpoint", model.url()}, {"apiKey", "sk-local-key"},
                                                           {"modelId", "m-1"}});
    ASSERT_TRUE(value("switch_to_custom_model", {{"modelId", added["id"]}}).is_null());

    EventStream stream(port_, token_);
    int handler = 1;
    for (const char* event : {"chat-status", "chat-stream-step", "chat-stream-chunk", "chat-stream-complete"})
        ASSERT_EQ(ipc("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler++}})["ok"],
                  true);
    const core::Json thread = value("create_chat_thread", {{"title", "Saludo"}});
    const core::Json response = value("send_chat", {{"threadId", thread}, {"message", "hola"}});
    EXPECT_EQ(response["message"], "Hola mundo");

    ASSERT_FALSE(stream.wait_for("chat-stream-complete").is_null());
    std::vector<std::string> names;
    std::string streamed;
    for (const auto& record : stream.wait_for_count(0)) {
        names.push_back(record["event"]);
        if (record["event"] == "chat-stream-chunk") {
            EXPECT_EQ(record["payload"]["threadId"], thread);
            streamed += record["payload"]["content"].get<std::string>();
        }
    }
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "chat-status");
    EXPECT_EQ(names[1], "chat-status");
    EXPECT_EQ(names.back(), "chat-stream-complete");
    EXPECT_EQ(streamed, "Hola mundo");

    const core::Json rows = value("get_thread_messages", {{"threadId", thread}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["content"], "hola");
    EXPECT_EQ(rows[1]["content"], "Hola mundo");
}
