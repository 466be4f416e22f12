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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "config/app_config_file.h"
#include "core/json/reader.h"
#include "log/folders.h"
#include "mcp_test_support.h"
#include "settings/model_catalogue.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"
#include "tools/external_tools.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Runs the real host program as a child process against a scripted model and a real external
// server process. SetUp writes the configuration, starts the host and reads its address; the tests
// then script model_ and drive the program through value(). Derived fixtures change the server or
// the tracing by overriding the three virtual methods, which SetUp calls once the object is fully
// built, so the overrides take effect.
class ExternalToolChat : public testing::Test {
protected:
    // The order matters: APPDATA is set before the folders are resolved, and both configuration
    // files are written before the host starts, since it reads them at start-up. An ASSERT that
    // fails here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_FALSE(mcp_tests::node_path().empty());
        ASSERT_FALSE(mcp_tests::reference_server_script().empty());
        ::setenv("APPDATA", appdata_.path().c_str(), 1);
        ::unsetenv("LUMORA_TEST_ENDPOINTS");
        const auto folders = lumora::Folders::from_environment();
        auto config = lumora::config::AppConfig::defaults();
        config.backend_url = "";
        // The custom model's address is that of the scripted peer, so every model request of a
        // chat lands in model_, where the test can answer and later read it.
        auto entry = lumora::settings::make_custom_model(
            lumora::settings::CustomModelForm{"Local", "ollama", model_.url(), std::string(), "m-1", false}, "local-1", 1);
        ASSERT_TRUE(entry) << entry.error().message();
        config.ai_models.custom_models.push_back(*entry);
        // The selection names the model by the id given to make_custom_model above; the two
        // strings have to stay equal.
        config.ai_models.active_selection = {"local-1", false};
        config.developer_mode = developer_mode();
        ASSERT_TRUE(lumora::config::save_app_config(folders, config));
        // The additional pair of braces around the entry makes "servers" an array with one object.
        // Without it the JSON initializer would build the object itself.
        const core::Json servers = {{"servers",
                                     {{{"name", server_name()},
                                       {"command", mcp_tests::node_path()},
                                       {"args", server_args()},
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
        // rfind with position 0 can match only at the start, so this checks that the line begins
        // with the prefix.
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        const std::string rest = line->substr(prefix.size());
        // The rest of the line reads as port, slash, and further on "#token=" with the token. From
        // "8123/#token=abc" the port is 8123 and the token "abc"; the 7 is the length of
        // "#token=".
        port_ = std::stoi(rest.substr(0, rest.find('/')));
        token_ = rest.substr(rest.find("#token=") + 7);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // A send_chat request is answered once the turn has finished, model requests and tool call
        // included, so the client waits far longer than for a plain command.
        client_->set_read_timeout(60s);
    }
    // GoogleTest calls this also after a failed SetUp, when the host may never have been created;
    // hence the check.
    void TearDown() override {
        if (host_) host_->stop();
    }

    // The one external server the program starts with, and whether the turns are traced.
    virtual std::string server_name() const { return "everything"; }
    // Arguments for the Node.js executable that SetUp sets as the command: the script first, then
    // what the script itself receives.
    virtual std::vector<std::string> server_args() const {
        return {mcp_tests::reference_server_script().string(), "stdio"};
    }
    virtual bool developer_mode() const { return false; }

    // Waits (hang guard only) until the start-up connection of the server is up.
    std::string wait_connected() {
        // Asks up to 300 times with 100 ms between tries, about 30 seconds plus the time of the
        // requests. The last status seen is returned even when it is not "connected", so the
        // caller's ASSERT_EQ prints where the connection got stuck.
        std::string status;
        for (int i = 0; i < 300 && status != "connected"; ++i) {
            const core::Json servers = value("list_external_servers");
            // An empty or failed listing leaves the status as it was and the loop simply asks
            // again.
            if (servers.is_array() && servers.size() == 1) status = servers[0]["status"];
            if (status != "connected") std::this_thread::sleep_for(100ms);
        }
        return status;
    }

    // Sends one command the way the page does, with the token, the window name and the page's
    // origin, and returns the "value" of the reply. Failures are recorded but not fatal: without
    // an HTTP 200 the caller gets JSON null, and with "ok" false it gets whatever "value" the
    // reply holds. Callers that index into the result should therefore check its shape first.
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

    // Members are destroyed in reverse order, so the temporary folder and the model peer, declared
    // before host_, outlive the child process that uses them.
    TempDir appdata_{"lumora-mcp-e2e"};
    ModelPeer model_;
    std::unique_ptr<host_tests::ChildProcess> host_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    std::string token_;
};

TEST_F(ExternalToolChat, TheModelCallsAnExternalToolThroughTheProgram) {
    // The start-up connection runs in the background.
    ASSERT_EQ(wait_connected(), "connected");

    const core::Json info = value("get_mcp_servers_info");
    ASSERT_TRUE(info["enabled"]);
    const core::Json* external = nullptr;
    for (const auto& server : info["servers"]) {
        // The pointer refers into info, which is const and lives to the end of the test, so it
        // stays valid.
        if (server["id"] == "external") external = &server;
    }
    ASSERT_NE(external, nullptr) << info.dump().substr(0, 400);
    const core::Json& last = *external;
    EXPECT_EQ(last["name"], "Servidores Externos");
    bool listed = false;
    // An external tool is listed as "ext_", the server's configured name and the tool's own name.
    // Overriding server_name() thus changes the names that tests and scripted model must use.
    for (const auto& tool : last["tools"]) listed = listed || tool["name"] == "ext_everything_echo";
    EXPECT_TRUE(listed) << last.dump();
    // Groups come in the overview's fixed order.
    const std::vector<std::string> order = {"files", "filesystem", "excel", "word", "powerpoint", "pdf", "documents",
                                            "calendar", "email", "teams", "onenote", "orgnav", "websearch", "imagegen",
                                            "videogen", "shell", "scheduler", "sync", "meta", "external", "other"};
    // Walks the groups and requires that their place in the list above never goes back. Groups may
    // be absent: files (0), email (8), external (19) passes, while email followed by files fails
    // because 0 is below 8.
    std::size_t rank = 0;
    for (const auto& server : info["servers"]) {
        const auto at = std::find(order.begin(), order.end(), server["id"].get<std::string>());
        // An id unknown to the list stops the test here, before the end iterator could be taken
        // for a valid place.
        ASSERT_NE(at, order.end()) << server["id"];
        EXPECT_GE(std::size_t(at - order.begin()), rank) << info.dump().substr(0, 400);
        rank = std::size_t(at - order.begin());
    }
    std::size_t counted = 0;
    for (const auto& server : info["servers"]) counted += server["tools"].size();
    // The total is counted again from the groups, so a tool missing from its group or counted
    // twice shows up.
    EXPECT_EQ(info["total_tools"], counted);
    bool offered = false;
    for (const auto& tool : value("get_external_server_tools")) offered = offered || tool["name"] == "ext_everything_echo";
    EXPECT_TRUE(offered);

    // The scripted model: first the tool call, then the answer that quotes the tool's result.
    std::atomic<int> turn{0};
    // One handler serves all model requests and tells them apart by their order alone. The counter
    // is atomic because the peer answers outside the test's own thread. The route is set before
    // send_chat, which triggers the first request.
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
    // The first request is the one answered with the tool call; the second carries the tool's
    // result back to the model.
    ASSERT_GE(requests.size(), 2u);
    const core::Json first = core::Json::parse(requests[0].body);
    // The content is dumped as JSON, so the searches below work whether it is a plain string or a
    // list of parts. The phrases sought contain no double quotes or line breaks, which the dump
    // would escape.
    const std::string system_prompt = first["messages"][0]["content"].dump();
    EXPECT_NE(system_prompt.find("Instrucciones del servidor 'everything'"), std::string::npos);
    EXPECT_NE(system_prompt.find("no confiable"), std::string::npos) << "the instructions are not fenced";
    const std::string second = requests[1].body;
    // The "Echo: " in front is added by the server's tool, so finding it proves that the call went
    // out and came back; the message alone also stands in the model's own tool call.
    EXPECT_NE(second.find("Echo: hola desde el chat"), std::string::npos) << second.substr(0, 2000);
}

// An external tool that answers with 100,000 small items (over a megabyte of text).
class OversizedExternalResult : public ExternalToolChat {
protected:
    // Becomes part of the tool's name: the scripted model has to call "ext_many_read_file".
    std::string server_name() const override { return "many"; }
    std::vector<std::string> server_args() const override {
        return {mcp_tests::scripted_server_script().string(), "many-items"};
    }
    bool developer_mode() const override { return true; }  // the turns are traced too
};

// The texts of the tool messages of one request to the model.
std::vector<std::string> tool_messages(const std::string& body) {
    // A tool message's content is either a string or a list of parts. Both forms give one text per
    // message, in the order of the request; parts without "text" add nothing.
    std::vector<std::string> texts;
    const core::Json request = core::Json::parse(body);
    for (const auto& message : request["messages"]) {
        if (message.value("role", std::string()) != "tool") continue;
        const auto& content = message["content"];
        if (content.is_string()) {
            texts.push_back(content.get<std::string>());
            continue;
        }
        std::string joined;
        for (const auto& part : content) joined += part.value("text", std::string());
        texts.push_back(joined);
    }
    return texts;
}

// Everything the result reaches (the tool message sent to the model, the stored answer, the next turn of the
// thread, the trace and the export) holds the one bounded text that says what was cut, never the whole result.
TEST_F(OversizedExternalResult, WhatReachesTheConversationIsBoundedAndSaysWhatWasCut) {
    ASSERT_EQ(wait_connected(), "connected");
    std::atomic<int> turn{0};
    // Only the first request gets a tool call. All later ones, those of the second chat turn
    // included, get the final text, so the tool runs once.
    model_.server().route("POST", "/*", [&turn](const RecordedRequest&) {
        if (turn++ == 0) {
            return ScriptedResponse::sse(
                {chat_tool_call_block(0, std::string("call_1"), std::string("ext_many_read_file"), std::string("{}")),
                 chat_finish_block("tool_calls"), chat_done_block()});
        }
        return ScriptedResponse::sse({chat_text_block("Listo."), chat_finish_block("stop"), chat_done_block()});
    });
    const core::Json thread = value("create_chat_thread", {{"title", "Lista"}});
    EXPECT_EQ(value("send_chat", {{"threadId", thread}, {"message", "lee la lista"}})["message"], "Listo.");
    // A second turn on the same thread makes the program send the history again, tool result
    // included, which is the third request checked below.
    EXPECT_EQ(value("send_chat", {{"threadId", thread}, {"message", "¿y ahora?"}})["message"], "Listo.");

    std::size_t sent = 0;
    // The size of the full text as the server sends it: the items joined by line breaks, with none
    // before the first. "elemento 0" counts 10, "elemento 1" 11 with its separator, and the total
    // is 1,488,889 bytes.
    for (std::size_t i = 0; i < 100000; ++i) sent += ("elemento " + std::to_string(i)).size() + (i == 0 ? 0 : 1);
    const std::string note = "[output truncated at 50000 bytes: the server sent " + std::to_string(sent) +
                             " bytes in 100000 items / resultado recortado a 50000 bytes: el servidor envió " +
                             std::to_string(sent) + " bytes en 100000 elementos]";
    // The limit applies to the server's text; the note comes on top of it, with eight bytes to
    // spare.
    const std::size_t bound = lumora::tools::kMaxExternalResultBytes + note.size() + 8;
    // Works as a marker for uncut text: the items are in order and this one ends the 1.49 MB, so
    // it can appear only where the result got through whole.
    const std::string last_item = "elemento 99999";

    const auto requests = model_.requests();
    // Two requests for the first turn (tool call, final answer) and one for the second. The number
    // is exact, as the loop below relies on the positions.
    ASSERT_EQ(requests.size(), 3u);
    // The tool message of the turn that called the tool, and of the thread's next turn.
    for (std::size_t at : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE("request " + std::to_string(at));
        const auto tools = tool_messages(requests[at].body);
        ASSERT_EQ(tools.size(), 1u);
        EXPECT_TRUE(tools[0].starts_with("elemento 0\nelemento 1\n"));
        EXPECT_TRUE(tools[0].ends_with(note)) 
            << tools[0].substr(tools[0].size() - std::min<std::size_t>(300, tools[0].size()));
        EXPECT_LE(tools[0].size(), bound);
        // Searches the whole request and not just the tool message, so a full copy elsewhere in it
        // is caught too.
        EXPECT_EQ(requests[at].body.find(last_item), std::string::npos);
    }

    // The stored answer: each copy of the result in it is the bounded one.
    const core::Json rows = value("get_thread_messages", {{"threadId", thread}});
    ASSERT_TRUE(rows.is_array());
    const core::Json* answer = nullptr;
    // Takes the first assistant row, the answer of the turn that called the tool; the second
    // turn's answer comes later.
    for (const auto& row : rows)
        if (row.value("role", std::string()) == "assistant" && answer == nullptr) answer = &row;
    ASSERT_NE(answer, nullptr) << rows.dump().substr(0, 400);
    const std::string stored = answer->dump();
    EXPECT_NE(stored.find("output truncated at 50000 bytes"), std::string::npos);
    EXPECT_EQ(stored.find(last_item), std::string::npos);
    // Eight times the bound leaves room for several bounded copies and for JSON escaping, yet is
    // far below the size of the full result.
    EXPECT_LT(stored.size(), 8 * bound) << "the stored answer holds more than a few copies of the bounded result";

    // The export of the thread and the turns' traces.
    const core::Json exported = value("export_chat_thread", {{"threadId", thread}});
    ASSERT_TRUE(exported.is_string());
    EXPECT_EQ(exported.get<std::string>().find(last_item), std::string::npos);
    EXPECT_LT(exported.get<std::string>().size(), 8 * bound);
    // Resolves the folder from the same APPDATA that SetUp set, so it is the one the host writes
    // to.
    const auto traces = lumora::Folders::from_environment().app_data_dir().value() / "traces";
    std::size_t trace_files = 0;
    std::error_code ec;
    // The error-code overloads do not throw. If the folder is missing or cannot be read the loop
    // ends, and the file count checked after it stays at zero and fails the test.
    for (std::filesystem::directory_iterator it(traces, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ++trace_files;
        EXPECT_EQ(text.str().find(last_item), std::string::npos) << it->path();
        const bool noted = text.str().find("output truncated at 50000 bytes") != std::string::npos;
        // A trace that mentions the tool must also hold the note. One that never mentions it, such
        // as that of a turn without the call, passes.
        EXPECT_TRUE(noted || text.str().find("ext_many_read_file") == std::string::npos) << it->path();
    }
    EXPECT_GE(trace_files, 1u);
}

// A sub-agent's answer reaches the main conversation through the same bound as every tool result: a 3 MB answer
// is cut in the tool message, the stored answer, the next turn, the trace and the export.
TEST_F(OversizedExternalResult, ASubAgentsAnswerIsBoundedOnEveryPath) {
    ASSERT_EQ(wait_connected(), "connected");
    std::string huge;
    // Lines are added until the text reaches 3,000,000 bytes, so it ends on a whole line and may
    // exceed that size by part of one.
    for (int i = 0; huge.size() < 3'000'000; ++i) huge += "hallazgo " + std::to_string(i) + "\n";
    const std::string last_line = huge.substr(huge.rfind('\n', huge.size() - 2) + 1);
    std::atomic<int> turn{0};
    // The main run and the sub-agent ask the same peer and share one counter, so the script
    // depends on the order main, sub-agent, main. The text is captured by copy, the counter by
    // reference.
    model_.server().route("POST", "/*", [&turn, huge](const RecordedRequest&) {
        switch (turn++) {
            case 0:  // the main run delegates
                return ScriptedResponse::sse({chat_tool_call_block(0, std::string("call_1"),
                                                                   std::string("delegate_researcher"),
                                                                   std::string(R"({"prompt":"investiga"})")),
                                              chat_finish_block("tool_calls"), chat_done_block()});
            case 1:  // the sub-agent answers at once, at length
                return ScriptedResponse::sse({chat_text_block(huge), chat_finish_block("stop"), chat_done_block()});
            default:
                return ScriptedResponse::sse({chat_text_block("Listo."), chat_finish_block("stop"), chat_done_block()});
        }
    });
    const core::Json thread = value("create_chat_thread", {{"title", "Investigación"}});
    EXPECT_EQ(value("send_chat", {{"threadId", thread}, {"message", "investiga"}})["message"], "Listo.");
    EXPECT_EQ(value("send_chat", {{"threadId", thread}, {"message", "¿y ahora?"}})["message"], "Listo.");

    // A delegated answer falls under the general limit for tool results plus a fixed allowance for
    // the note, not under the external-server limit used in the test above.
    const std::size_t bound = lumora::tools::kMaxToolResultBytes + lumora::tools::kToolResultNoteBytes;
    const auto requests = model_.requests();
    // Request 0 is the main run's tool call, 1 the sub-agent's, 2 the main run's final answer and
    // 3 the next turn. The tool message is therefore looked for in 2 and 3.
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t at : {std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE("request " + std::to_string(at));
        const auto tools = tool_messages(requests[at].body);
        ASSERT_EQ(tools.size(), 1u);
        EXPECT_TRUE(tools[0].starts_with("hallazgo 0\nhallazgo 1\n")) << tools[0].substr(0, 200);
        // The note names the tool that sent the text, unlike the one for external results, which
        // speaks of the server.
        EXPECT_NE(tools[0].find("[output truncated at 50000 bytes: the tool delegate_researcher sent"),
                  std::string::npos);
        EXPECT_LE(tools[0].size(), bound);
        // Bounds the whole request, system prompt and history included, so further copies of the
        // answer outside the tool message would show as well.
        EXPECT_LT(requests[at].body.size(), 4 * bound);
        EXPECT_EQ(requests[at].body.find(last_line), std::string::npos);
    }
    const core::Json rows = value("get_thread_messages", {{"threadId", thread}});
    ASSERT_TRUE(rows.is_array());
    // Every stored row is measured here, not only the first answer, since the delegated text could
    // be kept with any of them.
    for (const auto& row : rows) {
        const std::string stored = row.dump();
        EXPECT_EQ(stored.find(last_line), std::string::npos);
        EXPECT_LT(stored.size(), 8 * bound);
    }
    const core::Json exported = value("export_chat_thread", {{"threadId", thread}});
    ASSERT_TRUE(exported.is_string());
    EXPECT_EQ(exported.get<std::string>().find(last_line), std::string::npos);
    EXPECT_LT(exported.get<std::string>().size(), 8 * bound);
    const auto traces = lumora::Folders::from_environment().app_data_dir().value() / "traces";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(traces, ec), end; !ec && it != end; it.increment(ec)) {
        // The sub-agent's own trace holds its answer as the model gave it; the main run's holds the bounded one.
        if (it->path().filename().string().find("delegate_researcher") != std::string::npos) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find(last_line), std::string::npos) << it->path();
    }
}

}  // namespace
