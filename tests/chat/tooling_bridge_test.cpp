#include <future>

#include <gtest/gtest.h>

#include "chat/tooling/mcp_bridge.h"
#include "chat/tooling/search_tools.h"
#include "support/fake_clock.h"
#include "support/scripted_agent_model.h"
#include "tools/web/web_server.h"

namespace tooling_test {
using namespace orvane_test;
namespace {

using core::Json;
using lumora::tools::SearchWebRequest;

// The web server of a recording hub: answers each search with `answer` and records the queries.
class ScriptedWeb final : public lumora::tools::WebSearchOperations {
public:
    std::function<std::string(const Token&)> answer = [](const Token&) { return std::string("ok"); };

    std::string search_web(const SearchWebRequest& request, const Token& token) override {
        {
            std::lock_guard lock(mutex_);
            queries_.push_back(request.query);
        }
        started_.set_value();
        return answer(token);
    }
    std::string scrape_url(const lumora::tools::ScrapeUrlRequest&, const Token&) override { return "page"; }

    std::vector<std::string> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    void wait_started() { started_.get_future().wait(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> queries_;
    std::promise<void> started_;
};

// Blocks until the call's token fires, then answers like a tool that noticed.
std::string wait_for_cancel(const core::CancellationToken& token) {
    token.wait_for(std::chrono::seconds(20));
    return "late";
}

struct Hub {
    std::shared_ptr<ScriptedWeb> web = std::make_shared<ScriptedWeb>();
    std::shared_ptr<const lumora::tools::InternalServers> servers;
    Hub() {
        lumora::tools::InternalServerHandles handles;
        handles.websearch = web;
        servers = lumora::tools::build_internal_servers(
            handles, std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
    }
    lumora::tools::ToolDescriptor descriptor(std::string name) const {
        for (auto& d : lumora::tools::collect_mcp_tools(*servers))
            if (d.name == name) return d;
        return lumora::tools::ToolDescriptor{name, {}, {}, {}, {}, {}, {}, {}};
    }
};

std::string text_of(const ToolOutput& output) { return join_tool_result_text(output.content); }

TEST(ToolBridge, ErrorTestReadsOnlyTheErrorMember) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"error": true, "message": "x"})", true},
        {R"({"error":"boom"})", true},
        {R"({"error":""})", false},
        {R"({"error":false})", false},
        {R"({"error":null})", false},
        {R"({"error":1})", false},
        {R"({"error":["x"]})", false},
        {R"([{"error":true}])", false},
        {"Se encontraron 3 archivos.", false},
        {"", false},
    };
    for (auto [text, failed] : cases) EXPECT_EQ(lumora::chat::is_tool_error_text(text), failed) << text;
}

TEST(ToolBridge, CallGoesThroughTheHubAndKeepsItsTextUnchanged) {
    Hub hub;
    const std::pair<std::string, bool> answers[] = {
        {"{\n  \"error\": true,\n  \"message\": \"sin red\"\n}", true},
        {R"({"results":[],"error":""})", false},
        {"texto plano", false},
    };
    for (const auto& [answer, failed] : answers) {
        Hub fresh;
        fresh.web->answer = [answer](const core::CancellationToken&) { return answer; };
        lumora::chat::McpToolAdapter adapter(fresh.descriptor("search_web"), fresh.servers, test_runtime());
        auto output = adapter.call(Json{{"query", "clima"}}, ToolContext::detached());
        EXPECT_EQ(text_of(output), answer);
        EXPECT_EQ(output.is_error, failed);
        EXPECT_EQ(output.content.size(), 1u);
        EXPECT_EQ(fresh.web->queries(), std::vector<std::string>{"clima"});
    }
    lumora::chat::McpToolAdapter adapter(hub.descriptor("search_web"), hub.servers, test_runtime());
    EXPECT_EQ(adapter.name(), "search_web");
    EXPECT_EQ(adapter.spec().input_schema.at("required"), Json::array({"query"}));

    lumora::chat::McpToolAdapter unknown(hub.descriptor("no_such_tool"), hub.servers, test_runtime());
    auto output = unknown.call(Json::object(), ToolContext::detached());
    EXPECT_TRUE(output.is_error);
    EXPECT_NE(text_of(output).find("Unknown tool: no_such_tool"), std::string::npos);
}

TEST(ToolBridge, CancelledRunNeverAsksTheHub) {
    Hub hub;
    core::CancellationToken cancel;
    cancel.cancel();
    lumora::chat::McpToolAdapter adapter(hub.descriptor("search_web"), hub.servers, test_runtime());
    auto output = adapter.call(Json{{"query", "x"}}, ToolContext::detached(cancel));
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(text_of(output), R"({"error":true,"message":"cancelled by user"})");
    EXPECT_TRUE(hub.web->queries().empty());
}

TEST(ToolBridge, CancellingDuringTheCallAnswersAtOnce) {
    Hub hub;
    core::CancellationToken cancel;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The hub call ignores the token: the bridge must stop waiting for it anyway.
    hub.web->answer = [released](const core::CancellationToken&) {
        released.wait();
        return std::string("late");
    };
    lumora::chat::McpToolAdapter adapter(hub.descriptor("search_web"), hub.servers, test_runtime());
    auto call = std::async(std::launch::async,
                           [&] { return adapter.call(Json{{"query", "x"}}, ToolContext::detached(cancel)); });
    hub.web->wait_started();
    cancel.cancel();
    auto output = call.get();
    release.set_value();
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(text_of(output), R"({"error":true,"message":"cancelled by user"})");
}

TEST(ToolBridge, CallPastItsTimeOutEndsWithTheTimeOutText) {
    for (auto seconds : {30, 660}) {
        Hub hub;
        testing_support::FakeClock clock;
        hub.web->answer = wait_for_cancel;
        auto tool = lumora::chat::make_mcp_tool(hub.descriptor("search_web"), hub.servers,
                                                std::chrono::seconds(seconds), test_runtime(&clock));
        auto call =
            std::async(std::launch::async, [&] { return tool->call(Json{{"query", "x"}}, ToolContext::detached()); });
        hub.web->wait_started();
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::seconds(seconds));
        auto output = call.get();
        EXPECT_TRUE(output.is_error);
        EXPECT_EQ(text_of(output), "Tool 'search_web' timed out after " + std::to_string(seconds) + "s");
    }
}

// The engine runs a step in order when one of its tools writes; the bridge marks the chat's writing tools, and
// the time-out wrapper keeps the mark.
TEST(ToolBridge, FileEditShellAndDocumentWritingToolsAreMarkedAsWriting) {
    Hub hub;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"fs_edit_file", true}, {"fs_write_file", true},  {"docx_create", true}, {"pdf_merge", true},
        {"shell_exec", true},   {"docx_extract_images", true}, {"read_file", false}, {"search_web", false},
        {"pdf_read", false},    {"excel_read", false}};
    for (const auto& [name, writes] : cases) {
        lumora::tools::ToolDescriptor descriptor;
        descriptor.name = name;
        auto tool = lumora::chat::make_mcp_tool(descriptor, hub.servers, std::chrono::seconds(30), test_runtime());
        EXPECT_EQ(tool->writes(), writes) << name;
    }
}

// ---- search_tools

struct DeferredRun {
    std::vector<lumora::chat::DeferredTool> catalogue;
    std::shared_ptr<ToolMap> tools = std::make_shared<ToolMap>();
    std::shared_ptr<ActiveTools> active = std::make_shared<ActiveTools>();

    explicit DeferredRun(std::vector<lumora::chat::DeferredTool> deferred, std::vector<std::string> unregistered = {})
        : catalogue(std::move(deferred)) {
        for (const auto& entry : catalogue)
            if (std::find(unregistered.begin(), unregistered.end(), entry.name) == unregistered.end())
                tools->insert(entry.name, std::make_shared<RecordingTool>(entry.name));
    }
    Json call(Json arguments) {
        lumora::chat::SearchToolsTool tool(catalogue);
        ToolContext context{core::CancellationToken::never(), RunId{}, StepId{}, tools, active};
        auto output = tool.call(std::move(arguments), context);
        EXPECT_FALSE(output.is_error);
        return Json::parse(text_of(output));
    }
    std::vector<std::string> active_names() const {
        std::lock_guard lock(active->mutex);
        return active->names.names();
    }
};

std::vector<lumora::chat::DeferredTool> office_and_media() {
    return {{"generate_image", "Generate an image from a prompt"},
            {"edit_image", "Edit an existing image"},
            {"pptx_create", "Create a PowerPoint presentation"},
            {"pptx_read", "Read slides"},
            {"pptx_edit", ""},
            {"excel_read", "Read an Excel workbook"},
            {"docx_read", "Read a Word document"},
            {"search_calendar", "Search calendar events"},
            {"get_event_details", ""},
            {"list_meeting_transcripts", ""},
            {"get_meeting_transcript_segment", ""},
            {"search_meeting_transcript", ""},
            {"search_web", "Search the web"}};
}

std::vector<std::string> activated(const Json& result) {
    std::vector<std::string> names;
    for (const auto& n : result.at("activated")) names.push_back(n.get<std::string>());
    return names;
}

TEST(SearchTools, EmptyQueryActivatesNothing) {
    for (Json args : {Json::object(), Json{{"query", 5}}, Json{{"query", "  \u3000 "}}}) {
        DeferredRun run(office_and_media());
        auto text = run.call(args).dump();
        EXPECT_EQ(text, R"({"activated":[],"message":"Provide a non-empty `query` keyword (e.g. \"imagen\", \"pptx\", \"excel\")."})");
        EXPECT_TRUE(run.active_names().empty());
    }
}

TEST(SearchTools, MatchesActivateTheirDeferredCompanions) {
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"PPTX", {"pptx_create", "pptx_read", "pptx_edit"}},
        {"generate", {"generate_image", "edit_image"}},
        {"calendar", {"search_calendar", "get_event_details", "list_meeting_transcripts",
                      "get_meeting_transcript_segment", "search_meeting_transcript"}},
        {"excel word", {"excel_read", "docx_read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        DeferredRun run(office_and_media());
        auto result = run.call(Json{{"query", c.query}});
        EXPECT_EQ(activated(result), c.expected);
        EXPECT_EQ(result.at("errors"), Json::array());
        EXPECT_EQ(run.active_names(), c.expected);
    }
}

TEST(SearchTools, ResultTextAndMessagesKeepTheQueryAsTyped) {
    DeferredRun run(office_and_media());
    lumora::chat::SearchToolsTool tool(run.catalogue);
    ToolContext context{core::CancellationToken::never(), RunId{}, StepId{}, run.tools, run.active};
    EXPECT_EQ(text_of(tool.call(Json{{"query", " Image "}}, context)),
              R"({"activated":["generate_image","edit_image"],"errors":[],"message":"Activated 2 tool(s) matching 'Image'. You can now call them directly."})");
    // The catalogue never shrinks: the same query activates (and lists) the tools again.
    EXPECT_EQ(activated(run.call(Json{{"query", "image"}})).size(), 2u);

    EXPECT_EQ(run.call(Json{{"query", "fs_write_file"}}).at("message"),
              "No deferred tools matched query 'fs_write_file'. Try other keywords or check the catalog in the system "
              "prompt.");
    DeferredRun empty({});
    EXPECT_EQ(empty.call(Json{{"query", "x"}}).at("activated"), Json::array());
}

TEST(SearchTools, ActivationErrorsAreListedAndDoNotStopTheOthers) {
    DeferredRun run(office_and_media(), {"edit_image"});
    auto result = run.call(Json{{"query", "image"}});
    EXPECT_EQ(activated(result), std::vector<std::string>{"generate_image"});
    EXPECT_EQ(result.at("errors"), Json::array({"edit_image: Tool 'edit_image' is not registered"}));

    lumora::chat::SearchToolsTool detached(office_and_media());
    auto text = text_of(detached.call(Json{{"query", "video"}}, ToolContext::detached()));
    EXPECT_NE(text.find("No deferred tools matched"), std::string::npos);
    auto detached_result = Json::parse(text_of(detached.call(Json{{"query", "web"}}, ToolContext::detached())));
    EXPECT_EQ(detached_result.at("errors"),
              Json::array({"search_web: ToolActivation is detached and cannot mutate any registry"}));
}

TEST(SearchTools, SpecAndUsedToolsWithCompanions) {
    auto spec = lumora::chat::SearchToolsTool({}).spec();
    EXPECT_EQ(spec.name, "search_tools");
    EXPECT_EQ(spec.input_schema.at("required"), Json::array({"query"}));
    EXPECT_TRUE(spec.description.starts_with("Activa herramientas adicionales por palabra clave."));

    const std::vector<std::string> used = {"search_web", "ext_srv_tool", "generate_image", "search_web"};
    EXPECT_EQ(lumora::chat::used_tools_with_companions(used),
              (std::vector<std::string>{"ext_srv_tool", "generate_image", "edit_image", "search_web", "scrape_url"}));
    EXPECT_EQ(lumora::chat::activation_groups().size(), 17u);
    EXPECT_TRUE(lumora::chat::activation_group_of("ext_srv_tool").empty());
}

}  // namespace
}  // namespace tooling_test
