#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "extract/markdown_tables.h"
#include "html/html_to_markdown.h"

namespace lumora::extract {
namespace {

std::string render(const char* json_text) {
    std::string out;
    render_structured_value(nlohmann::json::parse(json_text), out);
    return out;
}

TEST(StructuredValue, RendersPathsArraysAndTheNestedShareRule) {
    struct Case {
        const char* json;
        const char* markdown;
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"c":true}})", "a: 1\nb.c: true\n"},
        {"[1,2]", "[0]: 1\n[1]: 2\n"},
        {R"([{"a":1,"b":{"c":2}}])", "[0].a: 1\n[0].b.c: 2\n\n"},
        {R"([{"a":1,"b":2}])", "| a | b |\n| --- | --- |\n| 1 | 2 |\n"},
        {R"({"s":"two\nlines","n":null,"e":[],"o":{}})", "n: null\ns: two\nlines\n"},
        {R"("text")", "\"text\"\n"},
        {R"({"r":[{"a":1},{"a":2},{"a":3},{"a":4},{"a":5},6]})",
         "\n### r\n\n| a |\n| --- |\n| 1 |\n| 2 |\n| 3 |\n| 4 |\n| 5 |\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.json), c.markdown) << c.json;
}

TEST(StructuredValue, RecordTablesRepeatTheHeaderAndStopAtFiveHundred) {
    auto records = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) records.push_back({{"i", i}});
    std::string out;
    render_object_table(records, out);
    std::size_t headers = 0;
    for (auto at = out.find("| i |\n"); at != std::string::npos; at = out.find("| i |\n", at + 1)) ++headers;
    EXPECT_EQ(headers, 25u);  // the first and 24 repetitions
    EXPECT_NE(out.find("| 499 |\n\n*... 500 filas adicionales omitidas ...*\n"), std::string::npos);
    EXPECT_EQ(out.find("| 500 |"), std::string::npos);
}

TEST(StructuredValue, LongCellsAreCutOnACharacterBoundary) {
    auto records = nlohmann::json::array({{{"t", std::string(96, 'a') + "ñ" + std::string(52, 'b')}}});
    std::string out;
    render_object_table(records, out);
    EXPECT_NE(out.find("| " + std::string(96, 'a') + "... |"), std::string::npos);
}

TEST(DocxTable, WidestRowSetsTheColumns) {
    EXPECT_EQ(render_docx_table({{"A", "B", "C"}, {"x"}}), "| A | B | C |\n| --- | --- | --- |\n| x |  |  |\n");
    EXPECT_EQ(render_docx_table({{"only"}}), "| only |\n");
    EXPECT_EQ(render_docx_table({}), "");
}

TEST(HtmlMarkdown, ConvertsTheElementsOfTheBody) {
    struct Case {
        const char* html;
        const char* body;
    };
    const Case cases[] = {
        {"<p>plain <b>bold</b></p><div><b>x</b></div>", "plain bold\n\n**x**"},
        {"<div><strong></strong></div><p></p>", "****"},
        {"<ol><li>a</li><script>x</script><li>b</li></ol>", "1. a\n3. b"},
        {"<table><tbody><tr><td>x</td><td>y</td></tr><tr><td>1</td><td>2</td></tr></tbody></table>",
         "\n| x | y |\n| 1 | 2 |"},
        {"<p>see <script>var secret=1;</script>this</p>", "see this"},
        {"<pre>line 1\n  line 2</pre>", "```\nline 1\nline 2\n```"},
        {"<h2>T</h2><a href=\"#top\">up</a> <a href=\"https://e.org\">site</a>", "## T\n\nup[site](https://e.org)"},
        {"<img alt=\"logo\" src=\"x.png\"><hr><blockquote>q</blockquote>", "![logo]\n---\n\n> q"},
    };
    for (const auto& c : cases) EXPECT_EQ(html::html_to_markdown(c.html).body, c.body) << c.html;
}

TEST(HtmlMarkdown, CollectsTitleMetaAndDistinctLinks) {
    auto page = html::html_to_markdown(
        "<html><head><title> Mi\npágina </title><meta name=\"description\" content=\" d \"></head><body>"
        "<a href=\"/a\"></a><a href=\"/a\">later</a><a href=\"/b\">B</a><a href=\"javascript:x()\">j</a></body></html>");
    EXPECT_EQ(page.title, "Mi\npágina");
    EXPECT_EQ(page.description, "d");
    EXPECT_FALSE(page.keywords);
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].href, "/b");
}

}  // namespace
}  // namespace lumora::extract
