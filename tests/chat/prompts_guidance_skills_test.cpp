// Tool guidance prompts (which family notes a request carries for the tools it offers) and skills (loading the
// skill files, bad ones skipped and logged; the search_skills tool's matching and result).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "chat/prompts/prompt_files.h"
#include "chat/prompts/skills.h"
#include "chat/prompts/tool_guidance.h"
#include "prompts_fixture.h"
#include "support/temp_dir.h"

namespace prompts {
namespace {

using namespace lumora::chat;

// Each test gets its own full fixture folder, so one that deletes a file can't disturb the others.
class ToolGuidanceTest : public ::testing::Test {
protected:
    void SetUp() override { write_fixture_prompts(dir_.path()); }
    // The builder holds nothing but the guidance parts, so the whole rendered text can be
    // compared. Problems with the prompt files come back as the build error, not from the call
    // that adds the prompts.
    core::Result<std::string> guidance_for(const std::vector<std::string>& tools) {
        orvane::AgentBuilder builder(nullptr);
        add_tool_guidance_prompts(builder, dir_.path());
        return render_system_prompt(std::move(builder), tools);
    }
    testing_support::TempDir dir_{"lumora-guidance"};
};

TEST_F(ToolGuidanceTest, RequestCarriesTheNotesOfTheFamiliesItOffers) {
    // The rendering puts a blank line after each part, the last one included.
    auto m = [](std::string_view file) { return marker(file) + "\n\n"; };
    struct Case {
        std::vector<std::string> tools;
        std::string expected;
    };
    // Expected parts follow the order of the table, not that of the offered tools: scheduler_list
    // comes first in the fourth case, yet its notes come last. An office tool brings the shared
    // notes and those of its own family, and three pptx tools still bring each file once. Tools
    // that are in no row, such as search_tools, add nothing.
    const std::vector<Case> cases = {
        {{"search_files", "read_file", "fs_write_file", "fs_edit_file", "shell_exec"}, m("v2/tools/shellexec.txt")},
        {{"pptx_create", "pptx_read", "pptx_edit"}, m("v2/tools/office_shared.txt") + m("v2/tools/office_pptx.txt")},
        {{"get_event_details"}, m("v2/tools/calendar.txt")},
        {{"scheduler_list", "delegate_analyst", "pdf_ocr"},
         m("v2/tools/office_shared.txt") + m("v2/tools/office_pdf.txt") + m("v2/sub_agents/usage.txt") +
             m("v2/tools/scheduler.txt")},
        {{"search_tools", "search_skills", "ext_srv_tool", "get_my_manager"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        auto prompt = guidance_for(c.tools);
        ASSERT_TRUE(prompt) << prompt.error().message();
        EXPECT_EQ(*prompt, c.expected) << (c.tools.empty() ? "(none)" : c.tools.front());
    }
}

// The only tool offered has no notes at all, so the error shows that all guidance files must be
// readable before it is known which tools a request offers.
TEST_F(ToolGuidanceTest, MissingFileFailsEveryRunEvenWithoutItsTools) {
    std::filesystem::remove(dir_.path() / "v2/tools/videogen.txt");
    auto prompt = guidance_for({"search_files"});
    ASSERT_FALSE(prompt);
    EXPECT_NE(prompt.error().message().find("v2/tools/videogen.txt"), std::string::npos) << prompt.error().message();
}

// Row order is the order of the parts in the prompt, which is why the first and last rows are
// pinned. Adding a row, or a tool to the shared office row, means updating the counts here.
TEST(ToolGuidanceTable, HasSeventeenRowsAndOfficeToolsTriggerTwo) {
    const auto rows = tool_prompt_files();
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].file, "v2/tools/office_shared.txt");
    EXPECT_EQ(rows[0].tools.size(), 18u);
    EXPECT_EQ(rows[16].file, "v2/tools/scheduler.txt");
    for (std::string_view office : {"excel_find", "docx_table_read", "pptx_edit", "pdf_reorder"}) {
        int hits = 0;
        for (const auto& row : rows)
            for (auto tool : row.tools) hits += tool == office;
        EXPECT_EQ(hits, 2) << office;
    }
}

// ---- Skills ----

std::string skill_file(std::string_view name, std::string_view keywords, std::string_view body) {
    // The keywords go between the brackets as they are: "pptx, slides" becomes a list of two, and
    // "" an empty list.
    return fmt::format("---\nname: {}\ndescription: Reglas de {}\nkeywords: [{}]\ntags: [x]\n---\n\n{}", name, name,
                       keywords, body);
}

// Of three files only the first is usable: the second has no front matter, and the third names a
// skill other than the one its file name stands for. A bad file costs only itself, and the log
// says why.
TEST(LoadSkills, SkipsAndLogsFilesThatCannotBeUsed) {
    testing_support::TempDir dir("lumora-skills");
    prompts::PromptFileClock clock;
    testing_support::write_file(dir / "pptx_creation.md", skill_file("pptx_creation", "pptx, slides", "TITULO:\n- a"));
    testing_support::write_file(dir / "docx_creation.md", "sin front matter");
    testing_support::write_file(dir / "xlsx_creation.md", skill_file("otra_cosa", "excel", "cuerpo"));
    auto skills = load_skills(dir.path());
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name, "pptx_creation");
    EXPECT_EQ(skills[0].keywords, (std::vector<std::string>{"pptx", "slides"}));

    const std::string log = session_log_text();
    EXPECT_NE(log.find("docx_creation.md: no front matter"), std::string::npos) << log;
    EXPECT_NE(log.find("xlsx_creation.md: front matter names 'otra_cosa'"), std::string::npos) << log;

    // Now none of the three can be used: pptx is gone, docx has front matter but no keywords, and
    // xlsx still carries the wrong name. Without the clock step the texts read above would still
    // count.
    std::filesystem::remove(dir / "pptx_creation.md");
    testing_support::write_file(dir / "docx_creation.md", skill_file("docx_creation", "", "cuerpo"));  // no keywords
    clock.next_message();
    EXPECT_TRUE(load_skills(dir.path()).empty());
    EXPECT_NE(session_log_text().find("skip skill pptx_creation: failed to read prompt file"), std::string::npos);
}

// White space before the opening fence is allowed, and blank lines after the closing one go with
// the front matter. Text that doesn't start with a fence, or whose fence is never closed, comes
// back whole.
TEST(SkillBody, DropsTheFrontMatterOnlyWhenItIsComplete) {
    EXPECT_EQ(skill_body("\n  ---\nname: a\n---\n\n\nTITULO"), "TITULO");
    EXPECT_EQ(skill_body("TITULO\n---\nx"), "TITULO\n---\nx");
    EXPECT_EQ(skill_body("---\nname: a\nsin cierre"), "---\nname: a\nsin cierre");
}

// Runs the tool on the shipped skill files, so an edit to their names, descriptions or keywords
// can change what these tests expect.
class SearchSkillsTest : public ::testing::Test {
protected:
    SearchSkillsTool tool_{load_skills(skills_dir())};

    // Returns the message and the skill names in result order. It also checks that the call isn't
    // flagged as an error, which therefore holds for empty and unmatched queries too.
    std::pair<std::string, std::vector<std::string>> search(const core::Json& arguments) {
        auto output = tool_.call(arguments, orvane::ToolContext::detached());
        EXPECT_FALSE(output.is_error);
        const auto result = core::Json::parse(orvane::join_tool_result_text(output.content));
        std::vector<std::string> names;
        for (const auto& skill : result["skills"]) names.push_back(skill["name"].get<std::string>());
        return {result["message"].get<std::string>(), names};
    }
};

TEST_F(SearchSkillsTest, SchemaKeysAreInByteOrder) {
    // The model receives the schema as it is held.
    const core::Json schema = tool_.spec().input_schema;
    EXPECT_EQ(core::json::write_record(schema), core::json::write_sorted(schema));
}

// The order is fixed and not alphabetical (pptx, docx, xlsx); search results and the list of
// available skills keep to it.
TEST_F(SearchSkillsTest, ShippedSkillsAllLoad) {
    const auto skills = load_skills(skills_dir());
    ASSERT_EQ(skills.size(), 3u);
    EXPECT_EQ(skills[0].name, "pptx_creation");
    EXPECT_EQ(skills[1].name, "docx_creation");
    EXPECT_EQ(skills[2].name, "xlsx_creation");
    EXPECT_EQ(skills[2].keywords,
              (std::vector<std::string>{"office", "excel", "xlsx", "spreadsheet", "hoja", "calculo", "datos"}));
    EXPECT_EQ(skills[0].description, "Design rules and formatting guidelines for creating PowerPoint presentations");
}

TEST_F(SearchSkillsTest, QueriesMatchNamesDescriptionsAndKeywords) {
    const std::vector<std::string> all = {"pptx_creation", "docx_creation", "xlsx_creation"};
    struct Case {
        std::string query;
        std::vector<std::string> names;
        std::string shown;  // the query as the message repeats it: trimmed, case kept
    };
    // Matching ignores case and accepts part of a word: "Hoja" finds the keyword "hoja", and "doc"
    // finds docx_creation. In a query of several words one hit is enough for a skill, so "word
    // excel slides" brings all three.
    const std::vector<Case> cases = {
        {"pptx", {"pptx_creation"}, "pptx"},
        {"PowerPoint", {"pptx_creation"}, "PowerPoint"},
        {"office", all, "office"},
        {"word excel slides", all, "word excel slides"},
        {"doc", {"docx_creation"}, "doc"},
        {"creating", all, "creating"},
        {"  Hoja  ", {"xlsx_creation"}, "Hoja"},
    };
    for (const auto& c : cases) {
        auto [message, names] = search({{"query", c.query}});
        EXPECT_EQ(names, c.names) << c.query;
        EXPECT_EQ(message, fmt::format("Loaded {} skill(s) for query '{}'. Apply these rules when creating the document.",
                                       c.names.size(), c.shown));
    }
}

TEST_F(SearchSkillsTest, EmptyAndUnmatchedQueriesExplainThemselves) {
    const std::string empty = "Provide a non-empty `query` keyword (e.g. \"pptx\", \"docx\", \"xlsx\").";
    // Empty, blank, absent, of the wrong type, or no object at all: every form of a missing query
    // gets the same hint.
    for (const auto& arguments : {core::Json{{"query", ""}}, core::Json{{"query", " \t "}}, core::Json::object(),
                                  core::Json{{"query", 5}}, core::Json(nullptr)}) {
        auto [message, names] = search(arguments);
        EXPECT_EQ(message, empty) << arguments.dump();
        EXPECT_TRUE(names.empty());
    }
    auto [message, names] = search({{"query", "presentación"}});  // the keyword is unaccented
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(message,
              "No skills matched query 'presentación'. Available: pptx_creation, docx_creation, xlsx_creation.");
}

// Calls search directly to see the raw text, which the fixture's helper would parse and so lose
// its key order and spacing. Keys run message, skills and, within a skill, content, description,
// name. The content starts at the first heading of the body, with the front matter gone.
TEST_F(SearchSkillsTest, ResultIsCompactSortedJsonWithTheBodyOnly) {
    const std::string text = tool_.search({{"query", "pptx"}});
    EXPECT_TRUE(text.starts_with("{\"message\":\"Loaded 1 skill(s)")) << text.substr(0, 80);
    EXPECT_NE(text.find("\"skills\":[{\"content\":\"REGLAS DE DISEÑO PARA PRESENTACIONES (pptx_create):"),
              std::string::npos);
    EXPECT_NE(text.find("\",\"description\":\"Design rules and formatting guidelines for creating PowerPoint "
                        "presentations\",\"name\":\"pptx_creation\"}]}"),
              std::string::npos);
    const auto spec = tool_.spec();
    EXPECT_EQ(spec.name, "search_skills");
    // The size is counted in bytes, so any change to the wording of the description has to update
    // it.
    EXPECT_EQ(spec.description.size(), 324u);
    EXPECT_EQ(spec.input_schema["required"], core::Json::array({"query"}));
}

}  // namespace
}  // namespace prompts
