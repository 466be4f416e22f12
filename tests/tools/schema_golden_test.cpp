// Every internal tool's descriptor (name, description, input schema) against its golden file, plus the worked
// examples quoted verbatim. Set LUMORA_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "recording_operations.h"
#include "tools/internal_servers.h"

namespace {

using lumora::tools::ToolDescriptor;

// Checks what the internal tools advertise, without running an operation. every_internal_tool
// builds the servers over recording doubles with all switches on and collects the descriptors; the
// tests then compare them as indented text with the golden files, as compact text with quoted
// examples, or part by part after parsing. schema_of keeps one collected list for the whole
// process, while a direct call to every_internal_tool builds a new one. descriptor_text reads the
// description and input schema through their pointers, so both must be present.
std::string descriptor_text(const ToolDescriptor& tool) {
    core::Json out = core::Json::object();
    out["name"] = tool.name;
    out["description"] = *tool.description;
    out["inputSchema"] = *tool.input_schema;
    return core::json::write_sorted(out, core::json::Style::Pretty) + "\n";
}

// The descriptors are returned by value and are used after the servers, doubles and pool are gone.
std::vector<ToolDescriptor> every_internal_tool() {
    // Declared before the servers so that it is destroyed after them; the handles hold just a
    // plain pointer to it.
    core::BlockingPool pool(1);
    tools_test::AllServers all;
    // With all six switches on, none of the tools they govern is held back from the list.
    auto features = std::make_shared<lumora::tools::FeatureSwitches>(
        lumora::tools::EnabledFeatures{true, true, true, true, true, true});
    auto servers = lumora::tools::build_internal_servers(all.handles(&pool, tools_test::RecordedLog{}.sink()), features);
    return lumora::tools::collect_mcp_tools(*servers);
}

// Returns a reference into the caller's list, so that list must outlive it. An unknown name
// throws, which reports a misspelt tool by name.
const ToolDescriptor& tool_named(const std::vector<ToolDescriptor>& tools, std::string_view name) {
    for (const auto& tool : tools)
        if (tool.name == name) return tool;
    throw std::runtime_error("no tool " + std::string(name));
}

// The list is built at the first call and kept, so the many lookups below do not rebuild the
// servers. Keys are sorted while writing, so this text cannot show the order in which the schema
// is held; a separate test looks at that.
std::string schema_of(std::string_view name) {
    static const auto tools = every_internal_tool();
    return core::json::write_sorted(*tool_named(tools, name).input_schema);
}

// A file that cannot be opened reads as an empty string, so a new tool without a golden file shows
// up as a mismatch. Binary mode keeps line endings as they are, since the comparison is byte for
// byte.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(ToolSchemas, EveryInternalToolMatchesItsGoldenFile) {
    const auto tools = every_internal_tool();
    // An ASSERT, so a wrong number of tools stops the test before update mode writes anything.
    ASSERT_EQ(tools.size(), 56u);
    // Presence alone counts: a value of 0 turns updating on as well.
    const bool update = std::getenv("LUMORA_UPDATE_GOLDEN") != nullptr;
    std::set<std::string> names;
    for (const auto& tool : tools) {
        // Files are named after tools, so two tools of one name would share a golden file.
        EXPECT_TRUE(names.insert(tool.name).second) << "listed twice: " << tool.name;
        // An internal tool carries its name, description and input schema only.
        EXPECT_FALSE(tool.title || tool.output_schema || tool.annotations || tool.icons || tool.meta) << tool.name;
        const std::string path = std::string(TOOLS_GOLDEN_DIR) + "/" + tool.name + ".json";
        const std::string text = descriptor_text(tool);
        // An update run compares no text, but the checks above on names and extra fields still
        // apply.
        if (update) {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the next tool is handled.
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        EXPECT_EQ(text, read_file(path)) << "golden file of " << tool.name;
    }
}

// The model clients write a tool's schema in the order the tree holds it, so the held schema itself must list
// every object's keys in byte order ("$defs", "$schema", "properties", … and the properties sorted by name).
TEST(ToolSchemas, SchemasAreHeldWithTheirKeysInByteOrder) {
    for (const auto& tool : every_internal_tool()) {
        // One writer keeps the held order and the other sorts, so the texts agree just when the
        // schema is sorted already. Held as b then a, an object would come out as b, a from the
        // first and a, b from the second.
        EXPECT_EQ(core::json::write_record(*tool.input_schema), core::json::write_sorted(*tool.input_schema))
            << tool.name;
    }
}

// The dollar sign sorts before the letters, so this key leads the schemas quoted below, none of
// which has a "$defs" in front of it.
constexpr const char* kDialect = "\"$schema\":\"https://json-schema.org/draft/2020-12/schema\"";

TEST(ToolSchemas, WorkedExamplesComeOutKeyForKey) {
    // Properties are sorted by name, so merge_file comes before path, but the required list keeps
    // path first. The two optional fields are marked nullable and are missing from required.
    EXPECT_EQ(schema_of("pdf_merge"),
              std::string("{") + kDialect +
                  ",\"properties\":{\"merge_file\":{\"description\":\"Absolute path to the PDF file to merge\",\"type\":"
                  "\"string\"},\"output_path\":{\"description\":\"Output path (default: overwrites the base file)\","
                  "\"nullable\":true,\"type\":\"string\"},\"path\":{\"description\":\"Absolute path to the base PDF "
                  "file\",\"type\":\"string\"},\"position\":{\"description\":\"Where to insert the merged file: "
                  "'start' or 'end' (default: 'end')\",\"nullable\":true,\"type\":\"string\"}},\"required\":[\"path\","
                  "\"merge_file\"],\"title\":\"PdfMergeRequest\",\"type\":\"object\"}");
    // An optional number carries its width as a format along with the nullable mark; the default
    // of 5 is stated in the description alone.
    EXPECT_EQ(schema_of("get_message_content"),
              std::string("{") + kDialect +
                  ",\"properties\":{\"context_messages\":{\"description\":\"Number of context messages before/after "
                  "(default: 5)\",\"format\":\"int32\",\"nullable\":true,\"type\":\"integer\"},\"message_id\":{"
                  "\"description\":\"Message ID\",\"type\":\"string\"}},\"required\":[\"message_id\"],\"title\":"
                  "\"GetMessageContentRequest\",\"type\":\"object\"}");
    EXPECT_EQ(schema_of("scheduler_set_enabled"),
              std::string("{") + kDialect +
                  ",\"properties\":{\"enabled\":{\"description\":\"true para activar, false para pausar\",\"type\":"
                  "\"boolean\"},\"id\":{\"description\":\"UUID de la tarea programada\",\"type\":\"string\"}},"
                  "\"required\":[\"id\",\"enabled\"],\"title\":\"SchedulerSetEnabledRequest\",\"type\":\"object\"}");
    // A required 64-bit number has the format but no nullable mark.
    EXPECT_EQ(schema_of("get_file_info"),
              std::string("{") + kDialect +
                  ",\"properties\":{\"file_id\":{\"description\":\"File ID from search results\",\"format\":\"int64\","
                  "\"type\":\"integer\"}},\"required\":[\"file_id\"],\"title\":\"GetFileInfoRequest\",\"type\":"
                  "\"object\"}");
    // Looks for one property inside the text, so the tool's other properties can change without
    // touching this check.
    EXPECT_NE(schema_of("search_people").find("\"limit\":{\"description\":\"Max results (default: 10)\",\"format\":"
                                              "\"int32\",\"nullable\":true,\"type\":\"integer\"}"),
              std::string::npos);
}

// These tools have no request type behind them, so their schema has neither a "$schema" nor a
// title.
TEST(ToolSchemas, ParameterlessToolsHaveTheFixedEmptyObject) {
    for (auto name : {"get_statistics", "scheduler_list", "get_my_profile", "get_my_manager", "get_my_direct_reports"})
        EXPECT_EQ(schema_of(name), "{\"properties\":{},\"type\":\"object\"}") << name;
}

// Sorting applies to the keys of objects and leaves arrays alone. scheduler_update shows it: its
// list stays id, cron_expr, prompt, where sorting would put cron_expr first.
TEST(ToolSchemas, RequiredListsKeepDeclarationOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"excel_create", "[\"path\",\"sheets\"]"},     {"excel_read", "[\"path\"]"},
        {"excel_edit", "[\"path\",\"operations\"]"},   {"excel_find", "[\"path\",\"query\"]"},
        {"docx_create", "[\"path\",\"content\"]"},     {"docx_table_read", "[\"path\",\"table_index\"]"},
        {"pptx_create", "[\"path\",\"slides\"]"},      {"pdf_reorder", "[\"path\",\"page_order\"]"},
        {"search_meeting_transcript", "[\"event_id\",\"query\"]"},
        {"scheduler_update", "[\"id\",\"cron_expr\",\"prompt\"]"},
        {"fs_edit_file", "[\"path\",\"edits\"]"},      {"list_folder_contents", "[\"folder_path\"]"},
    };
    for (const auto& [tool, required] : cases) {
        auto schema = nlohmann::json::parse(schema_of(tool));
        // Dumping the parsed array keeps its order, so the comparison fails on a swap as well as
        // on a missing name.
        EXPECT_EQ(schema["required"].dump(), required) << tool;
    }
    // When every field is optional the key is left out altogether and no empty list is written.
    for (auto tool : {"search_calendar", "search_emails", "search_messages", "search_notes", "list_recent_files"})
        EXPECT_FALSE(nlohmann::json::parse(schema_of(tool)).contains("required")) << tool;
}

TEST(ToolSchemas, DefinitionsAndDefaultsWhereThePartsPutThem) {
    auto excel_edit = nlohmann::json::parse(schema_of("excel_edit"));
    // One definition is the operation and the other is the cell format that it refers to.
    EXPECT_EQ(excel_edit["$defs"].size(), 2u);
    EXPECT_EQ(excel_edit["$defs"]["ExcelEditOperation"]["required"].dump(), "[\"op_type\",\"value\",\"data\"]");
    EXPECT_FALSE(excel_edit["$defs"]["ExcelCellFormat"].contains("required"));
    // An optional nested record becomes a choice between a reference and null. The nullable mark
    // sits in the null branch, while the description stands beside anyOf because it belongs to the
    // field.
    EXPECT_EQ(excel_edit["$defs"]["ExcelEditOperation"]["properties"]["format"].dump(),
              "{\"anyOf\":[{\"$ref\":\"#/$defs/ExcelCellFormat\"},{\"const\":null,\"nullable\":true}],"
              "\"description\":\"Cell formatting options (for format_cell, format_range)\"}");
    auto create = nlohmann::json::parse(schema_of("excel_create"));
    EXPECT_EQ(create["$defs"]["ExcelSheetDefinition"]["required"].dump(), "[\"name\",\"data\"]");
    auto fs_edit = nlohmann::json::parse(schema_of("fs_edit_file"));
    EXPECT_EQ(fs_edit["$defs"].size(), 1u);
    EXPECT_EQ(fs_edit["$defs"]["FsEditOperation"]["required"].dump(), "[\"old_text\",\"new_text\"]");
    // The title is given to the request at the top and not to the definitions below it.
    EXPECT_FALSE(fs_edit["$defs"]["FsEditOperation"].contains("title"));
    for (auto tool : {"describe_document", "docx_create", "pptx_create", "pdf_rotate", "search_web"})
        EXPECT_FALSE(nlohmann::json::parse(schema_of(tool)).contains("$defs")) << tool;

    auto segment = nlohmann::json::parse(schema_of("get_meeting_transcript_segment"));
    for (auto key : {"transcript_id", "start_minute", "end_minute"})
        EXPECT_TRUE(segment["properties"][key]["default"].is_null() && segment["properties"][key].contains("default"));
    EXPECT_FALSE(segment["properties"]["event_id"].contains("default"));
    EXPECT_EQ(segment["properties"]["start_minute"]["format"], "uint32");

    auto video = nlohmann::json::parse(schema_of("generate_video"));
    // The bounds 0 and 255 come from the 8-bit type. The durations that really apply, 4, 8 and 12,
    // are named in the description alone, so a value such as 5 passes the schema and is settled
    // later by the handler.
    EXPECT_EQ(video["properties"]["n_seconds"].dump(),
              "{\"description\":\"Video duration in seconds: 4, 8, or 12. Default: 4\",\"format\":\"uint8\","
              "\"maximum\":255,\"minimum\":0,\"nullable\":true,\"type\":\"integer\"}");
    auto shell = nlohmann::json::parse(schema_of("shell_exec"));
    EXPECT_EQ(shell["properties"]["timeout_secs"]["format"], "uint64");
}

TEST(ToolSchemas, HandWrittenSchemasAreInlineAndUndescribedByTheirField) {
    auto docx = nlohmann::json::parse(schema_of("docx_create"));
    EXPECT_EQ(docx["properties"]["content"]["description"], "Content blocks to add to the document, in order");
    // The block's fields are written in place under items, with no reference to a definition.
    EXPECT_EQ(docx["properties"]["content"]["items"]["properties"].size(), 17u);
    auto pptx = nlohmann::json::parse(schema_of("pptx_create"));
    const auto& slide = pptx["properties"]["slides"]["items"];
    EXPECT_EQ(pptx["properties"]["slides"]["description"], "Array of slide definitions");
    // A hand-written schema may hold an empty required list, where the ones derived from request
    // types leave the key out.
    EXPECT_EQ(slide["required"].dump(), "[]");
    EXPECT_EQ(slide["properties"].size(), 8u);
    const auto& block = slide["properties"]["content"]["items"];
    // One flat object holds the fields of all seven kinds of block, and type says which kind a
    // block is.
    EXPECT_EQ(block["properties"].size(), 24u);
    EXPECT_EQ(block["properties"]["type"]["enum"].dump(),
              "[\"text\",\"bullets\",\"numbered\",\"table\",\"image\",\"chart\",\"shape\"]");
    EXPECT_EQ(block["properties"]["series"]["items"]["required"].dump(), "[\"name\",\"values\"]");
    // Both calls read the same stored descriptor, so this checks that writing a schema does not
    // alter it.
    EXPECT_EQ(schema_of("pptx_create"), schema_of("pptx_create"));
}

TEST(ToolSchemas, ARequestTypeSchemaIsBuiltOncePerThreadAndShared) {
    auto first = lumora::tools::cached_input_schema<lumora::tools::SearchPeopleRequest>();
    auto second = lumora::tools::cached_input_schema<lumora::tools::SearchPeopleRequest>();
    // Compares addresses, not contents: the second call must return the very object built by the
    // first. Both calls have to be on one thread for that to hold.
    EXPECT_EQ(first.get(), second.get());
    // Two tools of one request type share it too.
    auto route = lumora::tools::request_route<lumora::tools::SearchPeopleRequest>(
        "x", "", [](const lumora::tools::SearchPeopleRequest&, const core::CancellationToken&) { return ""; });
    EXPECT_EQ(route.descriptor.input_schema.get(), first.get());
}

}  // namespace
