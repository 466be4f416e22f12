// The page view's HTML: the display rules, the body cut, the OneNote resource addresses of the Graph origin, the
// inlined images (only image content types reach a data URL) and the sanitiser at the end.
#include <map>
#include <string>

#include "onenote/page_display.h"
#include "onenote_fixture.h"

namespace onenote_test {
namespace {

using lumora::onenote::clean_html_for_display;

// Each row shows one rule or one limit of it. Scripts and styles go together with their content,
// in either case and across lines. Runs of blank lines, even with spaces or tabs in them, shrink
// to one. When a body is found, only its inside is kept, trimmed at both ends, so a title in the
// head disappears with the rest.
TEST(PageDisplay, DisplayRulesRemoveWhatTheViewCannotUse) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<p>a</p><script>x()</script><SCRIPT src=1>\ny</SCRIPT><p>b</p>", "<p>a</p><p>b</p>"},
        {"<style>p{}</style><meta charset=utf-8><link rel=x><title>T</title>ok", "ok"},
        {R"(<p style="position: absolute; left: 36px; top: 120px">x</p>)", R"(<p style="position:relative">x</p>)"},
        {R"(<p style="margin-left: 12px; left: 2em">x</p>)", R"(<p style="margin-; left: 2em">x</p>)"},
        {R"(<p data-id="7" data-x='y' class="c">x</p>)", R"(<p data-x='y' class="c">x</p>)"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"a\n \n\t\n\nb", "a\n\nb"},
        {"<html><head><title>t</title></head><body lang=es>\n  <p>dentro</p>\n</body></html>", "<p>dentro</p>"},
        // Without </body> the whole text is cleaned; a capital BODY is not the body.
        {"<head><meta x></head><body><p>x</p>", "<head></head><body><p>x</p>"},
        {"<BODY><p>x</p></BODY>", "<BODY><p>x</p></BODY>"},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_html_for_display(c.html), c.expected) << c.html;
    }
}

// An address counts only if it begins with the given origin and ends in /$value: r3 has another
// host and r4 another ending. r5 shows that the dots of the origin are matched literally, not as
// wildcards. Quotes and brackets inside the path are accepted, as in r2.
TEST(PageDisplay, ResourceAddressesAreThoseOfTheGraphOriginEndingInValue) {
    const std::string origin = "https://graph.microsoft.com";
    const std::string html =
        R"(<img src="https://graph.microsoft.com/v1.0/me/onenote/resources/r1/$value">)"
        R"(<img src="https://graph.microsoft.com/beta/users('u@x.com')/onenote/resources/r2/$value">)"
        R"(<img src="https://evil.example/v1.0/me/onenote/resources/r3/$value">)"
        R"(<img src="https://graph.microsoft.com/v1.0/me/onenote/resources/r4/content">)"
        R"(<img src="https://graphXmicrosoft.com/v1.0/me/onenote/resources/r5/$value">)"
        R"(<img src="https://graph.microsoft.com/v1.0/me/onenote/resources/r1/$value">)";
    // Addresses come in the order of the text and repeats are kept, so r1 is listed twice.
    EXPECT_EQ(lumora::onenote::find_resource_urls(html, origin),
              (std::vector<std::string>{"https://graph.microsoft.com/v1.0/me/onenote/resources/r1/$value",
                                        "https://graph.microsoft.com/beta/users('u@x.com')/onenote/resources/r2/$value",
                                        "https://graph.microsoft.com/v1.0/me/onenote/resources/r1/$value"}));
    // Scheme, host and port stay and the path goes, so a loopback base address yields a usable
    // origin as well.
    EXPECT_EQ(lumora::onenote::origin_of("http://127.0.0.1:8123/v1.0"), "http://127.0.0.1:8123");
}

TEST(PageDisplay, ImagesAreInlinedWithSafeContentTypesAndFailuresKeepTheirAddress) {
    const std::string origin = "https://graph.microsoft.com";
    const std::string a = origin + "/v1.0/me/onenote/resources/a/$value";
    const std::string b = origin + "/v1.0/me/onenote/resources/b/$value";
    const std::string c = origin + "/v1.0/me/onenote/resources/c/$value";
    // Three outcomes: a has a plain image type, b has no answer and fails, and c carries a type
    // with a quote and an attribute in it.
    const std::map<std::string, lumora::graph::GraphBytes> answers = {
        {a, {"PNG", "image/png"}},
        {c, {"GIF", R"(image/gif" onerror="alert(1))"}},
    };
    int downloads = 0;
    // Works in two stages: the outer call gives a downloader or says why there is none, and the
    // downloader then answers for one address at a time.
    const lumora::onenote::DownloaderSource source = [&]() -> std::expected<lumora::onenote::ResourceDownload, std::string> {
        return [&](std::string_view url) -> core::Result<lumora::graph::GraphBytes> {
            ++downloads;
            auto it = answers.find(std::string(url));
            // A failed download affects its own image only: b keeps its address while the images
            // after it are still replaced.
            if (it == answers.end()) return core::fail("Failed to download hosted content: 404 Not Found - x");
            return it->second;
        };
    };
    const std::string html = "<img src=\"" + a + "\"><img src=\"" + b + "\"><img src=\"" + c + "\"><img src=\"" + a + "\">";
    const std::string out = lumora::onenote::inline_page_images(html, origin, source);
    // The type of c is not a bare image type, so its data URL says image/png and nothing of the
    // header reaches the attribute. The payload is plain base64: the three bytes "PNG" become
    // "UE5H", without padding.
    EXPECT_EQ(out, R"(<img src="data:image/png;base64,UE5H"><img src=")" + b +
                       R"("><img src="data:image/png;base64,R0lG"><img src="data:image/png;base64,UE5H">)");
    EXPECT_EQ(downloads, 4);  // once per occurrence

    // Without a session nothing is downloaded and the addresses stay.
    const lumora::onenote::DownloaderSource signed_out = [] {
        return std::expected<lumora::onenote::ResourceDownload, std::string>(std::unexpected("User not authenticated."));
    };
    // With no downloader the HTML comes back unchanged, so the page can still be shown.
    EXPECT_EQ(lumora::onenote::inline_page_images(html, origin, signed_out), html);
}

TEST(PageDisplay, ThePageViewNeverReceivesScriptableMarkup) {
    // The markup below holds no resource address, so nothing has to be downloaded and a source
    // that only fails is enough.
    const lumora::onenote::DownloaderSource unused = [] {
        return std::expected<lumora::onenote::ResourceDownload, std::string>(std::unexpected("unused"));
    };
    // The raw strings need the x delimiter because the markup contains a closing bracket followed
    // by a quote, as in steal()", which would end a plain raw string early.
    const std::string shown = lumora::onenote::render_page_html(
        R"x(<body><p onclick="steal()">hola</p><img src="x" onerror="alert(1)"><iframe src="file:///etc/passwd"></iframe>)x"
        R"x(<a href="javascript:alert(1)">l</a><svg onload="x()"></svg></body>)x",
        "https://graph.microsoft.com", unused);
    // Checked first so that an empty result cannot pass the absence checks below.
    EXPECT_NE(shown.find("hola"), std::string::npos) << shown;
    // Searches the whole output for bare substrings, so these words may not survive even as
    // harmless text.
    for (const char* bad : {"onclick", "onerror", "iframe", "javascript:", "onload", "file:"}) {
        EXPECT_EQ(shown.find(bad), std::string::npos) << bad << " in " << shown;
    }
    // When cleaning leaves nothing, the result is the empty string, with no leftover body tags.
    EXPECT_EQ(lumora::onenote::render_page_html("<body><script>only()</script></body>", "https://graph.microsoft.com",
                                                unused),
              "");
}

}  // namespace
}  // namespace onenote_test
