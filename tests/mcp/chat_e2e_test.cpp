// A chat through the test host that calls an external tool end to end: the program starts with the reference
// server in external_servers.json, connects it at start-up, lists its tools in the tools overview, and a chat turn
// whose scripted model calls one of them gets the server's answer back to the model and the final text to the
// page. The server's instructions reach the system prompt fenced as untrusted text.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "child_process.h"
#include "config/app_config_file.h"
#include "core/json/reader.h"
#include "log/folders.h"
#include "mcp_test_support.h"
#include "settings/model_catalogue.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class ExternalToolChat : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mcp_tests::node_path().empty());
        ASSERT_FALSE(mcp_tests::reference_server_script().empty());
        ::setenv("APPDATA", appdata_.path().c_str(), 1);
        ::unsetenv("LUMORA_TEST_ENDPOINTS");
        const auto folders = lumora::Folders::from_environment();
        auto config = lumora::config::AppConfig::defaults();
        config.backend_url = "";
        auto entry = lumora::settings::make_custom_model(
            lumora::settings::CustomModelForm{"Local", "ollama", model_.url(), std::string(), "m-1", false}, "local-1", 1);
        ASSERT_TRUE(entry) << entry.error().message();
        config.ai_models.custom_models.push_back(*entry);
        config.ai_models.active_selection = {"local-1", false};
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
        const core::Json servers = {{"servers",
                                     {{{"name", "everything"},
                                       {"command", mcp_tests::node_path()},
                                       {"args", {mcp_tests::reference_server_script().string(), "stdio"}},
                                       {"env", core::Json::object()},
                                       {"enabled", true},
                                       {"auto_connect", true},
                                       {"remote_url", nullptr}}}}};
        ASSERT_TRUE(write_file(folders.app_data_dir().value() / "external_servers.json", servers.dump(2)));

        host_ = std::make_unique<host_tests::ChildProcess>(
            std::vector<std::string>{host_tests::executable_dir() + "/lumora-test-host"});
        ASSERT_TRUE(host_->started());
        auto line = host_->read_line(30s);
        ASSERT_TRUE(line) << "the test host printed nothing";
        const std::string prefix = "lumora-test-host http://127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        const std::string rest = line->substr(prefix.size());
        port_ = std::stoi(rest.substr(0, rest.find('/')));
        token_ = rest.substr(rest.find("#token=") + 7);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60s);
    }
    void TearDown() override {
        if (host_) host_->stop();
    }

    core::Json value(const std::string& cmd, const core::Json& args = core::Json::object()) {
        httplib::Headers headers{{"X-Lumora-Token", token_}, {"X-Lumora-Window", "main"},
                                 {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
        const core::Json body = {{"cmd", cmd}, {"args", args}};
        auto res = client_->Post("/__lumora/ipc", headers, body.dump(), "application/json");
        if (!res || res->status != 200) {
            ADD_FAILURE() << cmd << ": no answer";
            return nullptr;
        }
        auto reply = *core::json::parse_value(res->body);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    TempDir appdata_{"lumora-mcp-e2e"};
    ModelPeer model_;
    std::unique_ptr<host_tests::ChildProcess> host_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    std::string token_;
};

TEST_F(ExternalToolChat, TheModelCallsAnExternalToolThroughTheProgram) {
    // The start-up connection runs in the background: wait for it (hang guard only).
    std::string status;
    for (int i = 0; i < 300 && status != "connected"; ++i) {
        const core::Json servers = value("list_external_servers");
        if (servers.is_array() && servers.size() == 1) status = servers[0]["status"];
        if (status != "connected") std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(status, "connected");

    const core::Json info = value("get_mcp_servers_info");
    ASSERT_TRUE(info["enabled"]);
    const core::Json* external = nullptr;
    for (const auto& server : info["servers"]) {
        if (server["id"] == "external") external = &server;
    }
    ASSERT_NE(external, nullptr) << info.dump().substr(0, 400);
    const core::Json& last = *external;
    EXPECT_EQ(last["name"], "Servidores Externos");
    bool listed = false;
    for (const auto& tool : last["tools"]) listed = listed || tool["name"] == "ext_everything_echo";
    EXPECT_TRUE(listed) << last.dump();
    // Groups come in the overview's fixed order.
    const std::vector<std::string> order = {"files", "filesystem", "excel", "word", "powerpoint", "pdf", "documents",
                                            "calendar", "email", "teams", "onenote", "orgnav", "websearch", "imagegen",
                                            "videogen", "shell", "scheduler", "sync", "meta", "external", "other"};
    std::size_t rank = 0;
    for (const auto& server : info["servers"]) {
        const auto at = std::find(order.begin(), order.end(), server["id"].get<std::string>());
        ASSERT_NE(at, order.end()) << server["id"];
        EXPECT_GE(std::size_t(at - order.begin()), rank) << info.dump().substr(0, 400);
        rank = std::size_t(at - order.begin());
    }
    std::size_t counted = 0;
    for (const auto& server : info["servers"]) counted += server["tools"].size();
    EXPECT_EQ(info["total_tools"], counted);
    bool offered = false;
    for (const auto& tool : value("get_external_server_tools")) offered = offered || tool["name"] == "ext_everything_echo";
    EXPECT_TRUE(offered);

    // The scripted model: first the tool call, then the answer that quotes the tool's result.
    std::atomic<int> turn{0};
    model_.server().route("POST", "/*", [&turn](const RecordedRequest&) {
        if (turn++ == 0) {
            return ScriptedResponse::sse(
                {chat_tool_call_block(0, std::string("call_1"), std::string("ext_everything_echo"),
                                      std::string(R"({"message":"hola desde el chat"})")),
                 chat_finish_block("tool_calls"), chat_done_block()});
        }
        return ScriptedResponse::sse({chat_text_block("El servidor respondió."), chat_finish_block("stop"), chat_done_block()});
    });
    const core::Json thread = value("create_chat_thread", {{"title", "Eco"}});
    const core::Json response = value("send_chat", {{"threadId", thread}, {"message", "repite lo que digo"}});
    EXPECT_EQ(response["message"], "El servidor respondió.");

    const auto requests = model_.requests();
    ASSERT_GE(requests.size(), 2u);
    const core::Json first = core::Json::parse(requests[0].body);
    const std::string system_prompt = first["messages"][0]["content"].dump();
    EXPECT_NE(system_prompt.find("Instrucciones del servidor 'everything'"), std::string::npos);
    EXPECT_NE(system_prompt.find("no confiable"), std::string::npos) << "the instructions are not fenced";
    const std::string second = requests[1].body;
    EXPECT_NE(second.find("Echo: hola desde el chat"), std::string::npos) << second.substr(0, 2000);
}

}  // namespace
