// The HTML-to-text converter on bodies shaped like the ones it meets: OneNote pages, Teams messages, mail bodies,
// broken markup and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/text/utf8.h"
#include "html/html_to_text.h"

namespace {

using lumora::html::html_to_text;

// Checks html_to_text by exact comparison: each table row pairs a body with the plain lines it
// must give. Separate tests cover input that is not valid UTF-8, very deep nesting and a body of
// many paragraphs, where the result must still be complete and in order. A change in spacing, list
// markers or cell separators shows up as a failing row.
struct Case {
    const char* name;
    std::string html;
    std::string text;
};

TEST(HtmlToText, RendersBodiesAsPlainLines) {
    // Rules the rows fix together: runs of ordinary white space shrink to one space ("Leer
    // textos" gives "Leer textos"), but a no-break space is kept as U+00A0. Blocks are separated
    // by one newline and never by a blank line, so two br in a row still give a single break.
    // Cells are joined with " | " even when each wraps its text in paragraphs, and an empty list
    // item leaves a lone "*" without a trailing space.
    const Case cases[] = {
        {"empty", "", ""},
        {"blank", " \n\t ", ""},
        {"onenote page",
         "<html lang=\"es-ES\"><head><title>Plan de clase</title><meta name=\"created\" "
         "content=\"2024-01-10T09:00:00.0000000\" /></head><body data-absolute-enabled=\"true\" "
         "style=\"font-family:Calibri;font-size:11pt\"><div id=\"div:{1}\" data-id=\"_default\" "
         "style=\"position:absolute;left:48px;top:115px;width:624px\"><p id=\"p:{2}\" style=\"margin-top:0pt\">Objetivos "
         "de la&nbsp;unidad</p><ul><li>Leer   textos</li><li>Escribir <b>resúmenes</b></li></ul><p>Notas &amp; "
         "tareas</p></div></body></html>",
         "Objetivos de la\u00a0unidad\n* Leer textos\n* Escribir resúmenes\nNotas & tareas"},
        {"ordered list and nested blocks", "<ol><li>uno</li><li><div><p>dos</p></div></li></ol>",
         "1. uno\n2. dos"},
        {"list item of two paragraphs", "<ul><li><p>uno</p><p>dos</p></li></ul>", "* uno\ndos"},
        {"empty list item", "<ul><li></li><li>b</li></ul>", "*\n* b"},
        {"nested lists", "<ul><li>a<ul><li>b</li></ul></li><li><ol><li>c</li></ol></li></ul>", "* a\n* b\n*\n1. c"},
        {"table rows and cells",
         "<table><tr><th>Alumno</th><th>Nota</th></tr><tr><td>Ana</td><td>9</td></tr></table>",
         "Alumno | Nota\nAna | 9"},
        {"indented markup", "<ul>\n  <li>\n    <p>uno</p>\n  </li>\n</ul>\n<table>\n  <tr>\n    <td>\n      <p>a</p>\n    "
         "</td>\n    <td>\n      <p>b</p>\n    </td>\n  </tr>\n</table>",
         "* uno\na | b"},
        {"space after a marker", "<ul><li>\n uno</li></ul><table><tr><td>a</td><td> b</td></tr></table>", "* uno\na | b"},
        {"mail table with paragraphs in its cells",
         "<table class=MsoNormalTable><tr><td><p class=MsoNormal>Alumno<o:p></o:p></p></td><td><p "
         "class=MsoNormal>Nota<o:p></o:p></p></td></tr><tr><td><p class=MsoNormal>Ana</p></td><td><div><p "
         "class=MsoNormal>9</p></div></td></tr></table>",
         "Alumno | Nota\nAna | 9"},
        {"line breaks", "primera<br>segunda<br/><br/>tercera", "primera\nsegunda\ntercera"},
        {"script and style dropped",
         "<style>p{color:red}</style><p>visible</p><script>alert('x')</script><noscript>nada</noscript>", "visible"},
        {"teams mention and emoji",
         "<div><div><at id=\"0\">Ana García</at>&nbsp;¿revisas el informe? <emoji id=\"smile\" "
         "alt=\"🙂\" title=\"Sonrisa\"></emoji></div></div>",
         "Ana García\u00a0¿revisas el informe?"},
        {"escaped markup stays text", "<p>&lt;at&gt;Ana&lt;/at&gt; hola</p>", "<at>Ana</at> hola"},
        {"broken markup", "<p>abierto <b>negrita <i>cursiva</p><div>otro</span> bloque", "abierto negrita cursiva\notro bloque"},
        {"image alt text", "<p>Mira <img src=\"x.png\" alt=\"diagrama\">aquí</p>", "Mira diagrama aquí"},
        {"pre keeps its lines", "<pre>  linea 1\n    linea 2</pre>", "linea 1\nlinea 2"},
        {"entities", "<p>&euro; 5 &lt; 6 &quot;ok&quot; &#233;</p>", "€ 5 < 6 \"ok\" é"},
        {"comments", "<p>a<!-- oculto -->b</p>", "ab"},
    };
    for (const auto& c : cases) {
        // The row name is printed because several rows share the same expected text, such as the
        // two Alumno tables.
        EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
    }
}

TEST(HtmlToText, InvalidUtf8BecomesReplacementCharacters) {
    // 0xE9 opens a three-byte UTF-8 sequence but a space follows it, and 0xFF and 0xFE never occur
    // in UTF-8. Each of the three bad bytes becomes one U+FFFD, and the text around them is
    // untouched.
    const std::string html = "<p>caf\xe9 ok</p><p>\xff\xfe</p>";
    const std::string text = html_to_text(html);
    EXPECT_TRUE(core::is_valid_utf8(text));
    EXPECT_EQ(text, "caf\uFFFD ok\n\uFFFD\uFFFD");
}

TEST(HtmlToText, DeepNestingAndLargeBodiesAreConverted) {
    // Nesting this deep would take gumbo minutes; the text still comes through.
    for (std::string_view open : {"<div>", "<span>", "<b class=\"x\">"}) {
        // The paragraph is closed before the nesting starts, so a line break is expected before
        // "fondo" even when the repeated tag is an inline one such as span.
        std::string deep = "<p>inicio</p>";
        // None of the 100000 tags is closed, so the converter also has to cope with reaching the
        // end of input at full depth.
        for (int i = 0; i < 100000; ++i) {
            deep += open;
        }
        // Sits at the deepest point, so finding it in the result shows that the text was not cut
        // off at some depth limit.
        deep += "fondo";
        EXPECT_EQ(html_to_text(deep), "inicio\nfondo") << open;
    }

    std::string large;
    for (int i = 0; i < 20000; ++i) {
        large += "<p>párrafo " + std::to_string(i) + "</p>";
    }
    const std::string text = html_to_text(large);
    // substr counts bytes, and "á" takes two: "párrafo 0" is 10 bytes, so two lines with their
    // newlines make 22 and the next "p" is the 23rd.
    EXPECT_EQ(text.substr(0, 23), "párrafo 0\npárrafo 1\np");
    // 20000 paragraphs need 19999 separators, which also proves that no newline follows the last
    // one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19999);
}

}  // namespace
