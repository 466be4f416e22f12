// Edits never drop what they did not touch, and reads show every text a replace can change. A macro-enabled file
// keeps its macro project and its content type through an edit; a workbook holding what the spreadsheet library
// cannot carry is refused before anything is written, naming what would be lost. The LibreOffice fixtures were
// made from the flat files beside them (`soffice --headless --convert-to xlsx fixtures/<name>.fods`):
// sheet_shapes has a text box and a line on its sheet, sheet_sparklines two sparklines and a data bar, sheet_pivot a
// pivot table over a range of another sheet, sheet_external_link a formula reading another workbook. contents_and_nested (from its .fodt) has a table of contents, a nested
// table and a non-breaking hyphen.
#include "documents_fixture.h"

namespace documents_test {
namespace {

using namespace lumora::tools;

// Adds a macro project to the package at argv[1]: its part, the main part's relationship to it and the
// macro-enabled content type of the main part (argv[2] names the main part, argv[3] its new content type).
constexpr const char* kAddMacroProject = R"py(
import sys, zipfile
name, main, content_type = sys.argv[1].split('|')
with zipfile.ZipFile(name) as z:
    parts = {n: z.read(n) for n in z.namelist()}
folder, _, file = main.rpartition('/')
rels = folder + '/_rels/' + file + '.rels'
rel = (b'<Relationship Id="rIdMacros" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" '
       b'Target="vbaProject.bin"/></Relationships>')
parts[rels] = parts[rels].replace(b'</Relationships>', rel)
types = parts['[Content_Types].xml'].decode()
start = types.index('PartName="/%s"' % main)
end = types.index('/>', start)
override = types[start:end]
old = override.split('ContentType="')[1].split('"')[0]
types = types[:start] + override.replace(old, content_type) + types[end:]
types = types.replace('<Default ', '<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/><Default ', 1)
parts['[Content_Types].xml'] = types.encode()
parts[folder + '/vbaProject.bin'] = b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + bytes(range(256)) * 4
with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
    for n, data in parts.items(): z.writestr(n, data)
)py";

// The edited package still has the project byte for byte, the relationship to it and the content type.
constexpr const char* kMacroProjectKept = R"py(
import sys, zipfile
name, main, content_type = sys.argv[1].split('|')
folder, _, file = main.rpartition('/')
with zipfile.ZipFile(name) as z:
    assert z.read(folder + '/vbaProject.bin') == b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + bytes(range(256)) * 4
    assert b'relationships/vbaProject' in z.read(folder + '/_rels/' + file + '.rels')
    types = z.read('[Content_Types].xml').decode()
    assert ('PartName="/%s" ContentType="%s"' % (main, content_type)) in types or \
        ('ContentType="%s" PartName="/%s"' % (content_type, main)) in types, types
)py";

class EditsKeepParts : public DocumentsFixture {
protected:
    std::string copy_fixture(const std::string& name) {
        const auto target = path(name);
        fs::copy_file(kFixtures / name, target, fs::copy_options::overwrite_existing);
        return target;
    }
    void make_workbook(const std::string& file) {
        python("import sys, openpyxl\nb = openpyxl.Workbook()\nb.active.title = 'Datos'\nb.active['A1'] = 'Mes'\n"
               "b.save(sys.argv[1])\n",
               file);
    }
};

ExcelEditOperation write_cell(std::string cell, core::Json value) {
    ExcelEditOperation op;
    op.op_type = "write_cell";
    op.cell = std::move(cell);
    op.value = std::move(value);
    return op;
}

DocxEditOperation word_op(std::string kind, std::optional<std::string> find, std::string text) {
    DocxEditOperation op;
    op.op_type = std::move(kind);
    op.find = std::move(find);
    (op.find ? op.replace : op.text) = std::move(text);
    return op;
}

// A workbook, a Word document and a presentation with a macro project, each edited through its tool: the project,
// its relationship and the macro-enabled content type are all in the saved package.
TEST_F(EditsKeepParts, AMacroEnabledFileKeepsItsMacroProjectThroughAnEdit) {
    make_workbook(path("libro.xlsm"));
    python("import sys, docx\nd = docx.Document()\nd.add_paragraph('Informe de enero')\nd.save(sys.argv[1])\n",
           path("informe.docm"));
    const core::Json slides = core::Json::array({{{"title", "Resultados de enero"}}});
    ASSERT_EQ(parsed(server->pptx_create({path("p.pptx"), std::nullopt, std::nullopt, slides}, token))["success"],
              true);
    fs::rename(path("p.pptx"), path("p.pptm"));
    struct Case {
        std::string file, main, content_type;
        std::function<std::string()> edit;
    };
    const std::vector<Case> cases = {
        {path("libro.xlsm"), "xl/workbook.xml", "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
         [&] { return server->excel_edit({path("libro.xlsm"), {write_cell("D1", "enero")}}, token); }},
        {path("informe.docm"), "word/document.xml", "application/vnd.ms-word.document.macroEnabled.main+xml",
         [&] {
             return server->docx_edit({path("informe.docm"), {word_op("replace_text", "enero", "febrero"),
                                                              word_op("append_paragraph", std::nullopt, "Fin")}},
                                      token);
         }},
        {path("p.pptm"), "ppt/presentation.xml",
         "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml",
         [&] { return server->pptx_edit({path("p.pptm"), {slide_replace("enero", "febrero")}}, token); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string package = c.file + "|" + c.main + "|" + c.content_type;
        python(kAddMacroProject, package);
        auto answer = parsed(c.edit());
        ASSERT_EQ(answer["success"], true) << answer.dump();
        python(kMacroProjectKept, package);
    }
    // The edited Word document reads as one, with the edit in it.
    auto read = parsed(server->docx_read({path("informe.docm"), std::nullopt, std::nullopt}, token));
    ASSERT_EQ(read["elements"].size(), 2u) << read.dump();
    EXPECT_EQ(read["elements"][0]["text"], "Informe de febrero");
}

// A new file made from a template is a plain document: a template with macros is refused (a .docx or .pptx cannot
// carry them) and nothing is created; a presentation template's main part becomes a presentation's.
TEST_F(EditsKeepParts, ANewFileFromATemplateIsAPlainDocument) {
    python("import sys, docx\nd = docx.Document()\nd.add_paragraph('Plantilla')\nd.save(sys.argv[1])\n",
           path("plantilla.docm"));
    python(kAddMacroProject,
           path("plantilla.docm") + "|word/document.xml|application/vnd.ms-word.document.macroEnabled.main+xml");
    const core::Json slides = core::Json::array({{{"title", "Plantilla"}}});
    ASSERT_EQ(parsed(server->pptx_create({path("plantilla.pptx"), std::nullopt, std::nullopt, slides}, token))["success"],
              true);
    fs::copy_file(path("plantilla.pptx"), path("plantilla.potx"));
    fs::rename(path("plantilla.pptx"), path("plantilla.pptm"));
    python(kAddMacroProject, path("plantilla.pptm") +
                                 "|ppt/presentation.xml|application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml");
    python(R"py(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    parts = {n: z.read(n) for n in z.namelist()}
parts['[Content_Types].xml'] = parts['[Content_Types].xml'].replace(b'presentationml.presentation.main', b'presentationml.template.main')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n, data in parts.items(): z.writestr(n, data)
)py",
           path("plantilla.potx"));

    auto word = parsed(server->docx_create(
        {path("nuevo.docx"), path("plantilla.docm"), {{{"type", "paragraph"}, {"text", "Hola"}}}}, token));
    EXPECT_EQ(word["error"], true) << word.dump();
    EXPECT_NE(word["message"].get<std::string>().find("la plantilla tiene macros"), std::string::npos) << word.dump();
    EXPECT_FALSE(fs::exists(path("nuevo.docx")));
    auto with_macros = parsed(server->pptx_create({path("nueva.pptx"), std::nullopt, path("plantilla.pptm"), slides}, token));
    EXPECT_EQ(with_macros["error"], true) << with_macros.dump();
    EXPECT_NE(with_macros["message"].get<std::string>().find("la plantilla tiene macros"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("nueva.pptx")));

    auto from_template =
        parsed(server->pptx_create({path("nueva.pptx"), std::nullopt, path("plantilla.potx"), slides}, token));
    ASSERT_EQ(from_template["success"], true) << from_template.dump();
    python(R"py(
import sys, zipfile
types = zipfile.ZipFile(sys.argv[1]).read('[Content_Types].xml')
assert b'presentationml.presentation.main+xml' in types and b'presentationml.template.main' not in types, types
)py",
           path("nueva.pptx"));
}

// A new file under a macro-enabled name would be a plain package the desktop programs refuse to open under it: each
// create is refused before anything is written (not even its folder), whatever the case of the name, and the
// same content under the plain name is created.
TEST_F(EditsKeepParts, ANewFileUnderAMacroEnabledNameIsRefusedBeforeAnythingIsWritten) {
    const core::Json slides = core::Json::array({{{"title", "Resultados de enero"}}});
    const std::vector<core::Json> blocks = {{{"type", "paragraph"}, {"text", "Informe de enero"}}};
    const std::vector<ExcelSheetDefinition> sheets = {{"Datos", std::vector<std::string>{"Mes"}, {}, {}, {}}};
    struct Case {
        const char* name;   // under the folder "nuevo", which does not exist
        const char* plain;  // the extension the answer offers
        std::function<std::string(const std::string&)> create;
    };
    const auto excel = [&](const std::string& file) { return server->excel_create({file, sheets}, token); };
    const auto word = [&](const std::string& file) { return server->docx_create({file, std::nullopt, blocks}, token); };
    const auto slides_of = [&](const std::string& file) {
        return server->pptx_create({file, std::nullopt, std::nullopt, slides}, token);
    };
    const std::vector<Case> cases = {
        {"libro.xlsm", ".xlsx", excel},       {"libro.XLSM", ".xlsx", excel},     {"plantilla.xltm", ".xlsx", excel},
        {"complemento.xlam", ".xlsx", excel}, {"informe.docm", ".docx", word},    {"plantilla.dotm", ".docx", word},
        {"informe.xlsm", ".docx", word},      {"p.pptm", ".pptx", slides_of},     {"plantilla.potm", ".pptx", slides_of},
        {"p.ppsm", ".pptx", slides_of},       {"p.ppam", ".pptx", slides_of},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        auto answer = parsed(c.create(path("nuevo/" + name)));
        ASSERT_EQ(answer["error"], true) << answer.dump();
        EXPECT_EQ(answer["message"], "No se creó el archivo: " + name.substr(name.rfind('.')) +
                                         " es la extensión de un archivo con macros y esta herramienta no puede crear "
                                         "macros; usa la extensión " + c.plain + ".");
        EXPECT_FALSE(fs::exists(path("nuevo")));
        const std::string plain = path(name.substr(0, name.rfind('.')) + c.plain);
        auto created = parsed(c.create(plain));
        ASSERT_EQ(created["success"], true) << created.dump();
        fs::remove(plain);
    }
}

// Each case adds to a workbook one thing the spreadsheet library would drop on saving (or is a LibreOffice-made
// workbook with one): the edit is refused naming it and the file is byte-equal.
// The start of a case whose workbook XlsxWriter writes instead, with a sheet `s` and a small picture `image`.
#define XLSXWRITER_BOOK                                                                                      \
    "import xlsxwriter\nfrom PIL import Image\nimage = sys.argv[1] + '.png'\n"                                 \
    "Image.new('RGB', (8, 8), 'red').save(image)\nparts = {}\nbook = xlsxwriter.Workbook(sys.argv[1])\n"       \
    "s = book.add_worksheet('Datos')\ns.write('A1', 'Mes')\n"

TEST_F(EditsKeepParts, AWorkbookEditThatWouldDropAPartOrAnExtensionIsRefusedUnchanged) {
    struct Case {
        const char* label;
        const char* fixture;  // a LibreOffice-made workbook, or null for the openpyxl one with `inject`
        const char* inject;   // Python: `parts` (name -> bytes) changed in place, or emptied for a workbook
                              // `book` written by XlsxWriter
        const char* named;
    };
    const std::vector<Case> cases = {
        {"text box and line", "sheet_shapes.xlsx", nullptr, "formas de dibujo"},
        {"sparklines and data bar", "sheet_sparklines.xlsx", nullptr,
         "formatos condicionales ampliados (barras de datos, iconos) y minigráficos"},
        {"x14 validation", nullptr,
         "s = parts['xl/worksheets/sheet1.xml']\n"
         "parts['xl/worksheets/sheet1.xml'] = s.replace(b'</worksheet>', b'<extLst><ext uri=\"{CCE6A557-97BC-4b89-"
         "ADB6-D9C93CAAB3DF}\" xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
         "<x14:dataValidations count=\"0\"/></ext></extLst></worksheet>')\n",
         "validaciones de datos ampliadas"},
        {"slicer", nullptr, "parts['xl/slicers/slicer1.xml'] = b'<slicers/>'\n", "segmentaciones de datos"},
        {"form control", nullptr, "parts['xl/ctrlProps/ctrlProp1.xml'] = b'<formControlPr objectType=\"CheckBox\"/>'\n",
         "controles de formulario"},
        {"custom XML", nullptr, "parts['customXml/item1.xml'] = b'<datos/>'\n", "datos XML personalizados"},
        {"threaded comments", nullptr, "parts['xl/threadedComments/threadedComment1.xml'] = b'<ThreadedComments/>'\n",
         "comentarios con respuestas"},
        {"a part of no known kind", nullptr, "parts['xl/extra/part1.xml'] = b'<extra/>'\n",
         "la parte «xl/extra/part1.xml»"},
        {"header image", nullptr, XLSXWRITER_BOOK "s.set_header('&L&G', {'image_left': image})\n",
         "imágenes del encabezado o del pie"},
        {"sheet background", nullptr, XLSXWRITER_BOOK "s.set_background(image)\n", "una imagen de fondo de la hoja"},
        {"form button", nullptr, XLSXWRITER_BOOK "s.insert_button('E2', {'caption': 'Pulsa'})\n",
         "controles de formulario"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file;
        if (c.fixture) {
            file = copy_fixture(c.fixture);
        } else {
            file = path("libro.xlsx");
            make_workbook(file);
            python(std::string("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1]) as z:\n"
                               "    parts = {n: z.read(n) for n in z.namelist()}\n") +
                       c.inject +
                       "if parts:\n"
                       "    with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "        for n, data in parts.items(): z.writestr(n, data)\n"
                       "else:\n"
                       "    book.close()\n",
                   file);
        }
        const std::string before = bytes_of(file);
        auto answer = parsed(server->excel_edit({file, {write_cell("D1", "x")}}, token));
        ASSERT_EQ(answer["error"], true) << answer.dump();
        const auto message = answer["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("No se editó el libro y el archivo no cambió: la biblioteca que lo guarda "
                                        "perdería "))
            << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_EQ(bytes_of(file), before);
    }
}

#undef XLSXWRITER_BOOK

// LibreOffice-made workbooks with what the library carries, a pivot table (its cache and records) and a link to
// another workbook, are edited; the parts are in the saved package and LibreOffice reads them and the edit back.
TEST_F(EditsKeepParts, AWorkbookWithWhatTheLibraryCarriesIsEditedAndKeepsIt) {
    struct Case {
        const char* fixture;
        const char* parts;      // Python list of the parts the saved package holds
        const char* read_back;  // Python over `text`, LibreOffice's flat form of the saved workbook
    };
    const std::vector<Case> cases = {
        {"sheet_pivot.xlsx",
         "['xl/pivotTables/pivotTable1.xml', 'xl/pivotCache/pivotCacheDefinition1.xml', "
         "'xl/pivotCache/pivotCacheRecords1.xml']",
         "assert '<table:data-pilot-table table:name=\"Tabla1\"' in text, 'pivot table lost'\n"
         "assert text.count('<table:data-pilot-field ') == 2, 'pivot fields lost'\n"},
        {"sheet_external_link.xlsx", "['xl/externalLinks/externalLink1.xml']",
         "assert 'otro.ods&apos;#$Hoja1.A1]' in text, 'link lost'\n"},
    };
    const bool libreoffice_calc =
        fs::exists("/usr/bin/soffice") && fs::exists("/usr/lib/libreoffice/program/libsclo.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto file = copy_fixture(c.fixture);
        ExcelEditOperation op = write_cell("D1", "revisado");
        op.sheet = "Datos";
        auto answer = parsed(server->excel_edit({file, {op}}, token));
        ASSERT_EQ(answer["success"], true) << answer.dump();
        python(std::string("import sys, zipfile\nnames = zipfile.ZipFile(sys.argv[1]).namelist()\nfor part in ") +
                   c.parts + ":\n    assert part in names, names\n",
               file);
        if (!libreoffice_calc) continue;
        python(std::string(R"py(
import os, subprocess, sys
out = os.path.dirname(sys.argv[1]) + '/lo'
profile = 'file://' + os.path.dirname(sys.argv[1]) + '/lo-profile'
subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to', 'fods', '--outdir', out,
                sys.argv[1]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
text = open(os.path.join(out, os.path.basename(sys.argv[1])[:-5] + '.fods'), encoding='utf-8').read()
assert '<text:p>revisado</text:p>' in text, 'edit lost'
)py") + c.read_back,
               file);
    }
    if (!libreoffice_calc)
        GTEST_SKIP() << "LibreOffice's spreadsheet module (libreoffice-calc-nogui) is not installed: not read back by it";
}

// What docx_read and docx_table_read show is every text replace_text changes: paragraphs inside a block content
// control (a table of contents), inside custom XML and in a nested table, in document order; a non-breaking
// hyphen and a symbol keep their place. Filling a content control that shows its placeholder makes it an ordinary
// filled one.
TEST_F(EditsKeepParts, AWordReadShowsEveryTextAReplaceChanges) {
    const auto file = path("contenedores.docx");
    python(R"py(
import sys, docx
from docx.oxml import parse_xml
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
d = docx.Document()
d.add_paragraph('Antes del índice')
end = d.element.body[-1]
def add(xml): end.addprevious(parse_xml(xml % W))
add('<w:sdt %s><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/></w:docPartObj></w:sdtPr>'
    '<w:sdtContent><w:p><w:r><w:t>Índice: capítulo uno</w:t></w:r></w:p></w:sdtContent></w:sdt>')
add('<w:customXml %s w:element="bloque"><w:p><w:r><w:t>Bloque: capítulo dos</w:t></w:r></w:p></w:customXml>')
t = d.add_table(rows=1, cols=2)
t.cell(0, 0).text = 'Exterior'
t.cell(0, 1).paragraphs[0].text = 'Celda'
t.cell(0, 1).add_table(rows=1, cols=1).cell(0, 0).text = 'capítulo anidado'
add('<w:p %s><w:r><w:t>non</w:t></w:r><w:r><w:noBreakHyphen/><w:t>breaking</w:t></w:r>'
    '<w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r></w:p>')
add('<w:sdt %s><w:sdtPr><w:showingPlcHdr/></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr><w:rStyle w:val="PlaceholderText"/>'
    '</w:rPr><w:t>Escriba aquí</w:t></w:r></w:p></w:sdtContent></w:sdt>')
d.save(sys.argv[1])
)py",
           file);
    auto read = parsed(server->docx_read({file, std::nullopt, std::nullopt}, token));
    ASSERT_EQ(read["elements"].size(), 6u) << read.dump();
    const std::vector<std::string> texts = {"Antes del índice", "Índice: capítulo uno", "Bloque: capítulo dos", "",
                                            "non\u2011breaking\uF0FC", "Escriba aquí"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 3) continue;
        EXPECT_EQ(read["elements"][i]["text"], texts[i]) << i;
    }
    EXPECT_EQ(read["elements"][3]["rows"][0][1], "Celda\ncapítulo anidado\n") << read.dump();
    auto table = parsed(server->docx_table_read({file, 0, std::nullopt, std::nullopt}, token));
    EXPECT_EQ(table["rows"][0][1], "Celda\ncapítulo anidado\n") << table.dump();

    // Three occurrences read, three replaced; the placeholder filled.
    auto edited = parsed(server->docx_edit(
        {file, {word_op("replace_text", "capítulo", "parte"), word_op("replace_text", "Escriba aquí", "Ana Pérez")}},
        token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    EXPECT_EQ(edited["results"][0], "replace_text: 3 reemplazos");
    python(R"py(
import sys, zipfile
body = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode()
assert 'capítulo' not in body and body.count('parte') == 3, body
assert 'showingPlcHdr' not in body and 'PlaceholderText' not in body, body
assert '<w:t>Ana Pérez</w:t>' in body, body
)py",
           file);
    // A match over the non-breaking hyphen is refused by name; each side can be replaced.
    auto refused = parsed(server->docx_edit({file, {word_op("replace_text", "non\u2011breaking", "x")}}, token));
    ASSERT_EQ(refused["error"], true) << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("cruza un guion especial"), std::string::npos);
}

// The same with a LibreOffice-made document: a table of contents (a block content control holding fields), a
// nested table and a non-breaking hyphen. Every occurrence the read shows is the one the replace changes, and
// LibreOffice reads the replaced text back in each place.
TEST_F(EditsKeepParts, ALibreOfficeTableOfContentsAndNestedTableAreReadAndReplaced) {
    const auto file = path("contents_and_nested.docx");
    fs::copy_file(kFixtures / "contents_and_nested.docx", file);
    auto read = parsed(server->docx_read({file, std::nullopt, std::nullopt}, token));
    const std::string shown = read.dump();
    std::size_t occurrences = 0;
    for (auto at = shown.find("trimestre"); at != std::string::npos; at = shown.find("trimestre", at + 1)) ++occurrences;
    EXPECT_EQ(occurrences, 6u) << shown;
    EXPECT_EQ(read["elements"][1]["text"], "Ventas del trimestre\t1") << shown;
    EXPECT_NE(shown.find("Los costes non\u2011breaking bajaron."), std::string::npos) << shown;

    auto edited = parsed(server->docx_edit({file, {word_op("replace_text", "trimestre", "periodo")}}, token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    EXPECT_EQ(edited["results"][0], "replace_text: 6 reemplazos");
    if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed: not read back by it";
    python(R"py(
import os, subprocess, sys
out = os.path.dirname(sys.argv[1]) + '/lo'
profile = 'file://' + os.path.dirname(sys.argv[1]) + '/lo-profile'
subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to', 'txt:Text', '--outdir', out,
                sys.argv[1]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
text = open(os.path.join(out, 'contents_and_nested.txt'), encoding='utf-8-sig').read()
assert 'trimestre' not in text and text.count('periodo') == 6, text
assert 'Ventas del periodo\t1' in text and 'periodo anidado' in text, text
)py",
           file);
}

// A slide table's cell shows its paragraphs one per line, as the replace matches them (each on its own).
TEST_F(EditsKeepParts, APresentationTableCellIsReadParagraphByParagraph) {
    const core::Json slides = core::Json::array(
        {{{"title", "Tabla"},
          {"content", core::Json::array({{{"type", "table"}, {"headers", {"Zona"}}, {"rows", {{"norte"}}}}})}}});
    ASSERT_EQ(parsed(server->pptx_create({path("t.pptx"), std::nullopt, std::nullopt, slides}, token))["success"], true);
    python(R"py(
import sys, zipfile, re
with zipfile.ZipFile(sys.argv[1]) as z:
    parts = {n: z.read(n) for n in z.namelist()}
slide = parts['ppt/slides/slide1.xml'].decode()
paragraph = re.search(r'<a:p>(?:(?!<a:p>).)*?<a:t>norte</a:t>.*?</a:p>', slide, re.S).group(0)
slide = slide.replace(paragraph, paragraph + paragraph.replace('norte', 'sur'))
parts['ppt/slides/slide1.xml'] = slide.encode()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n, data in parts.items(): z.writestr(n, data)
)py",
           path("t.pptx"));
    auto read = parsed(server->pptx_read({path("t.pptx"), std::nullopt, std::nullopt}, token));
    EXPECT_EQ(read["slides"][0]["tables"][0][1][0], "norte\nsur") << read.dump();
    // Each paragraph is matched on its own: nothing spans the two.
    auto edited = parsed(server->pptx_edit(
        {path("t.pptx"), {slide_replace("norte sur", "x"), slide_replace("norte\nsur", "x"), slide_replace("sur", "oeste")}},
        token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    EXPECT_EQ(edited["results"], core::Json::array({"replace_text: 0 reemplazos", "replace_text: 0 reemplazos",
                                                    "replace_text: 1 reemplazos"}));
}

// The one rule for the new text of every document tool: a control character other than a tab or a line feed is
// refused in one sentence naming it, the file unchanged (or not created); a carriage return before a line feed is
// dropped, the line feed written as the format's break.
TEST_F(EditsKeepParts, AControlCharacterInTheNewTextIsRefusedByName) {
    python("import sys, docx\nd = docx.Document()\nd.add_paragraph('Informe de enero')\nd.save(sys.argv[1])\n",
           path("i.docx"));
    make_workbook(path("l.xlsx"));
    const core::Json slides = core::Json::array({{{"title", "Resultados de enero"}}});
    ASSERT_EQ(parsed(server->pptx_create({path("p.pptx"), std::nullopt, std::nullopt, slides}, token))["success"],
              true);
    struct Case {
        const char* label;
        std::string file;  // unchanged, or never created
        std::function<std::string(const std::string&)> write;
    };
    const std::vector<Case> cases = {
        {"docx replace", path("i.docx"),
         [&](const std::string& t) { return server->docx_edit({path("i.docx"), {word_op("replace_text", "enero", t)}}, token); }},
        {"docx append", path("i.docx"),
         [&](const std::string& t) {
             return server->docx_edit({path("i.docx"), {word_op("append_paragraph", std::nullopt, t)}}, token);
         }},
        {"docx create", path("nuevo.docx"),
         [&](const std::string& t) {
             return server->docx_create({path("nuevo.docx"), std::nullopt, {{{"type", "paragraph"}, {"text", t}}}},
                                        token);
         }},
        {"pptx replace", path("p.pptx"),
         [&](const std::string& t) { return server->pptx_edit({path("p.pptx"), {slide_replace("enero", t)}}, token); }},
        {"xlsx write_cell", path("l.xlsx"),
         [&](const std::string& t) { return server->excel_edit({path("l.xlsx"), {write_cell("B2", t)}}, token); }},
    };
    const std::vector<std::pair<std::string, std::string>> characters = {
        {"a\x0b" "b", "U+000B (tabulación vertical)"}, {"a\rb", "U+000D (retorno de carro)"}, {std::string("a\0b", 3), "U+0000 (nulo)"}};
    for (const Case& c : cases) {
        for (const auto& [text, named] : characters) {
            SCOPED_TRACE(std::string(c.label) + " " + named);
            const bool existed = fs::exists(c.file);
            const std::string before = existed ? bytes_of(c.file) : "";
            auto answer = parsed(c.write(text));
            ASSERT_EQ(answer["error"], true) << answer.dump();
            EXPECT_EQ(answer["message"], "No se escribió nada porque el texto nuevo tiene el carácter " + named +
                                             ", que un documento no puede guardar; quítalo o usa un salto de línea o "
                                             "una tabulación en su lugar.");
            EXPECT_EQ(fs::exists(c.file), existed);
            if (existed) {
                EXPECT_EQ(bytes_of(c.file), before);
            }
        }
    }
    auto edited = parsed(server->docx_edit({path("i.docx"), {word_op("replace_text", "enero", "enero\r\nfebrero")}}, token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    python(R"py(
import sys, zipfile
body = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode()
assert '<w:t>Informe de enero</w:t><w:br/><w:t>febrero</w:t>' in body, body
assert '&#13;' not in body and '\r' not in body
)py",
           path("i.docx"));
}

// What a library cannot do reaches the model as the tool's own sentence, not as a script error.
TEST_F(EditsKeepParts, ALibraryFailureIsTheToolsOwnAnswer) {
    make_workbook(path("l.xlsx"));
    const std::string before = bytes_of(path("l.xlsx"));
    auto answer = parsed(server->excel_edit({path("l.xlsx"), {write_cell("no es una celda", 1)}}, token));
    ASSERT_EQ(answer["error"], true) << answer.dump();
    const auto message = answer["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("No se completó la operación y el archivo no cambió: la biblioteca de Python no "
                                    "pudo procesarlo ("))
        << message;
    EXPECT_EQ(message.find("requiere Python"), std::string::npos) << message;
    EXPECT_EQ(bytes_of(path("l.xlsx")), before);
}

}  // namespace
}  // namespace documents_test
