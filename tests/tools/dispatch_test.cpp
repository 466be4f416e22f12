// Internal dispatch and routing with recording servers: which operation runs, with what request, what the model
// reads back, and the log lines the servers write.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/concurrency/blocking_pool.h"
#include "recording_operations.h"
#include "tools/internal_servers.h"
#include "tools/tool_error.h"

namespace {

using namespace lumora::tools;
using tools_test::AllServers;
using tools_test::RecordedLog;

using tools_test::parse;

struct Hub {
    core::BlockingPool pool{2};
    AllServers all;
    RecordedLog log;
    std::shared_ptr<const InternalServers> servers =
        build_internal_servers(all.handles(&pool, log.sink()), std::make_shared<FeatureSwitches>(EnabledFeatures{}));

    std::string route(std::string_view name, std::string_view arguments) {
        return route_tool_call(*servers, name, parse(arguments), core::CancellationToken::never());
    }
};

TEST(ToolDispatch, EveryInternalToolReachesItsOperationWithTheDecodedRequest) {
    Hub hub;
    EXPECT_EQ(hub.route("search_files", R"({"query":"informe","limit":5})"), "ok:search_files");
    EXPECT_EQ(hub.route("pdf_merge", R"({"merge_file":"/b","path":"/a"})"), "ok:pdf_merge");
    EXPECT_EQ(hub.route("search_calendar", "{}"), "ok:search_calendar");
    EXPECT_EQ(hub.route("scheduler_create", R"({"cron_expr":"0 9 * * 1","prompt":"p"})"), "ok:scheduler_create");
    EXPECT_EQ(hub.route("fs_edit_file", R"({"path":"/a","edits":[]})"), "ok:fs_edit_file");
    EXPECT_EQ(hub.route("search_people", R"({"query":"ana"})"), "ok:search_people");

    auto files = hub.all.files->log->calls();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].request,
              R"({"query":"informe","extension":null,"file_type":null,"folder":null,"limit":5,"mode":null,"source":null})");
    EXPECT_EQ(hub.all.documents->log->calls()[0].request,
              R"({"path":"/a","merge_file":"/b","position":null,"output_path":null})");
    EXPECT_EQ(hub.all.scheduler->log->calls()[0].request,
              R"({"cron_expr":"0 9 * * 1","prompt":"p","name":null,"schedule_tz":null})");
}

TEST(ToolDispatch, ToolsWithoutArgumentsIgnoreWhateverTheyAreGiven) {
    Hub hub;
    for (auto name : {"get_statistics", "scheduler_list", "get_my_profile", "get_my_manager", "get_my_direct_reports"})
        EXPECT_EQ(hub.route(name, R"({"anything":[1,2],"x":null})"), std::string("ok:") + name);
}

TEST(ToolDispatch, ArgumentsThatDoNotDecodeNeverReachTheOperation) {
    Hub hub;
    EXPECT_EQ(hub.route("search_files", "{}"), tool_error_json("missing field `query`"));
    EXPECT_EQ(hub.route("scheduler_set_enabled", R"({"id":"u","enabled":"true"})"),
              tool_error_json("invalid type: string \"true\", expected a boolean"));
    EXPECT_EQ(hub.route("get_event_details", "{}"), tool_error_json("missing field `event_id`"));
    // Document tools answer in their own compact form.
    EXPECT_EQ(hub.route("pdf_read", "{}"), R"({"error":true,"message":"missing field `path`"})");
    // The router's own servers answer decoding failures with the tool error object too.
    EXPECT_EQ(hub.route("generate_image", R"({"size":"auto"})"), tool_error_json("missing field `prompt`"));
    EXPECT_EQ(hub.route("search_web", R"({"query":5})"), tool_error_json("invalid type: integer `5`, expected a string"));
    EXPECT_TRUE(hub.all.files->log->calls().empty());
    EXPECT_TRUE(hub.all.documents->log->calls().empty());
    EXPECT_TRUE(hub.all.images->log->calls().empty());
    EXPECT_TRUE(hub.all.web->log->calls().empty());
}

TEST(ToolDispatch, ErrorObjectIsIndentedWithErrorFirst) {
    EXPECT_EQ(tool_error_json("Unknown tool: x"), "{\n  \"error\": true,\n  \"message\": \"Unknown tool: x\"\n}");
    EXPECT_EQ(documents_error_result("m"), R"({"error":true,"message":"m"})");
}

TEST(ToolDispatch, NamesThatNothingImplementsAreUnknown) {
    Hub hub;
    for (auto name : {"get_email_thread", "Search_files", "SHELL_EXEC", "", "ext_"}) {
        if (std::string_view(name) == "ext_") continue;  // handled by the external branch
        EXPECT_EQ(hub.route(name, "{}"), tool_error_json("Unknown tool: " + std::string(name))) << name;
    }
    EXPECT_EQ(dispatch_internal_tool(*hub.servers, "generate_image", parse("{}"), core::CancellationToken::never()),
              std::nullopt);
}

TEST(ToolDispatch, ServersWhoseOperationsDoNotExistOfferAndServeNothing) {
    core::BlockingPool pool(1);
    AllServers all;
    RecordedLog log;
    auto handles = all.handles(&pool, log.sink());
    handles.documents = nullptr;
    handles.shellexec = nullptr;
    auto servers = build_internal_servers(handles, nullptr);
    for (const auto& tool : collect_mcp_tools(*servers)) {
        EXPECT_NE(tool.name, "pdf_read");
        EXPECT_NE(tool.name, "shell_exec");
    }
    EXPECT_EQ(route_tool_call(*servers, "pdf_read", parse(R"({"path":"/a"})"), core::CancellationToken::never()),
              tool_error_json("Unknown tool: pdf_read"));
    EXPECT_EQ(route_tool_call(*servers, "shell_exec", parse(R"({"command":"ls"})"), core::CancellationToken::never()),
              tool_error_json("Unknown tool: shell_exec"));
}

TEST(ToolDispatch, LoggedArgumentsAreCapped) {
    Hub hub;
    const std::string query(10000, 'q');
    hub.route("search_files", R"({"query":")" + query + R"("})");
    const auto line = hub.log.take().front();
    EXPECT_EQ(line, "INFO files_server: call_tool: search_files with args: " +
                        (R"({"query":")" + query).substr(0, 4096) + "...");
}

TEST(ToolDispatch, EntryAndResultLinesOfTheServers) {
    Hub hub;
    hub.route("search_files", "{}");
    hub.route("fs_write_file", R"({"path":"/a","content":"x"})");
    hub.route("describe_document", R"({"path":"/a"})");
    hub.route("scheduler_delete", R"({"id":"u"})");
    hub.route("search_emails", "{}");
    hub.route("get_statistics", "{}");
    EXPECT_EQ(hub.log.take(), (std::vector<std::string>{
                                  "INFO files_server: call_tool: search_files with args: {}",
                                  "INFO filesystem_server: call_tool: fs_write_file",
                                  "INFO documents_server: call_tool: describe_document",
                                  "INFO scheduler_server: call_tool: scheduler_delete with args: {\"id\":\"u\"}",
                                  "INFO files_server: call_tool: get_statistics with args: {}",
                                  "DEBUG files_server: call_tool result for get_statistics: 17 chars, preview: ok:get_statistics",
                              }));
}

// A files operation whose result is given by the test.
struct FixedFiles : tools_test::RecordingFiles {
    std::string result;
    std::string get_statistics(const core::CancellationToken&) override { return result; }
};

TEST(ToolDispatch, FilesResultPreviewStopsOnACharacterBoundary) {
    core::BlockingPool pool(1);
    AllServers all;
    auto files = std::make_shared<FixedFiles>();
    RecordedLog log;
    auto handles = all.handles(&pool, log.sink());
    handles.files = files;
    auto servers = build_internal_servers(handles, nullptr);
    auto last_line = [&](std::string result) {
        files->result = std::move(result);
        route_tool_call(*servers, "get_statistics", parse("{}"), core::CancellationToken::never());
        return log.take().back();
    };
    const std::string prefix = "DEBUG files_server: call_tool result for get_statistics: ";
    EXPECT_EQ(last_line(std::string(1000, 'a')), prefix + "1000 chars, preview: " + std::string(300, 'a'));
    EXPECT_EQ(last_line(std::string(299, 'a') + "\xC3\xA9" + "tail"),
              prefix + "305 chars, preview: " + std::string(299, 'a'));
    EXPECT_EQ(last_line(std::string(120, 'b')), prefix + "120 chars, preview: " + std::string(120, 'b'));
}

// A shell operation that records where it ran and can fail or wait for cancellation.
struct ScriptedShell : ShellExecOperations {
    std::atomic<bool> ran_on_blocking_pool{false};
    bool throws = false;
    bool waits_for_cancel = false;
    std::string shell_exec(const ShellExecRequest& request, const core::CancellationToken& token) override {
        ran_on_blocking_pool = core::BlockingPool::on_blocking_thread();
        if (throws) throw std::runtime_error("boom");
        if (waits_for_cancel) {
            while (!token.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return "stopped";
        }
        return "ran: " + request.command;
    }
};

// Every server recording, with the scripted shell in place of the recording one.
struct ShellHub {
    core::BlockingPool pool{2};
    AllServers all;
    RecordedLog log;
    std::shared_ptr<ScriptedShell> shell = std::make_shared<ScriptedShell>();
    std::shared_ptr<const InternalServers> servers = build();

    std::shared_ptr<const InternalServers> build() {
        auto handles = all.handles(&pool, log.sink());
        handles.shellexec = shell;
        return build_internal_servers(handles, nullptr);
    }
    std::string call(std::string_view name, std::string_view arguments,
                     const core::CancellationToken& token = core::CancellationToken::never()) {
        return route_tool_call(*servers, name, parse(arguments), token);
    }
};

TEST(ToolRouting, ShellRunsOnTheBlockingPoolAndAFailureDoesNotStopTheRun) {
    ShellHub hub;
    EXPECT_EQ(hub.call("shell_exec", R"({"command":"ls"})"), "ran: ls");
    EXPECT_TRUE(hub.shell->ran_on_blocking_pool);
    EXPECT_EQ(hub.log.take(), std::vector<std::string>{"INFO shellexec_server: call_tool: shell_exec"});
    EXPECT_EQ(hub.call("shell_exec", "{}"), tool_error_json("missing field `command`"));

    hub.shell->throws = true;
    auto failed = hub.call("shell_exec", R"({"command":"ls"})");
    EXPECT_EQ(nlohmann::json::parse(failed)["message"].get<std::string>().rfind("shell task panicked: ", 0), 0u) << failed;
    hub.shell->throws = false;
    EXPECT_EQ(hub.call("shell_exec", R"({"command":"pwd"})"), "ran: pwd");
}

TEST(ToolRouting, CancellingTheRunStopsAWaitingShellCommand) {
    ShellHub hub;
    hub.shell->waits_for_cancel = true;
    core::CancellationToken run;
    std::thread canceller([run] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run.cancel();
    });
    EXPECT_EQ(hub.call("shell_exec", R"({"command":"sleep 100"})", run), tool_error_json("cancelled by user"));
    canceller.join();
}

TEST(ToolRouting, TwoCallsOfOneTurnDoNotWaitForEachOther) {
    ShellHub hub;
    hub.shell->waits_for_cancel = true;
    core::CancellationToken slow;
    std::thread waiting([&] { hub.call("shell_exec", R"({"command":"x"})", slow); });
    // While the shell call waits, another tool call of the turn completes.
    EXPECT_EQ(hub.call("search_files", R"({"query":"q"})"), "ok:search_files");
    slow.cancel();
    waiting.join();
}

}  // namespace
