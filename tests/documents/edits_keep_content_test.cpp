// Edits of Office files keep what they do not touch. Text replaced across runs in Word and PowerPoint files: only
// the runs that hold the text change, and a match that crosses something that is not text is refused with the file
// left as it was. A workbook edit keeps the mixed formats of other cells, or is refused when it cannot. The Word fixture was made by
// LibreOffice from fixtures/mixed_paragraph.fodt: one paragraph with bold and italic runs, a footnote, a comment
// over a range and an inline picture; a second one with a hyperlink. The marks fixture, made by LibreOffice from
// fixtures/marks_paragraph.fodt too, has a tracked deletion, a bookmark, a comment's range, a tracked insertion and
// a hyperlink, one paragraph each.
#include "documents_fixture.h"

namespace documents_test {
namespace {

using namespace lumora::tools;

// A match that crosses something it must not, and the mark it crosses, as the refusal names it.
struct RefusedMatch {
    const char* find;
    const char* crossed;
};

class ReplaceText : public DocumentsFixture {
protected:
    // Each of `refused`, after the operations `first` (which alone would succeed), is refused in the tool's own
    // words naming what it crosses, and the file stays as it was: the call applies all of them or none.
    void expect_each_refused(const std::string& file, const std::vector<RefusedMatch>& refused,
                             const std::vector<DocxEditOperation>& first = {}) {
        const std::string before = bytes_of(file);
        for (const RefusedMatch& c : refused) {
            SCOPED_TRACE(c.find);
            std::vector<DocxEditOperation> operations = first;
            operations.push_back(word_replace(c.find, "X"));
            auto answer = parsed(server->docx_edit({file, operations}, token));
            ASSERT_EQ(answer["error"], true) << answer.dump();
            const auto message = answer["message"].get<std::string>();
            EXPECT_TRUE(message.starts_with("No se reemplazó nada y el documento no cambió")) << message;
            EXPECT_NE(message.find(std::string("«") + c.find + "» cruza " + c.crossed), std::string::npos) << message;
            EXPECT_EQ(bytes_of(file), before);
        }
    }
    std::string copy_fixture() {
        const auto target = path("informe.docx");
        fs::copy_file(kFixtures / "mixed_paragraph.docx", target, fs::copy_options::overwrite_existing);
        return target;
    }
};

// What python-docx reads of the edited fixture: each element of the first paragraph still there, each run's
// formatting kept, the notes' and comments' parts whole.
constexpr const char* kReadBackWithPythonDocx = R"py(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
first, second = d.paragraphs[0], d.paragraphs[1]
p = first._p
def count(tag): return len(p.findall('.//' + qn(tag)))
assert count('w:footnoteReference') == 1, 'footnote reference lost'
assert count('w:commentReference') == 1, 'comment reference lost'
assert count('w:commentRangeStart') == 1 and count('w:commentRangeEnd') == 1, 'comment range lost'
assert count('w:drawing') == 1, 'picture lost'
runs = [(r.text, r.bold, r.italic) for r in first.runs if r.text]
assert ('negrita-cursiva', True, None) in runs, runs
assert (' juntas', None, True) in runs, runs
text = ''.join(t.text for t in p.iter(qn('w:t')))
assert text == 'Texto con negrita-cursiva juntas y una nota con un comentario y una imagen  al final.', text
assert ''.join(t.text for t in second._p.iter(qn('w:t'))) == \
    'Segundo párrafo con negrita-cursiva sin formato y un vínculo a la web.', second._p.xml
assert len(second._p.findall(qn('w:hyperlink'))) == 1, 'hyperlink lost'
parts = {part.partname: part.blob for part in d.part.package.parts}
assert b'Nota al pie de prueba' in parts['/word/footnotes.xml']
assert b'Comentario de prueba' in parts['/word/comments.xml']
assert any(name.startswith('/word/media/') for name in parts), 'picture part lost'
)py";

// What LibreOffice reads of it: the text (with the footnote's number) and, in its own format, the note, the
// comment, the picture and the bold and italic spans.
// The edited file as LibreOffice reads it: `text` (its plain text) and `flat` (its own flat format).
constexpr const char* kConvertWithLibreOffice = R"py(
import os, re, subprocess, sys
source, out = sys.argv[1], os.path.dirname(sys.argv[1]) + '/lo'
profile = 'file://' + os.path.dirname(sys.argv[1]) + '/lo-profile'
for target in ('txt:Text', 'fodt'):
    subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to', target, '--outdir', out,
                    source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
stem = os.path.splitext(os.path.basename(source))[0]
text = open(os.path.join(out, stem + '.txt'), encoding='utf-8-sig').read()
flat = open(os.path.join(out, stem + '.fodt'), encoding='utf-8').read()
)py";

constexpr const char* kReadBackWithLibreOffice = R"py(
assert 'Texto con negrita-cursiva juntas y una nota1 con un comentario y una imagen  al final.' in text, text
assert 'sin formato y un vínculo a la web.' in text, text
assert flat.count('<text:note ') == 1 and 'Nota al pie de prueba' in flat, 'footnote lost'
assert flat.count('<office:annotation ') == 1 and 'Comentario de prueba' in flat, 'comment lost'
assert flat.count('<draw:image') == 1, 'picture lost'
def style_of(words):
    name = re.search(r'<text:span text:style-name="([^"]+)">' + re.escape(words) + '<', flat).group(1)
    return re.search(r'<style:style style:name="%s".*?</style:style>' % name, flat, re.S).group(0)
assert 'fo:font-weight="bold"' in style_of('negrita-cursiva')
assert 'fo:font-style="italic"' in style_of(' juntas')
)py";

TEST_F(ReplaceText, AWordReplaceAcrossRunsKeepsEveryOtherElementOfTheParagraph) {
    const auto file = copy_fixture();
    auto edited = parsed(server->docx_edit(
        {file, {word_replace("negrita y cursiva", "negrita-cursiva"), word_replace("enlace", "vínculo")}}, token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    // One match spans the bold and the italic run, one lies in a single run, one inside the hyperlink.
    EXPECT_EQ(edited["results"][0], "replace_text: 2 reemplazos");
    EXPECT_EQ(edited["results"][1], "replace_text: 1 reemplazos");
    python(kReadBackWithPythonDocx, file);
    if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed: only python-docx read it back";
    python(std::string(kConvertWithLibreOffice) + kReadBackWithLibreOffice, file);
}

TEST_F(ReplaceText, AWordMatchOverSomethingThatIsNotTextIsRefusedAndTheFileIsUnchanged) {
    expect_each_refused(copy_fixture(),
                        {{"nota con", "la llamada de una nota al pie"},
                         {"comentario y una", "el borde del texto de un comentario"},
                         {"un enlace", "el borde de un hipervínculo"}},
                        {word_replace("Texto", "Escrito")});
}

TEST_F(ReplaceText, APresentationReplaceAcrossRunsKeepsTheRunsAndRefusesALineBreak) {
    const core::Json slides = core::Json::array(
        {{{"title", "Resultados"}, {"content", core::Json::array({{{"type", "text"}, {"text", "Ventas"}}})}}});
    ASSERT_EQ(parsed(server->pptx_create({path("p.pptx"), std::nullopt, std::nullopt, slides}, token))["success"], true);
    // The text paragraph becomes a bold and an italic run, a line break, and a run after it.
    python(R"py(
import sys, zipfile, re
name = sys.argv[1]
with zipfile.ZipFile(name) as z:
    parts = {n: z.read(n) for n in z.namelist()}
slide = parts['ppt/slides/slide1.xml'].decode()
run = re.search(r'<a:r>(?:(?!<a:r>).)*?<a:t>Ventas</a:t></a:r>', slide, re.S)
assert run, slide
slide = slide.replace(run.group(0), '<a:r><a:rPr lang="es-ES" b="1"/><a:t>Ventas de </a:t></a:r>'
                      '<a:r><a:rPr lang="es-ES" i="1"/><a:t>enero altas</a:t></a:r><a:br/>'
                      '<a:r><a:rPr lang="es-ES"/><a:t>y febrero</a:t></a:r>')
parts['ppt/slides/slide1.xml'] = slide.encode()
with zipfile.ZipFile(name, 'w') as z:
    for n, data in parts.items(): z.writestr(n, data)
)py",
           path("p.pptx"));
    auto edited = parsed(server->pptx_edit({path("p.pptx"), {slide_replace("de enero", "del mes")}}, token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    EXPECT_EQ(edited["results"][0], "replace_text: 1 reemplazos");
    python(R"py(
import sys, zipfile
slide = zipfile.ZipFile(sys.argv[1]).read('ppt/slides/slide1.xml').decode()
for kept in ('b="1"/><a:t>Ventas del mes</a:t>', 'i="1"/><a:t> altas</a:t>', '<a:br/>', '<a:t>y febrero</a:t>'):
    assert kept in slide, (kept, slide)
)py",
           path("p.pptx"));

    // What the model reads is what a replace matches: the line break is read as one.
    auto read = parsed(server->pptx_read({path("p.pptx"), std::nullopt, std::nullopt}, token));
    EXPECT_NE(read.dump().find("Ventas del mes altas\\ny febrero"), std::string::npos) << read.dump();
    // A line break in the new text is written as the slide's own line break, the run split around it.
    ASSERT_EQ(parsed(server->pptx_edit({path("p.pptx"), {slide_replace("altas", "altas\ny medias")}}, token))["success"],
              true);
    python(R"py(
import sys, zipfile
slide = zipfile.ZipFile(sys.argv[1]).read('ppt/slides/slide1.xml').decode()
assert '<a:t> altas</a:t></a:r><a:br><a:rPr lang="es-ES" i="1"/></a:br><a:r><a:rPr lang="es-ES" i="1"/><a:t>y medias</a:t>' in slide, slide
assert '\n' not in ''.join(slide.split('<a:t>')[1:]).split('</a:t>')[0]
)py",
           path("p.pptx"));

    const std::string before = bytes_of(path("p.pptx"));
    auto refused = parsed(server->pptx_edit({path("p.pptx"), {slide_replace("medias\ny", "del mes")}}, token));
    ASSERT_EQ(refused["error"], true) << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("cruza un salto de línea"), std::string::npos)
        << refused.dump();
    EXPECT_EQ(bytes_of(path("p.pptx")), before);
}

TEST_F(ReplaceText, AWorkbookEditKeepsACellsMixedFormatsOrChangesNothing) {
    python(R"py(
import sys, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
sheet = book.add_worksheet('Hoja')
sheet.write_rich_string('A1', 'normal ', book.add_format({'bold': True}), 'negrita')
sheet.write('A2', 1)
book.close()
)py",
           path("libro.xlsx"));
    const std::string before = bytes_of(path("libro.xlsx"));
    ExcelEditOperation write;
    write.op_type = "write_cell";
    write.cell = "B5";
    write.value = core::Json(3);
    auto answer = parsed(server->excel_edit({path("libro.xlsx"), {write}}, token));
    if (answer.contains("error")) {
        // An openpyxl that cannot keep the formats (before 3.1) would have saved them flattened.
        EXPECT_NE(answer["message"].get<std::string>().find("No se editó el libro y el archivo no cambió"),
                  std::string::npos)
            << answer.dump();
        EXPECT_EQ(bytes_of(path("libro.xlsx")), before);
        return;
    }
    ASSERT_EQ(answer["success"], true) << answer.dump();
    python(R"py(
import sys, re, zipfile
archive = zipfile.ZipFile(sys.argv[1])
texts = b''.join(archive.read(n) for n in archive.namelist() if n.startswith('xl/'))
assert re.search(rb'<(?:\w+:)?b(?: val="1")?/>.*negrita', texts, re.S), 'bold run lost'
)py",
           path("libro.xlsx"));
}

// A match may start or end at a tracked deletion, a bookmark's end or a comment range's end, never hold one inside
// (the new text would move it): such a match is refused in the tool's own words and the file stays as it was. A
// match beside one keeps it where it was, and a line break or a tab in the new text is written as Word's own.
// What the model reads is what a replace matches: tracked insertions and hyperlinks in, deleted text out.
TEST_F(ReplaceText, AWordMatchNeverMovesATrackedDeletionABookmarkOrACommentsRange) {
    const auto file = path("marcas.docx");
    fs::copy_file(kFixtures / "marks_paragraph.docx", file, fs::copy_options::overwrite_existing);
    auto read = parsed(server->docx_read({file, std::nullopt, std::nullopt}, token));
    ASSERT_EQ(read["elements"].size(), 4u) << read.dump();
    EXPECT_EQ(read["elements"][0]["text"], "Texto que sigue y continúa igual.");
    EXPECT_EQ(read["elements"][3]["text"], "Texto insertado y un vínculo visibles.");

    expect_each_refused(file, {{"sigue y", "un texto borrado con control de cambios"},
                               {"Un marcador", "el borde de un marcador"},
                               {"marcador en", "el borde de un marcador"},
                               {"Una palabra", "el borde del texto de un comentario"}});

    auto edited = parsed(server->docx_edit({file,
                                            {word_replace("marcador", "señal"), word_replace("palabra", "frase"),
                                             word_replace("continúa igual", "continúa\nigual\tal final"),
                                             word_replace("insertado", "añadido"), word_replace("vínculo", "enlace")}},
                                           token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(edited["results"][i], "replace_text: 1 reemplazos") << edited.dump();
    if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    python(std::string(kConvertWithLibreOffice) + R"py(
assert 'continúa\nigual\tal final.' in text, repr(text)
body = flat[flat.index('<office:text'):]
# The deletion is still tracked between the words it was between.
assert re.search(r'sigue<text:change(?:-start)? text:change-id="[^"]+"/>(?:texto borrado<text:change-end [^>]*/>)? y '
                 r'continúa', body), body
assert '<text:deletion>' in flat and 'texto borrado' in flat, 'deletion lost'
assert re.search(r'<text:bookmark-start text:name="marca"/>señal<text:bookmark-end text:name="marca"/>', body), body
assert re.search(r'<office:annotation(?: [^>]*)?>.*?</office:annotation>frase<office:annotation-end', body, re.S), body
assert re.search(r'<text:line-break/>igual<text:tab/>al final', body), body
assert re.search(r'<text:change-start text:change-id="[^"]+"/>añadido<text:change-end', body), body
assert re.search(r'<text:a [^>]*>(?:<text:span [^>]*>)?enlace(?:</text:span>)?</text:a>', body), body
)py",
           file);
}

}  // namespace
}  // namespace documents_test
