// The remote-HTML cleaner: formatting survives, anything that can run code, load a document or leave through a
// link other than the web and mail does not. The attack rows are the usual ways around pattern-based cleaners.
#include <gtest/gtest.h>

#include <string>

#include "html/html_sanitizer.h"

namespace {

using lumora::html::is_image_content_type;
using lumora::html::sanitize_html;

// Runs HTML fragments through sanitize_html and compares the entire output string, so the tests
// pin both what is dropped and how the surviving markup is written back. One table covers single
// inputs, each row giving a label, the input and the exact result. A second test feeds the cleaner
// its own output, and the last checks is_image_content_type, which takes a bare type and no
// markup. The tests share no state and can run in any order.
struct SanitizeCase {
    const char* name;
    std::string html;
    std::string cleaned;
};

TEST(HtmlSanitizer, KeepsFormattingAndDropsWhatCanRunOrLoad) {
    // Used on both sides of the image data URL row, so that row passes only if the URL comes
    // through byte for byte.
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    // Expected strings are in the form the cleaner writes, not the form it read: attribute values
    // get double quotes (colspan=2 becomes colspan="2"), a missing tbody is added and open tags
    // are closed. Two kinds of removal appear. Script, iframe, object, svg and button go together
    // with their content, while form and unknown tags lose only the tag, so "texto" and "nota"
    // stay. A refused URL removes the attribute but keeps its element, which is why `<a>x</a>` and
    // a bare `<img>` are results.
    const SanitizeCase cases[] = {
        {"empty", "", ""},
        {"plain formatting", "<p>Hola <b>mundo</b> <i>y</i> <u>más</u></p>",
         "<p>Hola <b>mundo</b> <i>y</i> <u>más</u></p>"},
        {"document wrapper and head", "<html><head><title>t</title><style>p{}</style></head><body><p>x</p></body></html>",
         "<p>x</p>"},
        {"table attributes", "<table border=\"1\"><tr><td colspan=2 onclick=\"x()\">a</td></tr></table>",
         "<table border=\"1\"><tbody><tr><td colspan=\"2\">a</td></tr></tbody></table>"},
        {"script with its text", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"event handlers", "<img src=\"https://x.test/a.png\" onerror=\"alert(1)\" alt=\"foto\">",
         "<img src=\"https://x.test/a.png\" alt=\"foto\">"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript link hidden by a tab and case", "<a href=\"  jAva\tscript:alert(1)\">x</a>", "<a>x</a>"},
        {"entity-encoded javascript link", "<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"web and mail links", "<a href=\"https://a.test/?q=1&amp;r=2\">w</a><a href=\"mailto:ana@a.test\">m</a>",
         "<a href=\"https://a.test/?q=1&amp;r=2\">w</a><a href=\"mailto:ana@a.test\">m</a>"},
        {"file and custom scheme links", "<a href=\"file:///etc/passwd\">f</a><a href=\"ms-settings:\">s</a>",
         "<a>f</a><a>s</a>"},
        {"plain http image is not loaded", "<img src=\"http://x.test/a.png\">", "<img>"},
        {"a part of the same message", "<img src=\"cid:logo@01\">", "<img src=\"cid:logo@01\">"},
        {"image data url", "<img src=\"" + png + "\">", "<img src=\"" + png + "\">"},
        {"html data url", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "<img>"},
        {"data url breaking out of its type", "<img src='data:image/png\" onload=\"x;base64,AAAA'>", "<img>"},
        {"data url with bytes outside base64", "<img src=\"data:image/png;base64,AA AA\">", "<img>"},
        {"frames and objects", "<iframe src=\"https://a.test\"></iframe><object data=\"x\">o</object><embed src=x>z",
         "z"},
        {"svg with onload", "<svg onload=\"alert(1)\"><circle r=\"1\"/></svg>t", "t"},
        {"form controls", "<form action=\"https://a.test\"><input value=\"v\"><button>b</button>texto</form>",
         "texto"},
        {"unknown tags keep their text", "<o:p>nota</o:p><custom-tag x=\"1\">c</custom-tag>", "notac"},
        {"comments", "a<!-- <script>x</script> -->b", "ab"},
        {"style declarations", "<p style=\"color: red; background: url(https://t.test/x); width:expression(1)\">x</p>",
         "<p style=\"color: red\">x</p>"},
        {"style hidden by an escape", "<span style=\"background:u\\72l(https://t.test)\">x</span>", "<span>x</span>"},
        {"text escaped", "<p>1 &lt; 2 &amp; &quot;tres&quot;</p>", "<p>1 &lt; 2 &amp; \"tres\"</p>"},
        {"quotes in attribute values", "<img alt='dijo \"hola\"' src=\"https://x.test/a\">",
         "<img alt=\"dijo &quot;hola&quot;\" src=\"https://x.test/a\">"},
        {"unclosed markup", "<p><b>negrita<p>otro", "<p><b>negrita</b></p><p><b>otro</b></p>"},
        {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=https://a.test\">x", "x"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.html), c.cleaned) << c.name;
}

TEST(HtmlSanitizer, CleaningItsOwnOutputChangesNothing) {
    // The input has unclosed li elements, an unquoted alt and a script, so the first pass has real
    // changes to make before the second is measured.
    const std::string once = sanitize_html(
        "<div style=\"margin-left:12px\"><p>Hola <a href=\"https://a.test\">enlace</a><img alt=x src=\"https://a/b\"></p>"
        "<ul><li>uno<li>dos</ul><script>x</script></div>");
    // Text that is cleaned twice must not drift. An ampersand escaped again on each pass, for
    // example, would break this kind of equality.
    EXPECT_EQ(sanitize_html(once), once);
}

TEST(HtmlSanitizer, ImageContentTypes) {
    // The whole string has to match: a parameter, a trailing quote, an inner space or an empty
    // subtype each turn it down. "IMAGE/PNG" is refused as well, so a caller has to pass the type
    // in lower case and without its "; charset" part.
    const std::pair<const char*, bool> cases[] = {
        {"image/png", true},          {"image/svg+xml", true},      {"image/vnd.microsoft.icon", true},
        {"image/x-emf", true},        {"image/", false},            {"image/png; charset=x", false},
        {"image/png\"", false},       {"text/html", false},         {"IMAGE/PNG", false},
        {"", false},                  {"image/pn g", false},        {"application/octet-stream", false},
    };
    for (const auto& [type, accepted] : cases) EXPECT_EQ(is_image_content_type(type), accepted) << type;
}

}  // namespace
