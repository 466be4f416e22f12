// The pure pieces of a chat turn's documents: message parts and media tags, pinned-context headers and sources,
// and the search scope record.
#include "chat/commands/chat_scope.h"
#include "chat/commands/indexed_file_lookup.h"
#include "chat/commands/message_parts.h"
#include "chat/commands/pinned_context.h"
#include "chat_fixture.h"

namespace commands_test {
namespace {

using namespace lumora::chat;
using core::Json;

// Flattens parts into one line so a test can compare a whole layout at once. A part gives its
// type, then ":" and the iteration if it has that key, then "=" and the text for a text part, so
// iteration 2 of a tool call reads "tool-call:2". A space follows every part, the last one too,
// which is why the expected strings end in a space.
std::string types(const std::vector<Json>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += part["type"].get<std::string>();
        if (part.contains("iteration")) out += ":" + part["iteration"].dump();
        if (part["type"] == "text") out += "=" + part["text"].get<std::string>();
        out += " ";
    }
    return out;
}

TEST(ChatMessageParts, LayoutFollowsStepsAndIterations) {
    // A reasoning string that is present but empty adds no reasoning part.
    EXPECT_TRUE(build_message_parts({}, {}, std::string()).empty());
    // Texts are trimmed and a blank one yields no part, yet it still counts as a step: the "c"
    // after it is step 2 and so lands behind the call of iteration 1 and its step-start.
    EXPECT_EQ(types(build_message_parts({" a ", "  ", "c\n"}, {Json{{"iteration", 1}, {"name", "t"}}}, std::nullopt)),
              "text=a step-start:0 tool-call:1 step-start:1 text=c ");
    // Calls come out ordered by iteration, not in the order given: 5 is passed first and printed
    // last. Six calls go in and five parts come out, three of them under 0, so an iteration that
    // is not a plain count never gets a group of its own.
    EXPECT_EQ(types(build_message_parts({"a"},
                                        {Json{{"iteration", 5}}, Json{{"iteration", 0}}, Json{{"iteration", 2}},
                                         Json{{"iteration", -1}}, Json{{"iteration", 1.5}}, Json{{"iteration", "3"}}},
                                        "r")),
              "reasoning text=a tool-call:0 tool-call:0 tool-call:0 tool-call:2 tool-call:5 ");
    // A huge claimed iteration costs nothing extra: only existing groups are walked.
    EXPECT_EQ(build_message_parts({"a"}, {Json{{"iteration", INT64_MAX}}}, std::nullopt).size(), 2u);
}

TEST(ChatMessageParts, ToolCallPartHasTheElevenCamelCaseKeysSorted) {
    // The iteration comes from the first argument. Input keys are snake_case, so result_count
    // fills resultCount, while "result" feeds no key and resultText stays null. Without values, id
    // falls back to an empty string and stage to "complete".
    Json part = tool_call_part(0, Json{{"name", "web_search"}, {"result_count", 3}, {"result", "x"}});
    EXPECT_EQ(part.dump(), R"({"arguments":null,"elapsedMs":null,"errorMessage":null,"id":"","iteration":0,)"
                           R"("name":"web_search","pipelineMetadata":null,"resultCount":3,"resultPreview":null,)"
                           R"("resultText":null,"stage":"complete","type":"tool-call"})");
    // A stage in the input wins over the "complete" default.
    EXPECT_EQ(tool_call_part(2, Json{{"stage", "running"}})["stage"], "running");
}

TEST(ChatMessageParts, MediaTagsAreEscapedAndEndTheParts) {
    // Escaping is not idempotent: the "&amp;" already in the input becomes "&amp;amp;", so a path
    // must be escaped exactly once. The apostrophe stays because the attribute is delimited by
    // double quotes.
    EXPECT_EQ(escape_html_attr(R"(a&b"c<d>e'f&amp;)"), "a&amp;b&quot;c&lt;d&gt;e'f&amp;amp;");
    const std::string suffix = generated_media_suffix({"/o/i&1.png"}, {"/o/v.mp4"});
    EXPECT_EQ(suffix, "\n\n<generated-image path=\"/o/i&amp;1.png\" alt=\"Imagen generada\"/>"
                      "\n\n<generated-video path=\"/o/v.mp4\" alt=\"Video generado\"/>");
    auto parts = answer_parts({"hola"}, {}, std::nullopt, suffix);
    ASSERT_EQ(parts.size(), 2u);
    // The suffix starts with two line breaks to part it from the answer's text; as a part of its
    // own it loses them, hence substr(2).
    EXPECT_EQ(parts[1]["text"], suffix.substr(2));
    EXPECT_EQ(answer_parts({"hola"}, {}, std::nullopt, generated_media_suffix({}, {})).size(), 1u);
}

TEST(ChatPinnedContext, HeadersAreFoundOnlyInTheirExactForm) {
    const std::string text =
        "### FILE [ID:12]: informe.docx\ncontenido\n### email [ID:3]: no\n### EMAIL [ID:4]:sin espacio\n"
        "### TEAMS [ID:5]: \n### ONEDRIVE [ID:abc]: foto.png\n#### CALENDAR [ID:7]: reunión";
    // Three of the six candidates match. The lower-case kind, the missing space after the colon
    // and the empty title are refused. "#### CALENDAR" passes because the exact form begins at its
    // second "#", and "abc" passes because the id is kept raw and not checked as a number here.
    auto headers = scan_pinned_headers(text);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].kind, "FILE");
    EXPECT_EQ(headers[0].raw_id, "12");
    EXPECT_EQ(headers[0].title, "informe.docx");
    EXPECT_EQ(headers[1].kind, "ONEDRIVE");
    EXPECT_EQ(headers[2].kind, "CALENDAR");
    EXPECT_EQ(headers[2].title, "reunión");
    EXPECT_NE(pinned_context_message("X").find("---\n\nX\n\n---\n\n## FIN DEL CONTEXTO EXPLÍCITO"), std::string::npos);
}

class ChatPinnedSourcesTest : public ChatCommandsFixture {};

TEST_F(ChatPinnedSourcesTest, SourcesAreNumberedDedupedAndLinked) {
    run("INSERT INTO files (id, name, path) VALUES (12, 'informe.docx', '/docs/informe.docx')");
    SourceRegistry registry;
    // Seven headers go in and three sources come out. The second FILE 12 adds nothing, and headers
    // that are dropped use up no reference number, so the numbers run 1, 2, 3 without gaps.
    prepopulate_sources(*db,
                        "### FILE [ID:12]: informe.docx\n### FILE [ID:0]: cero\n### FILE [ID:x]: letras\n"
                        "### CALENDAR [ID:7]: reunión\n### FILE [ID:12]: otra vez\n### FILE [ID:99]: falta\n"
                        "### ONEDRIVE [ID:nada]: no indexado",
                        registry);
    ASSERT_EQ(registry.size(), 3u);
    const auto& first = registry.citations()[0];
    EXPECT_EQ(first.ref_number, 1u);
    EXPECT_EQ(first.path, "/docs/informe.docx");
    EXPECT_EQ(first.tool_name, "pinned_context");
    EXPECT_EQ(registry.citations()[1].citation_type, CitationType::Calendar);
    EXPECT_EQ(registry.citations()[2].ref_number, 3u);
    EXPECT_EQ(registry.citations()[2].path, "");
}

TEST_F(ChatPinnedSourcesTest, IndexedFileLookupByExactPathThenByName) {
    run("INSERT INTO files (id, name, path) VALUES (1, 'notas.txt', '/a/notas.txt'), (2, 'notas.txt', '/b/notas.txt')");
    // An exact path wins, so /b/notas.txt gives row 2. With no such path the last path component
    // is matched against the name, and of the two rows that share it row 1 is returned.
    auto lookup = indexed_file_lookup(db);
    EXPECT_EQ(lookup("/b/notas.txt")->id, 2);
    EXPECT_EQ(lookup("/c/notas.txt")->path, "/a/notas.txt");
    EXPECT_EQ(lookup("notas.txt/")->id, 1);
    // Neither "/" nor "/a/.." ends in a usable file name, so there is nothing to fall back on;
    // /a/otro.txt has a name, but no row carries it.
    EXPECT_FALSE(lookup("/"));
    EXPECT_FALSE(lookup("/a/.."));
    EXPECT_FALSE(lookup("/a/otro.txt"));
}

TEST(ChatScopeRecord, ObjectArrayAndRefusals) {
    // The parsed Json dies when the return statement ends, so the scope that comes back has to own
    // its strings.
    auto read = [](const char* text) { return read_chat_scope(std::make_unique<Json>(Json::parse(text)).get()); };
    EXPECT_EQ(scope_source_filter(*read("null")), std::vector<std::string>{"LocalFile"});
    // The camelCase key is ignored rather than read, so its number is no type error. An "all" of
    // true yields an empty filter.
    EXPECT_TRUE(scope_source_filter(*read(R"({"all":true,"sourceType":5})")).empty());
    // A source_type of Email does not reach the filter: with "all" false the result is the same
    // LocalFile list as for null.
    EXPECT_EQ(scope_source_filter(*read(R"({"all":false,"source_type":"Email"})")), std::vector<std::string>{"LocalFile"});
    // An array is read by position: all, source_type, integration.
    EXPECT_TRUE(scope_source_filter(*read("[true,null,null]")).empty());
    EXPECT_EQ(chat_scope_debug(*read(R"([false,"Email",null])")),
              R"(Some(ChatScope { all: Some(false), source_type: Some("Email"), integration: None }))");
    EXPECT_EQ(chat_scope_debug(std::nullopt), "None");
    // Each refusal names the first problem met: with both fields wrong, only the integer in "all"
    // is reported. A short array and one that is too long get different sentences.
    const std::pair<const char*, const char*> refused[] = {
        {R"("all")", R"(invalid type: string "all", expected struct ChatScope)"},
        {R"({"all":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"all":1,"source_type":2})", "invalid type: integer `1`, expected a boolean"},
        {R"({"integration":[]})", "invalid type: sequence, expected a string"},
        {"[]", "invalid length 0, expected struct ChatScope with 3 elements"},
        {"[true,null]", "invalid length 2, expected struct ChatScope with 3 elements"},
        {"[true,null,null,1]", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& [text, message] : refused) {
        auto scope = read(text);
        // The error can be read only from a failed result, so a scope accepted by mistake must
        // stop the test here.
        ASSERT_FALSE(scope) << text;
        EXPECT_EQ(scope.error().message(), message) << text;
    }
}

}  // namespace
}  // namespace commands_test
