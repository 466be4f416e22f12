#include <gtest/gtest.h>

#include "config/extraction_methods.h"
#include "extract/csv.h"
#include "extract/extract_text.h"
#include "extract/extractors.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

std::string body_of(const ExtractedDocument& document) {
    auto at = document.content.find("---\n\n");
    return at == std::string::npos ? document.content : document.content.substr(at + 5);
}

TEST(PlainText, ReadsTheEncodingsWindowsToolsWrite) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"utf8.txt", "año", "año"},
        {"bom.txt", "\xEF\xBB\xBF" "año", "año"},
        {"utf16le.txt", std::string("\xFF\xFE" "a\0\xF1\0o\0", 8), "año"},
        {"utf16be.txt", std::string("\xFE\xFF\0a\0\xF1\0o", 8), "año"},
        {"cp1252.txt", "Se\xF1or \x93hola\x94 \x80", "Señor “hola” €"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->content, c.text) << c.name;
    }
}

TEST(PlainText, TruncatedOnlyWhenTokensWereCut) {
    TempDir dir;
    write_file(dir / "six.txt", "tiktoken is great!");  // 6 tokens
    EXPECT_FALSE(extract_text(dir / "six.txt", 6)->metadata.truncated);
    EXPECT_EQ(extract_text(dir / "six.txt", 6)->content, "tiktoken is great!");
    auto cut = *extract_text(dir / "six.txt", 5);
    EXPECT_TRUE(cut.metadata.truncated);
    EXPECT_EQ(cut.content, "tiktoken is great");
    write_file(dir / "crlf.md", "# T\r\n\r\nbody\r\n");
    auto whole = *extract_text(dir / "crlf.md", 0);
    EXPECT_EQ(whole.content, "# T\r\n\r\nbody\r\n");
    EXPECT_FALSE(whole.metadata.truncated);
    write_file(dir / "empty.txt", "");
    auto empty = *extract_text(dir / "empty.txt", 10);
    EXPECT_EQ(empty.content, "");
    ASSERT_EQ(empty.pages.size(), 1u);
    EXPECT_EQ(empty.pages[0].length, 0u);
    EXPECT_EQ(empty.token_count, 0u);
}

TEST(Structured, JsonRendersKeyPathsAndRecordTables) {
    TempDir dir;
    write_file(dir / "a.json", R"({"b":{"c":true},"a":1,"items":[{"x":1,"y":"p|q"},{"x":2,"z":null}]})");
    auto document = *extract_text(dir / "a.json", 0);
    EXPECT_EQ(document.method, extraction_method::json);
    EXPECT_NE(document.content.find("# a.json\n\n**Tipo:** JSON\n\n---\n\n"), std::string::npos);
    EXPECT_EQ(body_of(document),
              "a: 1\nb.c: true\n\n### items\n\n| x | y | z |\n| --- | --- | --- |\n| 1 | p\\|q |  |\n| 2 |  |  |\n");
}

TEST(Structured, UnparsableOrHostileFilesBecomePlainText) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* document_type;
    };
    std::string deep_json = std::string(5000, '[') + std::string(5000, ']');
    std::string yaml_bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'k'; ++level)
        yaml_bomb += fmt::format("{}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", level, level,
                                 char(level - 1), char(level - 1), char(level - 1), char(level - 1), char(level - 1),
                                 char(level - 1), char(level - 1), char(level - 1), char(level - 1), char(level - 1));
    const Case cases[] = {
        {"bad.json", "{\"a\": 1,}", "JSON File"},
        {"trailing.json", "{} x", "JSON File"},
        {"deep.json", deep_json, "JSON File"},
        {"deep.yaml", std::string(100000, '['), "YAML File"},
        {"deep-map.yaml", [] {
             std::string text;
             for (int i = 0; i < 600; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
             return text;
         }(), "YAML File"},
        {"two.yaml", "a: 1\n---\nb: 2\n", "YAML File"},
        {"empty.yml", "", "YAML File"},
        {"bomb.yaml", yaml_bomb, "YAML File"},
        {"mismatch.xml", "<a><b>hi</c></a>", "XML File"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.content);
        auto document = extract_text(dir / c.name, 0);
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->method, extraction_method::plain_text) << c.name;
        EXPECT_EQ(document->metadata.document_type, c.document_type) << c.name;
        EXPECT_EQ(document->content, c.content) << c.name;
    }
}

TEST(Structured, YamlTypesPlainScalars) {
    TempDir dir;
    write_file(dir / "c.yaml", "n: 3\nf: 2.5\nb: yes\nt: true\nq: \"3\"\nz: ~\nlist: [1, two]\n");
    auto document = *extract_text(dir / "c.yaml", 0);
    EXPECT_EQ(document.method, extraction_method::yaml);
    EXPECT_EQ(body_of(document), "b: yes\nf: 2.5\nlist[0]: 1\nlist[1]: two\nn: 3\nq: 3\nt: true\nz: null\n");
}

TEST(Structured, XmlFlattensTextAndEmptyElementAttributes) {
    TempDir dir;
    write_file(dir / "d.xml",
               "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]><x:a xmlns:x=\"u\" skip=\"1\">"
               "<x:b>hi &amp; bye</x:b>\n  <c x=\"1\" ns:y=\"a&amp;b\"/><![CDATA[ raw <text> ]]><d/></x:a>");
    auto document = *extract_text(dir / "d.xml", 0);
    EXPECT_EQ(document.method, extraction_method::xml);
    EXPECT_EQ(body_of(document), "a > b: hi & bye\na > c.x: 1\na > c.y: a&amp;b\na: raw <text>\n");

    // Entity definitions are never expanded, however many times they refer to each other.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        const std::string previous = i == 1 ? "lol" : fmt::format("lol{}", i - 1);
        std::string references;
        for (int k = 0; k < 10; ++k) references += "&" + previous + ";";
        laughs += fmt::format("<!ENTITY lol{} \"{}\">", i, references);
    }
    laughs += "]><lolz>&lol9;</lolz>";
    write_file(dir / "laughs.xml", laughs);
    auto bomb = extract_text(dir / "laughs.xml", 0);
    ASSERT_TRUE(bomb);
    EXPECT_LT(bomb->content.size(), 10'000u);
}

TEST(Csv, FollowsRfc4180Quoting) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d"}},
        {"\"x\"\"y\"\"z\"", {"x\"y\"z"}},
        {"ab\"c,d\"e", {"abc,de"}},
        {" a , b ", {"a", "b"}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
    auto records = parse_csv_records("h1,h2\r\n\"line one\r\nline two\",x\r\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (CsvRecord{"line one\nline two", "x"}));
}

TEST(Csv, WritesBlocksOfTwentyRowsAndCapsAtFiveHundred) {
    TempDir dir;
    std::string forty_five = "n,v\n";
    for (int i = 1; i <= 44; ++i) forty_five += fmt::format("{},\"q{}\nr\"\n", i, i);
    write_file(dir / "45.csv", forty_five);
    auto document = *extract_text(dir / "45.csv", 0);
    EXPECT_NE(document.content.find("**Tipo:** CSV | **Filas:** 44\n"), std::string::npos);
    EXPECT_NE(document.content.find("| 20 | q20 r |\n\n| n | v |\n| --- | --- |\n| 21 | q21 r |\n"), std::string::npos);
    EXPECT_NE(document.content.find("| 44 | q44 r |\n"), std::string::npos);

    std::string six_hundred = "n\n";
    for (int i = 1; i <= 599; ++i) six_hundred += std::to_string(i) + "\n";
    write_file(dir / "600.csv", six_hundred);
    auto capped = *extract_text(dir / "600.csv", 0);
    EXPECT_NE(capped.content.find("| 500 |\n\n*... 99 filas adicionales omitidas ...*\n"), std::string::npos);
    EXPECT_EQ(capped.content.find("| 501 |"), std::string::npos);

    write_file(dir / "wide.csv", "a,b\n1\n1,2,3\n");
    auto wide = *extract_text(dir / "wide.csv", 0);
    EXPECT_NE(wide.content.find("| 1 |  |\n| 1 | 2 |\n"), std::string::npos);

    write_file(dir / "empty.csv", "");
    EXPECT_EQ(extract_text(dir / "empty.csv", 0)->method, extraction_method::csv_empty);
    write_file(dir / "blank.csv", "\n");
    auto blank = *extract_text(dir / "blank.csv", 0);
    EXPECT_NE(blank.content.find("**Filas:** 0\n\n---\n\n|  |\n| --- |\n"), std::string::npos);
}

}  // namespace
}  // namespace lumora::extract
