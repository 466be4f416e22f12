#include <gtest/gtest.h>

#include "chat/tooling/citations.h"
#include "chat/tooling/source_registry_middleware.h"
#include "tooling_fixtures.h"
#include "support/scripted_agent_model.h"

namespace tooling_test {
using namespace orvane_test;
namespace {

using core::Json;
using lumora::chat::Citation;
using lumora::chat::CitationType;
using lumora::chat::SourceRegistry;

std::vector<Citation> register_all(std::vector<Json> results, std::string_view tool = "search") {
    SourceRegistry registry;
    for (const auto& r : results) lumora::chat::register_json_sources(registry, tool, r);
    return registry.citations();
}

TEST(CitationSources, EachKindIsRecognisedWithItsFields) {
    auto citations = register_all({Json::parse(R"([
        {"event_id": 7, "subject": "Comité", "web_link": "https://cal/7", "start_datetime": "2024-05-01T10:00",
         "end_datetime": "2024-05-01T11:00", "location": "Sala 2"},
        {"message_id": 8, "chat_title": 5, "chat_name": "Equipo", "web_url": "https://teams/8"},
        {"message_id": 9, "chat_name": "Equipo", "body_preview": "hola", "web_link": "https://teams/9"},
        {"email_id": 42, "subject": "Plan", "content_preview": 3, "body_preview": "no se usa"},
        {"note_id": 3, "title": "Notas", "web_link": "https://note/3", "content_preview": "apuntes"},
        {"url": "https://ejemplo.com/a", "title": "Página", "snippet": "resumen"},
        {"url": "ftp://ejemplo.com/a", "title": "No es web"},
        {"file_id": 11, "file_name": "informe.pdf", "file_path": "/d/informe.pdf", "excerpt_preview": "texto",
         "section_title": "Resumen", "segment_info": {"current_page": 4}}
    ])")});
    ASSERT_EQ(citations.size(), 6u);
    for (std::size_t i = 0; i < citations.size(); ++i) {
        EXPECT_EQ(citations[i].ref_number, i + 1);
        EXPECT_EQ(citations[i].tool_name, "search");
        EXPECT_EQ(citations[i].relevance_score, 1.0f);
        EXPECT_EQ(citations[i].origin, lumora::chat::CitationOrigin::ToolResult);
    }
    const Citation& event = citations[0];
    EXPECT_EQ(event.citation_type, CitationType::Calendar);
    EXPECT_EQ(event.path, "https://cal/7");
    EXPECT_EQ(event.start_datetime, "2024-05-01T10:00");
    EXPECT_EQ(event.location, "Sala 2");
    EXPECT_EQ(event.excerpt, std::nullopt);
    // The first present title key decides: a number in "chat_title" makes the first message no Teams source.
    EXPECT_EQ(citations[1].citation_type, CitationType::Teams);
    EXPECT_EQ(citations[1].id, 9);
    EXPECT_EQ(citations[1].excerpt, "hola");
    EXPECT_EQ(citations[1].path, "https://teams/9");
    EXPECT_EQ(citations[2].citation_type, CitationType::Email);
    EXPECT_EQ(citations[2].excerpt, std::nullopt) << "the first present preview key is a number";
    EXPECT_EQ(citations[2].path, "");
    EXPECT_EQ(citations[3].citation_type, CitationType::Note);
    EXPECT_EQ(citations[3].excerpt, "apuntes");
    EXPECT_EQ(citations[4].citation_type, CitationType::Web);
    EXPECT_EQ(citations[4].id, lumora::chat::hashed_source_id("https://ejemplo.com/a"));
    EXPECT_EQ(citations[4].path, "https://ejemplo.com/a");
    const Citation& file = citations[5];
    EXPECT_EQ(file.citation_type, CitationType::File);
    EXPECT_EQ(file.excerpt, "texto");
    EXPECT_EQ(file.section_title, "Resumen");
    EXPECT_EQ(file.page_number, 4u);
}

TEST(CitationSources, DuplicatesHashedIdsAndKindOrder) {
    auto citations = register_all({
        Json::parse(R"({"hits": [{"email_id": 42, "subject": "A"}]})"),
        Json::parse(R"({"email_id": 42, "subject": "A otra vez"})"),
        // Web with a file id is tried as a file.
        Json::parse(R"({"url": "https://x", "title": "t", "file_id": 5, "file_name": "a.txt", "file_path": "/a.txt"})"),
        Json::parse(R"({"event_id": "AAMk-1", "subject": "Reunión", "start_datetime": "2024-01-01"})"),
        Json::parse(R"({"event_id": "AAMk-1", "subject": "Reunión"})"),
    });
    ASSERT_EQ(citations.size(), 3u);
    EXPECT_EQ(citations[0].name, "A");
    EXPECT_EQ(citations[1].citation_type, CitationType::File);
    EXPECT_EQ(citations[2].id, lumora::chat::hashed_source_id("AAMk-1"));
    EXPECT_EQ(citations[2].start_datetime, std::nullopt) << "one date alone sets neither";
    // A key claimed already lets the next kinds try the same object.
    auto both = register_all({Json::parse(R"({"event_id": 1, "subject": "s"})"),
                              Json::parse(R"({"event_id": 1, "subject": "s", "email_id": 2})")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].citation_type, CitationType::Email);
}

TEST(CitationSources, WalkFollowsKeyOrderAndListOrder) {
    auto citations = register_all({Json::parse(R"({
        "zeta": {"note_id": 1, "title": "última"},
        "files": [{"file_id": 2, "file_name": "b", "file_path": "/b"}, {"file_id": 3, "file_name": "c", "file_path": "/c"}],
        "alpha": {"email_id": 4, "subject": "primera"}
    })")});
    std::vector<std::string> names;
    for (const auto& c : citations) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"primera", "b", "c", "última"}));
}

TEST(CitationSources, ExcerptIsCutAtTwoHundredCharacters) {
    std::string two_byte;
    for (int i = 0; i < 150; ++i) two_byte += "é";
    EXPECT_EQ(lumora::chat::truncate_excerpt(two_byte), two_byte + "...");
    EXPECT_EQ(lumora::chat::truncate_excerpt(std::string(250, 'a')), std::string(200, 'a') + "...");
    EXPECT_EQ(lumora::chat::truncate_excerpt(std::string(200, 'a')), std::string(200, 'a'));
}

TEST(CitationSources, ShellCommandsThatPrintFiles) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"(cat -n 'C:\docs\a b.txt')", {R"(C:\docs\a b.txt)"}},
        {"ls | head notas.txt", {"notas.txt"}},
        {"echo cat notas.txt", {}},
        {"tail -5", {"-5"}},
        {"cat \"x y.md\" | grep a | more -s z.log > out", {"x y.md", "z.log"}},
        {"  less a;b", {"a"}},
        {"concat a | catalog b", {}},
        {"cat ''", {"''"}},
    };
    for (const auto& [command, paths] : cases) EXPECT_EQ(lumora::chat::shell_read_paths(command), paths) << command;
}

TEST(CitationSources, ShellReadsRegisterIndexedFilesOnly) {
    SourceRegistry registry;
    std::vector<std::string> asked;
    lumora::chat::SourceLookup lookup = [&](std::string_view path) -> std::optional<lumora::chat::IndexedFileRef> {
        asked.emplace_back(path);
        if (path == "notas.txt") return lumora::chat::IndexedFileRef{21, "notas.txt", "/home/u/notas.txt"};
        return std::nullopt;
    };
    lumora::chat::register_shell_read_sources(registry, Json{{"command", "cat notas.txt otro | head -3 x.txt"}},
                                              lookup);
    lumora::chat::register_shell_read_sources(registry, Json{{"command", 5}}, lookup);
    EXPECT_EQ(asked, (std::vector<std::string>{"notas.txt", "x.txt"}));
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.citations()[0].tool_name, "shell_exec");
    EXPECT_EQ(registry.citations()[0].path, "/home/u/notas.txt");
}

// ---- the middleware

struct Sources {
    std::shared_ptr<lumora::chat::SharedSources> shared = std::make_shared<lumora::chat::SharedSources>();
    RecordingLog log;
    lumora::chat::SourceRegistryMiddleware middleware{shared, {}, log.sink()};

    ToolOutput transform(std::string_view tool, ToolOutput output, const Json& args = Json::object()) {
        middleware.transform_tool_result(RunId{}, StepId{}, tool, args, output);
        return output;
    }
};

TEST(SourceRegistryMiddleware, CatalogueLinesAndInjection) {
    Sources s;
    ModelRequest untouched;
    untouched.system = SystemContent::text("Eres útil.");
    s.middleware.before_model_request(RunId{}, StepId{}, untouched);
    EXPECT_EQ(content_to_text(*untouched.system), "Eres útil.");

    {
        std::lock_guard lock(s.shared->mutex);
        auto& r = s.shared->registry;
        Citation file;
        file.citation_type = CitationType::File;
        file.ref_number = *r.claim(CitationType::File, 1);
        file.name = "informe.pdf";
        file.path = R"(C:\d\informe.pdf)";
        r.push(file);
        Citation mail;
        mail.citation_type = CitationType::Email;
        mail.ref_number = *r.claim(CitationType::Email, 2);
        mail.name = "Plan";
        mail.excerpt = "Hola";
        r.push(mail);
        Citation web;
        web.citation_type = CitationType::Web;
        web.ref_number = *r.claim(CitationType::Web, 3);
        web.name = "Sitio";
        r.push(web);
    }
    const std::string catalogue =
        "## Fuentes disponibles (citar usando [número]):\n"
        "[1] informe.pdf (C:\\d\\informe.pdf): \"\"\n"
        "[2] Email: Plan: \"Hola\"\n"
        "[3] Web: Sitio: \"\"\n";
    ModelRequest none;
    s.middleware.before_model_request(RunId{}, StepId{}, none);
    EXPECT_EQ(content_to_text(*none.system), catalogue);
    ModelRequest blocks;
    blocks.system = SystemContent::parts({"uno", "dos"});
    s.middleware.before_model_request(RunId{}, StepId{}, blocks);
    EXPECT_EQ(std::get<std::string>(blocks.system->value), "uno\n\ndos\n\n" + catalogue);

    auto lines = s.log.lines();
    ASSERT_EQ(lines.size(), 1u) << "only the first injection is logged";
    EXPECT_EQ(lines[0].message, "Injecting source catalog into system_prompt: 3 sources");
    EXPECT_EQ(lines[0].level, "DEBUG");
}

TEST(SourceRegistryMiddleware, NoticeFollowsTheToolsOwnParts) {
    Sources s;
    const std::string json = R"({"files":[{"file_id":1,"file_name":"a.txt","file_path":"/a.txt"},)"
                             R"({"file_id":2,"file_name":"b.txt","file_path":"/b.txt"}],"pipeline_metadata":{}})";
    auto output = s.transform("search_files", new_text_tool_result(json));
    ASSERT_EQ(output.content.size(), 2u);
    EXPECT_EQ(std::get<TextPart>(output.content[0]).text, json) << "the tool's JSON stays first and whole";
    EXPECT_EQ(std::get<TextPart>(output.content[1]).text, "Fuente [1]: a.txt\nFuente [2]: b.txt");

    // Nothing new: the parts stay exactly as they were.
    auto again = s.transform("search_files", new_text_tool_result(json));
    EXPECT_EQ(again, new_text_tool_result(json));
    auto plain = s.transform("read_file", new_text_tool_result("texto"));
    EXPECT_EQ(plain, new_text_tool_result("texto"));

    // A result made of an image only gains a first text part.
    ToolOutput image;
    image.content.push_back(ImagePart{Source{UrlSource{"https://img"}}});
    auto with_notice = s.transform("x", image);
    ASSERT_EQ(with_notice.content.size(), 1u);
    EXPECT_EQ(with_notice, image) << "no text, no JSON, no source";
}

TEST(SourceRegistryMiddleware, ShellResultsUseTheFileLookup) {
    auto shared = std::make_shared<lumora::chat::SharedSources>();
    lumora::chat::SourceRegistryMiddleware middleware(
        shared,
        [](std::string_view path) -> std::optional<lumora::chat::IndexedFileRef> {
            if (path == "a.txt") return lumora::chat::IndexedFileRef{5, "a.txt", "/x/a.txt"};
            return std::nullopt;
        },
        [](auto, auto, auto) {});
    ToolOutput output = new_text_tool_result("contenido");
    middleware.transform_tool_result(RunId{}, StepId{}, "shell_exec", Json{{"command", "cat a.txt"}}, output);
    ASSERT_EQ(output.content.size(), 2u);
    EXPECT_EQ(std::get<TextPart>(output.content[1]).text, "Fuente [1]: a.txt");
    ToolOutput other = new_text_tool_result("contenido");
    middleware.transform_tool_result(RunId{}, StepId{}, "read_file", Json{{"command", "cat a.txt"}}, other);
    EXPECT_EQ(other.content.size(), 1u);
    EXPECT_EQ(shared->snapshot().size(), 1u);
}

TEST(SourceRegistryMiddleware, ImageOnlyResultThatRegistersGetsTheNoticeFirst) {
    // A tool whose text part is empty and whose JSON comes from nowhere cannot register; use the lookup road.
    auto shared = std::make_shared<lumora::chat::SharedSources>();
    lumora::chat::SourceRegistryMiddleware middleware(
        shared, [](std::string_view) { return std::optional<lumora::chat::IndexedFileRef>({1, "f.png", "/f.png"}); },
        [](auto, auto, auto) {});
    ToolOutput image;
    image.content.push_back(ImagePart{Source{UrlSource{"https://img"}}});
    middleware.transform_tool_result(RunId{}, StepId{}, "shell_exec", Json{{"command", "cat f.png"}}, image);
    ASSERT_EQ(image.content.size(), 2u);
    EXPECT_EQ(std::get<TextPart>(image.content[0]).text, "Fuente [1]: f.png");
    EXPECT_TRUE(std::holds_alternative<ImagePart>(image.content[1]));
}

}  // namespace
}  // namespace tooling_test
