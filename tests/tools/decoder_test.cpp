// Decoding of tool arguments: the reader's messages as the tools' error results quote them.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "tools/documents/document_requests.h"
#include "tools/files/files_requests.h"
#include "tools/integrations/integration_requests.h"
#include "tools/media/media_requests.h"
#include "tools/scheduler/scheduler_requests.h"
#include "tools/web/web_requests.h"

namespace {

using namespace lumora::tools;

// "" when the arguments decode, else the decoder's message.
template <class Request>
std::string decode(std::string_view arguments) {
    auto value = core::json::parse_value(arguments);
    if (!value) return "unparsable test input";
    auto request = core::json::record_from_json<Request>(*value);
    return request ? "" : request.error().message();
}

struct Case {
    const char* what;
    std::function<std::string(std::string_view)> decoder;
    const char* arguments;
    const char* expected;  // "" = decodes
};

template <class R>
std::function<std::string(std::string_view)> as() {
    return [](std::string_view text) { return decode<R>(text); };
}

TEST(ToolArguments, DecoderOutcomesAndMessages) {
    const Case cases[] = {
        // SearchPeopleRequest, the worked member.
        {"null limit", as<SearchPeopleRequest>(), R"({"query":"ana","limit":null})", ""},
        {"unknown key", as<SearchPeopleRequest>(), R"({"query":"ana","x":[1,{}]})", ""},
        {"missing query", as<SearchPeopleRequest>(), R"({"limit":3})", "missing field `query`"},
        {"limit beyond i32", as<SearchPeopleRequest>(), R"({"query":"a","limit":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"negative limit", as<SearchPeopleRequest>(), R"({"query":"a","limit":-3})", ""},
        {"array form", as<SearchPeopleRequest>(), R"(["a",5])", ""},
        {"array too short", as<SearchPeopleRequest>(), R"(["a"])",
         "invalid length 1, expected struct SearchPeopleRequest with 2 elements"},
        {"array too long", as<SearchPeopleRequest>(), R"(["a",1,2])", "invalid length 3, expected fewer elements in array"},
        {"not an object", as<SearchPeopleRequest>(), R"("ana")",
         "invalid type: string \"ana\", expected struct SearchPeopleRequest"},
        // Document requests.
        {"empty object", as<PdfReadRequest>(), "{}", "missing field `path`"},
        {"key in other case", as<PdfReadRequest>(), R"({"Path":"/a"})", "missing field `path`"},
        {"pages as number", as<PdfReadRequest>(), R"({"path":"/a","pages":3})",
         "invalid type: integer `3`, expected a string"},
        {"pdf_read positional", as<PdfReadRequest>(), R"(["/a","2-5",true])", ""},
        {"pdf_read positional short", as<PdfReadRequest>(), R"(["/a"])",
         "invalid length 1, expected struct PdfReadRequest with 3 elements"},
        {"smallest faulty key wins", as<PdfOcrRequest>(), R"({"path":"/a","start_page":-1,"max_pages":"5"})",
         "invalid type: string \"5\", expected usize"},
        {"count as real", as<PdfOcrRequest>(), R"({"path":"/a","max_pages":5.0})",
         "invalid type: floating point `5.0`, expected usize"},
        {"negative count", as<PdfOcrRequest>(), R"({"path":"/a","max_pages":-1})",
         "invalid value: integer `-1`, expected usize"},
        {"merge without merge_file", as<PdfMergeRequest>(), R"({"path":"/a"})", "missing field `merge_file`"},
        {"page list null", as<PdfExtractPagesRequest>(), R"({"path":"/a","pages":null})",
         "invalid type: null, expected a sequence"},
        {"negative page", as<PdfExtractPagesRequest>(), R"({"path":"/a","pages":[1,-2]})",
         "invalid value: integer `-2`, expected usize"},
        {"angle as real", as<PdfRotateRequest>(), R"({"path":"/a","angle":90.0})",
         "invalid type: floating point `90.0`, expected i32"},
        {"describe one element", as<DescribeDocumentRequest>(), R"([])",
         "invalid length 0, expected struct DescribeDocumentRequest with 1 element"},
        {"content blocks kept as sent", as<DocxCreateRequest>(), R"({"path":"/a","content":["x",1,null,{"type":"chart"}]})", ""},
        {"content null", as<DocxCreateRequest>(), R"({"path":"/a","content":null})",
         "invalid type: null, expected a sequence"},
        {"docx edit rows must be text", as<DocxEditRequest>(),
         R"({"path":"/a","operations":[{"op_type":"insert_table","rows":[[1,2]]}]})",
         "invalid type: integer `1`, expected a string"},
        {"operation without op_type", as<DocxEditRequest>(), R"({"path":"/a","operations":[{"op_type":"x"},{}]})",
         "missing field `op_type`"},
        {"docx operation positional", as<DocxEditRequest>(), R"({"path":"/a","operations":[["x"]]})",
         "invalid length 1, expected struct DocxEditOperation with 20 elements"},
        {"sheet with name only", as<ExcelCreateRequest>(), R"({"path":"/a","sheets":[{"name":"S"}]})", ""},
        {"data rows not arrays", as<ExcelCreateRequest>(), R"({"path":"/a","sheets":[{"name":"S","data":["x"]}]})",
         "invalid type: string \"x\", expected a sequence"},
        {"any cell value", as<ExcelEditRequest>(),
         R"({"path":"/a","operations":[{"op_type":"write_cell","value":[1,2],"data":[["=A1",1.5,true,null]]}]})", ""},
        {"format as text", as<ExcelEditRequest>(), R"({"path":"/a","operations":[{"op_type":"x","format":"bold"}]})",
         "invalid type: string \"bold\", expected struct ExcelCellFormat"},
        {"row beyond u32", as<ExcelEditRequest>(), R"({"path":"/a","operations":[{"op_type":"x","row":4294967296}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"find positional", as<ExcelFindRequest>(), R"(["/a","q",null,null,null])",
         "invalid length 5, expected struct ExcelFindRequest with 6 elements"},
        {"slides null", as<PptxCreateRequest>(), R"({"path":"/a","slides":null})",
         "invalid type: null, expected a sequence"},
        {"describe_layouts as text", as<PptxReadRequest>(), R"({"path":"/a","describe_layouts":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        // Integration, files and scheduler requests.
        {"negative minute", as<GetMeetingTranscriptSegmentRequest>(), R"({"event_id":"e","start_minute":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"transcript null", as<GetMeetingTranscriptSegmentRequest>(), R"({"event_id":"e","transcript_id":null})", ""},
        {"one id instead of a list", as<GetEmailContentRequest>(), R"({"email_ids":"42"})",
         "invalid type: string \"42\", expected a sequence"},
        {"limit 500 decodes", as<SearchCalendarRequest>(), R"({"limit":500})", ""},
        {"file id as text", as<GetFileInfoRequest>(), R"({"file_id":"42"})",
         "invalid type: string \"42\", expected i64"},
        {"64-bit offset", as<ReadFileRequest>(), R"({"path":"/a","offset":3000000000})", ""},
        {"max_chars beyond i32", as<ReadFileRequest>(), R"({"path":"/a","max_chars":3000000000})",
         "invalid value: integer `3000000000`, expected i32"},
        {"enabled as text", as<SchedulerSetEnabledRequest>(), R"({"id":"u","enabled":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"update without prompt", as<SchedulerUpdateRequest>(), R"({"id":"u","cron_expr":"* * * * *","name":"n"})",
         "missing field `prompt`"},
        // Web, media, file-system and shell requests.
        {"query as number", as<SearchWebRequest>(), R"({"query":5})", "invalid type: integer `5`, expected a string"},
        {"search positional short", as<SearchWebRequest>(), R"(["q"])",
         "invalid length 1, expected struct SearchWebRequest with 2 elements"},
        {"scrape as text", as<ScrapeUrlRequest>(), R"("http://x")",
         "invalid type: string \"http://x\", expected struct ScrapeUrlRequest"},
        {"n of 256", as<GenerateImageRequest>(), R"({"prompt":"p","n":256})",
         "invalid value: integer `256`, expected u8"},
        {"no prompt", as<GenerateImageRequest>(), R"({"size":"auto"})", "missing field `prompt`"},
        {"negative timeout", as<ShellExecRequest>(), R"({"command":"ls","timeout_secs":-5})",
         "invalid value: integer `-5`, expected u64"},
        {"empty edits", as<FsEditFileRequest>(), R"({"path":"/a","edits":[]})", ""},
        {"edit without old_text", as<FsEditFileRequest>(), R"({"path":"/a","edits":[{"new_text":"b"}]})",
         "missing field `old_text`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoder(c.arguments), c.expected) << c.what;
}

TEST(ToolArguments, JsonFormKeepsDeclarationOrderWithNulls) {
    auto request = core::json::record_from_json<PdfMergeRequest>(nlohmann::ordered_json{{"merge_file", "/b"}, {"path", "/a"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(core::json::write_record(*request),
              R"({"path":"/a","merge_file":"/b","position":null,"output_path":null})");
}

}  // namespace
