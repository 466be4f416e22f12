/*
 * Calls the middleware hooks by hand, without an engine, and looks at their effect. The request
 * hooks change the ModelRequest in place, while the tool hook returns a ToolDecision; the two
 * leading arguments are passed empty.
 */
#include <gtest/gtest.h>

#include "orvane/middleware.h"

namespace orvane {
namespace {

// The prompt starts as "old", so a test can tell a replaced prompt from one left alone.
ModelRequest request_with_tools(std::vector<std::string> names) {
    ModelRequest r = ModelRequest::make({}, 4096);
    std::vector<ToolSpec> tools;
    for (auto& n : names) tools.push_back(ToolSpec::make(n, "", core::Json::object()));
    r.tools = std::move(tools);
    r.system = SystemContent::text("old");
    return r;
}

TEST(RequestDefaults, FillsOnlyWhatTheRequestLeavesUnsetButAlwaysSetsMaxTokens) {
    RequestDefaultValues values;
    values.temperature = 0.2f;
    values.stop_sequences = {"x"};
    values.max_tokens = 1024;
    values.top_k = 5;
    bool hooked = false;
    // The hook captures `hooked` by reference, so the flag is declared first and outlives the
    // defaults object.
    values.request_hook = std::make_shared<const std::function<void(ModelRequest&)>>([&](ModelRequest&) { hooked = true; });
    RequestDefaults defaults(values);

    ModelRequest r = ModelRequest::make({}, 4096);
    r.temperature = 0.9f;
    r.stop_sequences = {"y"};
    defaults.before_model_request({}, {}, r);
    EXPECT_EQ(r.temperature, 0.9f);
    EXPECT_EQ(r.stop_sequences, std::vector<std::string>{"y"});
    // make() has already put 4096 here, so there is no unset state to look for; the default simply
    // replaces it.
    EXPECT_EQ(r.max_tokens, 1024u);
    EXPECT_EQ(r.top_k, 5u);
    EXPECT_TRUE(hooked);

    ModelRequest empty = ModelRequest::make({}, 4096);
    defaults.before_model_request({}, {}, empty);
    EXPECT_EQ(empty.temperature, 0.2f);
    EXPECT_EQ(empty.stop_sequences, std::vector<std::string>{"x"});
    EXPECT_FALSE(RequestDefaultValues{}.any());
}

TEST(PromptSections, RendersSectionsThenGatedSectionsOnceAndReplacesTheSystemPrompt) {
    PromptSections sections({{"A", std::nullopt}, {"B", "T"}},
                            {{{"X", std::nullopt}, {"excel_edit", "excel_read"}}, {{"Z", std::nullopt}, {"other"}}});
    auto r = request_with_tools({"excel_read", "excel_edit"});
    sections.before_model_request({}, {}, r);
    // Sections end with a blank line, the last one too, and a title becomes a heading. X names two
    // tools of the request but appears once; Z names one that the request lacks.
    EXPECT_EQ(content_to_text(*r.system), "A\n\n## T\n\nB\n\nX\n\n");

    PromptSections none({}, {});
    auto plain = request_with_tools({});
    none.before_model_request({}, {}, plain);
    // With nothing to render the prompt becomes empty text, so "old" is gone here too.
    EXPECT_EQ(content_to_text(*plain.system), "");
}

TEST(ToolCallGate, AsksOnlyForItsTools) {
    int asked = 0;
    auto decide = std::make_shared<const ToolCallGate::Decide>([&](std::string name, core::Json) {
        ++asked;
        return ToolDecision::skip("no " + name);
    });
    ToolCallGate gate(decide, std::unordered_set<std::string>{"shell_exec"});
    // A name outside the set is allowed without running the callback, as the counter shows.
    EXPECT_EQ(gate.before_tool_call({}, {}, "read_file", core::Json::object()), ToolDecision::allow());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(gate.before_tool_call({}, {}, "shell_exec", core::Json::object()), ToolDecision::skip("no shell_exec"));
    // Without a set of names the gate covers every tool, so even `x` reaches the callback.
    ToolCallGate all(decide, std::nullopt);
    EXPECT_EQ(all.before_tool_call({}, {}, "x", core::Json::object()).kind, ToolDecision::Kind::Skip);
}

}  // namespace
}  // namespace orvane
