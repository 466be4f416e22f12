// The document tools as a chat run meets them: the tool hub built with the documents server, a scripted model on
// the loopback peer that activates and calls the tools one step after another, and the files it leaves behind.
#include "chat/run_fixture.h"
#include "documents_fixture.h"
#include "tools/internal_servers.h"

namespace documents_test {
namespace {

using lumora::chat::chat_message_user;

// The hub is built over the fixture's own `server`, so the tools the scripted model calls and the
// direct calls a test makes act on the same temporary root.
class AgentLoop : public DocumentsFixture {
protected:
    // Only the documents handle is filled in. Assigning `server` copies the shared pointer, so the
    // fixture still holds the server after `handles` is moved away.
    std::shared_ptr<const lumora::tools::InternalServers> hub() {
        lumora::tools::InternalServerHandles handles;
        handles.documents = server;
        return lumora::tools::build_internal_servers(
            std::move(handles), std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
    }

    // The text of the tool result the model received for `call_id` in its later requests.
    static std::string tool_result(const run::ScriptedModel& model, const std::string& call_id) {
        // A tool's result goes back to the model as a message of a following request, so the
        // recorded request bodies are where it can be seen. The first message with the right role
        // and call id is returned, even if later requests repeat it.
        for (const auto& body : model.request_bodies()) {
            for (const auto& message : body["messages"]) {
                if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id)
                    return message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump();
            }
        }
        // An unknown or unanswered id gives an empty string, so a search in it finds nothing and
        // the expectation fails instead of throwing.
        return {};
    }
};

// The run takes the scripted replies in order: ten tool calls, then the closing text. A
// `search_tools` call comes before the first use of each kind of tool, and one search serves both
// Word calls just as one serves both Excel calls. Changing the order would call a tool before its
// search, or read acta.docx before c2 has written it.
TEST_F(AgentLoop, AModelCreatesReadsEditsDescribesAndTranscribesDocuments) {
    // The scanned page and the workbook must exist before the run, because the scripted calls only
    // read or edit them; acta.docx is the one file the model makes itself.
    make_scanned_pdf(path("escaneo.pdf"));
    python("import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Notas'\n"
           "ws.append(['Alumno', 'Nota'])\nws.append(['Ana', 7])\nwb.save(sys.argv[1])\n",
           path("notas.xlsx"));
    // This answer must be in place before the run starts, since the request to the vision model is
    // sent while c10 is being carried out.
    vision_peer.answer(testing_support::ScriptedResponse::json(testing_support::chat_response_body("ACTA")));
    auto arguments = [](core::Json value) { return value.dump(); };

    run::ScriptedModel model(false);
    model.push_tool_call("c1", "search_tools", R"({"query":"docx"})");
    model.push_tool_call("c2", "docx_create",
                         arguments({{"path", path("acta.docx")},
                                    {"content", core::Json::array({{{"type", "heading"}, {"text", "Acta"}, {"level", 1}},
                                                                   {{"type", "paragraph"}, {"text", "Asistentes: 5"}}})}}));
    model.push_tool_call("c3", "docx_read", arguments({{"path", path("acta.docx")}}));
    model.push_tool_call("c4", "search_tools", R"({"query":"excel"})");
    model.push_tool_call("c5", "excel_read", arguments({{"path", path("notas.xlsx")}}));
    model.push_tool_call("c6", "excel_edit",
                         arguments({{"path", path("notas.xlsx")},
                                    {"operations", core::Json::array({{{"op_type", "write_cell"}, {"cell", "B2"},
                                                                       {"value", 9}}})}}));
    model.push_tool_call("c7", "search_tools", R"({"query":"describe_document"})");
    model.push_tool_call("c8", "describe_document", arguments({{"path", path("escaneo.pdf")}}));
    model.push_tool_call("c9", "search_tools", R"({"query":"pdf_ocr"})");
    model.push_tool_call("c10", "pdf_ocr", arguments({{"path", path("escaneo.pdf")}}));
    model.push_text("Hecho.");

    lumora::chat::ChatConfig config;
    // Ten calls are scripted and the closing text is still expected, so zero here must not stop
    // the run from calling tools.
    config.max_tool_calls = 0;
    // The sender moves into the configuration. No streamed event is read here: the checks use the
    // final result and the recorded requests.
    auto channel = lumora::chat::chat_stream_channel();
    config = lumora::chat::chat_config_with_stream_tx(std::move(config), std::move(channel.sender));
    auto result = lumora::chat::send_message(std::move(config), {chat_message_user("Prepara los documentos")},
                                             "model-x", model.client(), hub(), run::test_environment());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->message, "Hecho.");

    // Results are matched as text, so the space after the colon is part of what is expected. The
    // third check proves more than the first: c3 finds the paragraph in the file that c2 wrote.
    EXPECT_NE(tool_result(model, "c2").find("\"success\": true"), std::string::npos) << tool_result(model, "c2");
    EXPECT_NE(tool_result(model, "c3").find("Asistentes: 5"), std::string::npos) << tool_result(model, "c3");
    EXPECT_NE(tool_result(model, "c6").find("\"success\": true"), std::string::npos) << tool_result(model, "c6");
    EXPECT_NE(tool_result(model, "c8").find("\"file_type\": \"pdf\""), std::string::npos) << tool_result(model, "c8");
    // The doubled backslashes are intended: the tool's answer is itself JSON text, in which the
    // line breaks of `content` appear as a backslash and an n.
    EXPECT_NE(tool_result(model, "c10").find("## Página 1\\n\\nACTA"), std::string::npos) << tool_result(model, "c10");

    // The edit reached the workbook on disk.
    auto read = parsed(server->excel_read({path("notas.xlsx"), std::nullopt, std::string("B2"), std::nullopt,
                                           std::nullopt},
                                          token));
    // B2 held 7 when the workbook was made. The range B2 is read as a grid of one row and one
    // column, so the edited 9 is at [0][0].
    EXPECT_EQ(read["data"][0][0], 9) << read.dump();
}

TEST_F(AgentLoop, TheDocumentToolsAreListedByTheHub) {
    std::vector<std::string> names;
    for (const auto& tool : lumora::tools::collect_mcp_tools(*hub())) names.push_back(tool.name);
    // These names are a sample, and the hub may list more. Each is looked up by itself, so a
    // failure names the tool that is absent.
    for (const char* expected : {"docx_create", "excel_edit", "pptx_create", "pdf_read", "pdf_ocr", "describe_document",
                                 "docx_extract_images"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
}

}  // namespace
}  // namespace documents_test
