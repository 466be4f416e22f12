// External tool calls through a fake server table: name resolution, the request sent, the text returned, the
// per-call time-out and the table's lock, which is never held while a server is waited on.
#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "recording_operations.h"
#include "tools/external_tools.h"
#include "tools/internal_servers.h"
#include "tools/tool_error.h"

namespace {

using namespace lumora::tools;

struct SentCall {
    std::string tool;
    std::optional<std::string> arguments;
};

// A scripted protocol service: answers with `result`, fails with `failure`, or waits for cancel/deadline.
struct FakeService : ExternalToolService {
    ExternalToolResult result;
    std::optional<std::string> failure;
    bool hangs = false;
    bool cancelled = false;
    std::vector<SentCall> sent;

    bool is_cancelled() const override { return cancelled; }
    core::Result<ExternalToolResult> call_tool(std::string_view tool, const std::optional<core::Json>& arguments,
                                               const core::CancellationToken& token, core::SteadyTime deadline) override {
        sent.push_back({std::string(tool), arguments ? std::optional(core::json::write_sorted(*arguments)) : std::nullopt});
        if (hangs) {
            while (!token.is_cancelled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return core::fail("request abandoned");
        }
        if (failure) return core::fail(*failure);
        return result;
    }
};

// The manager's table behind a reader-writer lock, as the real one keeps it.
struct FakeManager : ExternalServerManager {
    mutable std::shared_mutex table_lock;
    std::map<std::string, ExternalServerEntry> table;

    void add(std::string name, std::shared_ptr<FakeService> service, std::vector<std::string> tools) {
        ExternalServerEntry entry{name, std::move(service), {}};
        for (auto& tool : tools) entry.tools.push_back(ToolDescriptor{.name = std::move(tool)});
        table[std::move(name)] = std::move(entry);
    }
    std::optional<ExternalServerEntry> find_server(std::string_view name) const override {
        std::shared_lock lock(table_lock);
        auto it = table.find(std::string(name));
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
    std::vector<ToolDescriptor> list_external_tools() const override {
        std::shared_lock lock(table_lock);
        std::vector<ToolDescriptor> out;
        for (const auto& [name, entry] : table)
            if (entry.connected()) out.insert(out.end(), entry.tools.begin(), entry.tools.end());
        return out;
    }
};

using tools_test::parse;

ExternalToolResult text_result(std::vector<ExternalContent> content, std::optional<bool> is_error = std::nullopt) {
    return {std::move(content), is_error};
}

struct ExternalFixture : ::testing::Test {
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
    std::shared_ptr<FakeService> files = std::make_shared<FakeService>();
    std::shared_ptr<const InternalServers> servers;

    void SetUp() override {
        files->result = text_result({{ExternalContent::Kind::Text, "found"}});
        manager->add("files", files, {"ext_files_search", "ext_files_read_page"});
        InternalServerHandles handles;
        handles.external = manager;
        handles.external_call_timeout = std::chrono::milliseconds(50);
        handles.log = tools_test::RecordedLog{}.sink();
        servers = build_internal_servers(handles, nullptr);
    }
    std::string call(std::string_view name, std::string_view arguments = "{}",
                     const core::CancellationToken& token = core::CancellationToken::never()) {
        return route_tool_call(*servers, name, parse(arguments), token);
    }
};

TEST_F(ExternalFixture, ExposedNamesReachTheirServerWithTheToolPart) {
    EXPECT_EQ(call("ext_files_search", R"({"q":"x"})"), "found");
    EXPECT_EQ(call("ext_files_read_page"), "found");
    ASSERT_EQ(files->sent.size(), 2u);
    EXPECT_EQ(files->sent[0].tool, "search");
    EXPECT_EQ(files->sent[0].arguments, R"({"q":"x"})");
    EXPECT_EQ(files->sent[1].tool, "read_page");
    EXPECT_EQ(files->sent[1].arguments, "{}");
}

TEST_F(ExternalFixture, ArgumentsThatAreNotAnObjectAreLeftOut) {
    for (auto arguments : {"null", "3", "\"x\"", "[1]"}) call("ext_files_search", arguments);
    ASSERT_EQ(files->sent.size(), 4u);
    for (const auto& sent : files->sent) EXPECT_EQ(sent.arguments, std::nullopt);
}

TEST_F(ExternalFixture, MalformedAndUnknownNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ext_", "Tool 'ext_' not found on server ''"},
        {"ext_files", "Tool 'ext_files' not found on server ''"},
        {"ext__search", "Tool 'ext__search' not found on server ''"},
        {"ext_files_", "Tool 'ext_files_' not found on server 'files'"},
        {"ext_mail_search", "Server 'mail' not found"},
        {"ext_files_delete", "Tool 'delete' not found on server 'files'"},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(call(name), tool_error_json(message)) << name;
    EXPECT_TRUE(files->sent.empty());
}

TEST_F(ExternalFixture, AServerNameWithAnUnderscoreIsStillCallable) {
    auto mine = std::make_shared<FakeService>();
    mine->result = text_result({{ExternalContent::Kind::Text, "mine"}});
    manager->add("my_server", mine, {"ext_my_server_search"});
    EXPECT_EQ(call("ext_my_server_search"), "mine");
    ASSERT_EQ(mine->sent.size(), 1u);
    EXPECT_EQ(mine->sent[0].tool, "search");

    // With a server "my" present too, each exposed name still reaches the server that listed it.
    auto my = std::make_shared<FakeService>();
    my->result = text_result({{ExternalContent::Kind::Text, "my"}});
    manager->add("my", my, {"ext_my_tool"});
    EXPECT_EQ(call("ext_my_server_search"), "mine");
    EXPECT_EQ(call("ext_my_tool"), "my");
}

TEST_F(ExternalFixture, NotConnectedServers) {
    files->cancelled = true;
    EXPECT_EQ(call("ext_files_search"), tool_error_json("Server 'files' is not connected"));
    manager->add("idle", nullptr, {"ext_idle_x"});
    EXPECT_EQ(call("ext_idle_x"), tool_error_json("Server 'idle' is not connected"));
    EXPECT_TRUE(files->sent.empty());
}

TEST_F(ExternalFixture, ResultTexts) {
    files->result = text_result({{ExternalContent::Kind::Text, "one"}, {ExternalContent::Kind::Image, ""},
                                 {ExternalContent::Kind::Text, "two"}});
    EXPECT_EQ(call("ext_files_search"), "one\ntwo");
    files->result = text_result({{ExternalContent::Kind::Image, ""}});
    EXPECT_EQ(call("ext_files_search"), "");
    files->result = text_result({{ExternalContent::Kind::Text, "bad"}}, true);
    EXPECT_EQ(call("ext_files_search"), tool_error_json("bad"));
    files->result = text_result({{ExternalContent::Kind::Text, "fine"}}, false);
    EXPECT_EQ(call("ext_files_search"), "fine");
    files->failure = "connection closed";
    EXPECT_EQ(call("ext_files_search"), tool_error_json("Tool call failed on server 'files': connection closed"));
}

TEST_F(ExternalFixture, AHungServerTimesOutWithoutHoldingTheTable) {
    files->hangs = true;
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::unique_lock lock(manager->table_lock);  // a connect or remove while the call waits
        writer_done = true;
    });
    EXPECT_EQ(call("ext_files_search"), tool_error_json("Tool call failed on server 'files': no answer within 50ms"));
    writer.join();
    EXPECT_TRUE(writer_done);
}

TEST_F(ExternalFixture, CancellingTheRunAbandonsTheWait) {
    files->hangs = true;
    core::CancellationToken run;
    run.cancel();
    EXPECT_EQ(call("ext_files_search", "{}", run),
              tool_error_json("Tool call failed on server 'files': request abandoned"));
}

TEST_F(ExternalFixture, ConnectedServersToolsAreOfferedAfterTheInternalOnes) {
    manager->add("idle", nullptr, {"ext_idle_x"});
    std::vector<std::string> names;
    for (const auto& tool : collect_mcp_tools(*servers)) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ext_files_search", "ext_files_read_page"}));
}

}  // namespace
