// Each file tool called by a scripted model through the agent loop, on real files and a real index.
#include <gtest/gtest.h>

#include "chat/tooling/mcp_bridge.h"
#include "orvane/conversation.h"
#include "file_tools_fixture.h"
#include "support/scripted_agent_model.h"

namespace file_tools_test {
namespace {

using namespace orvane_test;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// The text of every tool result of the run, in call order.
std::vector<std::string> tool_results(const Drained& drained) {
    std::vector<std::string> out;
    for (const auto& item : drained.items)
        if (auto* chunk = std::get_if<AgentChunk>(&item))
            if (auto* r = std::get_if<orvane::chunk::ToolResult>(chunk))
                out.push_back(join_tool_result_text(r->output.content));
    return out;
}

TEST(FileToolsThroughTheAgentLoop, EveryToolAnswersTheModelOnRealFiles) {
    FileToolsFixture f;
    const fs::path notes = f.docs() / "notas.txt";
    write_file(notes, "uno\ndos\ntres\n");
    f.index_file(notes, "presupuesto anual del proyecto");
    const fs::path created = f.docs() / "nuevo" / "informe.md";

    const std::vector<std::pair<std::string, core::Json>> calls = {
        {"fs_write_file", {{"path", created.string()}, {"content", "# Informe\nlinea b\n"}}},
        {"read_file", {{"path", created.string()}}},
        {"fs_edit_file",
         {{"path", created.string()}, {"edits", core::Json::array({{{"old_text", "linea b"}, {"new_text", "X"}}})}}},
        {"read_file", {{"path", notes.string()}, {"line_start", 2}, {"line_end", 3}, {"with_line_numbers", true}}},
        {"search_files", {{"query", "presupuesto"}}},
        {"get_file_info", {{"file_id", 1}}},
        {"list_recent_files", core::Json::object()},
        {"list_folder_contents", {{"folder_path", f.docs().string()}}},
        {"get_statistics", core::Json::object()},
        {"shell_exec", {{"command", "cat notas.txt | wc -l"}, {"working_dir", f.docs().string()}}},
    };
    std::vector<ModelStep> steps;
    for (std::size_t i = 0; i < calls.size(); ++i)
        steps.push_back(tool_step("c" + std::to_string(i), calls[i].first, calls[i].second));
    steps.push_back(text_step("listo"));
    auto model = std::make_shared<ScriptedModel>(steps);

    AgentBuilder builder(model);
    builder.runtime(test_runtime());
    for (const auto& descriptor : lumora::tools::collect_mcp_tools(*f.hub))
        builder.register_tool(lumora::chat::make_mcp_tool(descriptor, f.hub, std::chrono::seconds(60), test_runtime()));
    auto conversation = builder.build();
    ASSERT_TRUE(conversation);
    auto stream = conversation->send(Message::user_text("trabaja con mis archivos"), {});
    ASSERT_TRUE(stream);
    auto drained = drain(**stream);
    ASSERT_TRUE(drained.finished());

    const auto results = tool_results(drained);
    ASSERT_EQ(results.size(), calls.size());
    std::vector<core::Json> json;
    for (const auto& r : results) json.push_back(f.parse(r));

    EXPECT_EQ(json[0]["bytes_written"], 18) << results[0];
    EXPECT_EQ(json[1]["content"], "# Informe\nlinea b\n") << results[1];
    EXPECT_EQ(json[1]["truncated"], false);
    EXPECT_EQ(json[2]["edits_applied"], 1) << results[2];
    EXPECT_EQ(read_file(created), "# Informe\nX\n");
    EXPECT_EQ(json[3]["content"], "   2: dos\n   3: tres") << results[3];
    EXPECT_EQ(json[4]["count"], 1) << results[4];
    EXPECT_EQ(json[4]["files"][0]["file_path"], notes.string());
    EXPECT_EQ(json[5]["file_name"], "notas.txt") << results[5];
    EXPECT_EQ(json[6]["type"], "recent_files") << results[6];
    EXPECT_EQ(json[7]["total_files"], 1) << results[7];
    EXPECT_EQ(json[8]["total_files"], 1) << results[8];
    EXPECT_EQ(json[9]["stdout"], "3\n") << results[9];
    EXPECT_EQ(json[9]["exit_code"], 0);

    // The model was asked again after every call, with its result in the history.
    EXPECT_GE(model->requests().size(), calls.size());
}

}  // namespace
}  // namespace file_tools_test
