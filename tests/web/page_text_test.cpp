/*
 * Feeds fixed strings to the page-reading functions and compares what comes back, with no network
 * and no state shared between tests. Four tests are tables of inputs and expected results, looped
 * over with the input printed on a mismatch. The others build longer text or whole pages and check
 * the limits, the choice of content and the results that are skipped.
 */
#include <gtest/gtest.h>

#include "web/page_text.h"
#include "web/web_search.h"

namespace {

using namespace lumora::web;

// An empty expected string means the link yields no URL. The uddg value ends at the next & and its
// escapes are decoded. A broken escape, such as %zz or a final %2, stays as written, and + isn't
// turned into a space.
TEST(ResultUrl, DecodesTheRedirectTargetOrKeepsAbsoluteLinks) {
    const std::pair<const char*, const char*> cases[] = {
        {"//duckduckgo.com/l/?uddg=%2Fa%20b%3Fc&rut=x", "/a b?c"},
        {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fp", "https://example.com/p"},
        {"/l/?uddg=a%zz", "a%zz"},
        {"/l/?uddg=a+b%2", "a+b%2"},
        {"/l/?uddg=%FF%FE", ""},  // not UTF-8 once decoded
        {"https://example.com/x", "https://example.com/x"},
        {"http://example.com/", "http://example.com/"},
        {"/relative/link", ""},
        {"", ""},
    };
    for (auto [link, url] : cases) EXPECT_EQ(extract_result_url(link), url) << link;
}

// A cut runs from an opening tag to the first closing tag of that name, without counting nesting,
// so in the nested nav row "out" and the second closing tag remain. The opening name is matched as
// a prefix: nav-bar is cut as a nav.
TEST(NoiseRemoval, CutsElementsCaseBlindlyAndLeavesUnclosedOnes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a<SCRIPT>x()</Script>b", "ab"},
        {"a<script>never closed<p>b</p>", "a<script>never closed<p>b</p>"},
        {"a<script>x</script>b<style>p{}</style>c", "abc"},
        {"<nav><nav>in</nav>out</nav>rest", "out</nav>rest"},
        {"<nav-bar>x</nav>y", "y"},
        {"<header>h</header><main>m</main><footer>f</footer>", "<main>m</main>"},
        // Cutting the inner pair joins a new opening tag, which is cut in turn.
        {"<<script>x</script>script>y</script>z", "z"},
        {"no noise at all", "no noise at all"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(remove_noise(in), out) << in;
}

TEST(Truncation, CutsAtTheLastLineFeedWithinTheLimit) {
    const std::string exact(kContentLimitBytes, 'a');
    EXPECT_EQ(truncate_content(exact), exact);

    // 40,000 + 1 + 10,000 bytes is one over the limit. The last line feed within it sits at offset
    // 40,000, so all the b's go, not just the one byte in excess.
    std::string with_lines = std::string(40'000, 'a') + "\n" + std::string(10'000, 'b');
    ASSERT_EQ(with_lines.size(), 50'001u);
    const std::string cut = truncate_content(with_lines);
    EXPECT_EQ(cut, std::string(40'000, 'a') + "\n\n[Content truncated at 50000 characters]");
    EXPECT_EQ(word_count(cut), 6u);  // one word of text and the marker's five

    // No line feed: the cut falls on the character boundary at or below the limit.
    std::string accents = std::string(49'999, 'x') + "é" + "tail";
    // In UTF-8 é takes two bytes, here at offsets 49,999 and 50,000. A cut at 50,000 would leave
    // half of it, so the cut moves back to 49,999 and the whole letter goes.
    const std::string cut2 = truncate_content(accents);
    EXPECT_EQ(cut2, std::string(49'999, 'x') + "\n\n[Content truncated at 50000 characters]");
}

// A line holding just spaces, tabs or a carriage return counts as blank. A run of blank lines
// shrinks to one, and blank lines at either end of the text go altogether.
TEST(LineTidying, CollapsesBlankRunsAndTrimsLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\n\n\n\nb", "a\n\nb"},
        {"  a  \r\n   \n \t \nb", "a\n\nb"},
        {"\n\na", "a"},
        {"a\n\n", "a"},
        {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(collapse_blank_lines(in), out) << in;
}

TEST(LineWrapping, BreaksLongLinesAtSpacesWithinTheWidth) {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "palabra ";
    const std::string wrapped = wrap_lines(line, kWrapColumns);
    std::size_t start = 0;
    while (start < wrapped.size()) {
        auto end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        EXPECT_LE(end - start, kWrapColumns);
        start = end + 1;
    }
    EXPECT_EQ(word_count(wrapped), 60u);
    // A word wider than the limit isn't split: it keeps a line to itself and the space after it
    // becomes the break.
    const std::string long_word(300, 'z');
    EXPECT_EQ(wrap_lines(long_word + " x", kWrapColumns), long_word + "\nx");
}

TEST(PageText, PrefersTheArticleAndFallsBackToTheBody) {
    const auto page = html_page_text(
        "<html><head><title>  Noticia  </title></head><body><nav>Inicio | Menú</nav><header>Cabecera</header>"
        "<article><h1>Titular</h1><p>Texto de la noticia.</p></article><footer>Pie</footer></body></html>");
    EXPECT_EQ(page.title, "Noticia");
    EXPECT_NE(page.text.find("Titular"), std::string::npos);
    EXPECT_NE(page.text.find("Texto de la noticia."), std::string::npos);
    for (auto noise : {"Menú", "Cabecera", "Pie"}) EXPECT_EQ(page.text.find(noise), std::string::npos) << noise;

    // A title of white space alone counts as none. With no article or main element the body is
    // read, each paragraph on its own line.
    const auto body = html_page_text("<title> \n </title><div><p>Uno</p><p>Dos</p></div><script>var x;</script>");
    EXPECT_FALSE(body.title.has_value());
    EXPECT_EQ(body.text, "Uno\nDos");

    // "</title" inside a script before the real title: the title is still the first <title> of the page.
    const auto scripted = html_page_text("<head><script>var t = '</title>';</script><title>Real</title></head><p>x</p>");
    EXPECT_EQ(scripted.title, "Real");

    const auto role = html_page_text("<body><div>fuera</div><div role=\"main\">dentro</div></body>");
    EXPECT_EQ(role.text, "dentro");
}

TEST(DuckDuckGoPage, ReadsResultsSkippingIncompleteOnes) {
    const std::string page = R"(<html><body>
      <div class="result results_links"><h2><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F&amp;rut=1"> Primero &amp; más </a></h2>
        <a class="result__snippet">  Resumen uno </a></div>
      <div class="result"><a class="result__a" href="https://b.example/">   </a></div>
      <div class="result"><a class="result__a" href="/relativo">Sin URL</a></div>
      <div class="result"><span>sin enlace</span></div>
      <div class="result"><a class="result__a" href="https://c.example/">Tercero</a></div>
      <div class="result"><a class="result__a" href="https://d.example/">Cuarto</a></div>
    </body></html>)";
    // Six blocks, three kept: the second has a blank title, the third a relative link and the
    // fourth no link.
    const auto all = parse_duckduckgo_page(page, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].title, "Primero & más");
    EXPECT_EQ(all[0].url, "https://a.example/");
    EXPECT_EQ(all[0].snippet, "Resumen uno");
    EXPECT_EQ(all[0].engine, "DuckDuckGo");
    EXPECT_EQ(all[1].snippet, "");
    // The limit counts kept results, not blocks: with 2, the first and fifth blocks are returned.
    EXPECT_EQ(parse_duckduckgo_page(page, 2).size(), 2u);
    EXPECT_TRUE(parse_duckduckgo_page(page, 0).empty());
}

// A missing or null web member reads as zero results, but a web object without a results list, or
// an entry without its url, makes the whole answer fail.
TEST(BraveAnswer, ReadsWebResultsAndRefusesBrokenOnes) {
    struct Case {
        const char* body;
        std::size_t results;  // when it reads
        bool reads;
    };
    const Case cases[] = {
        {R"({"web":{"results":[{"title":"T","url":"https://t/","description":"D","age":"x"},{"title":"U","url":"https://u/"}]}})", 2, true},
        {R"({"query":{}})", 0, true},
        {R"({"web":null})", 0, true},
        {R"({"web":{"results":[{"title":"T"}]}})", 0, false},
        {R"({"web":{}})", 0, false},
        {R"(not json)", 0, false},
    };
    for (const auto& c : cases) {
        auto outcome = parse_brave_response(c.body, 10);
        ASSERT_EQ(std::holds_alternative<std::vector<WebSearchResult>>(outcome), c.reads) << c.body;
        if (c.reads) EXPECT_EQ(std::get<0>(outcome).size(), c.results) << c.body;
    }
    auto two = std::get<0>(parse_brave_response(cases[0].body, 10));
    EXPECT_EQ(two[0].snippet, "D");
    EXPECT_EQ(two[1].snippet, "");
    EXPECT_EQ(two[0].engine, "Brave");
    EXPECT_EQ(std::get<0>(parse_brave_response(cases[0].body, 1)).size(), 1u);
}

}  // namespace
