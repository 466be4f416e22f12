/*
 * Builds small Word, PowerPoint and Excel packages in a temporary directory, reads them back and
 * compares the Markdown, metadata, page list and error texts exactly. Helper functions assemble
 * the XML of paragraphs, slides and sheets as strings; write_zip packs them, and most tests then
 * go through extract_text, with a few calling a single reader or a formatting function directly.
 * Each test owns its TempDir, so no files are shared between tests. The last tests concern
 * refusals: packages past a size, ratio or entry limit, and damaged files, must give an error with
 * a fixed user message and the technical reason in its cause chain.
 */
#include <gtest/gtest.h>

#include "config/extraction_methods.h"
#include "extract/docx_reader.h"
#include "extract/extract_error.h"
#include "extract/extract_text.h"
#include "extract/extractors.h"
#include "extract/typed_workbook.h"
#include "extract/workbook_parts.h"
#include "extract/workbook_reader.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

// Both arguments are pasted in as raw XML without escaping, so callers can nest tables or drawings
// in a paragraph, but text with & or < would have to be escaped by them. Empty properties leave
// out the w:pPr element altogether.
std::string paragraph(const std::string& runs, const std::string& properties = "") {
    return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") + runs + "</w:p>";
}
// The preserve attribute matters for text with spaces at its edges, such as " World" in the
// paragraph test, which would otherwise be open to trimming. The text is not escaped.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// Skips the title and metadata so that tests can compare the whole body. 28 is the byte length of
// the heading with its two newlines and must change with it. A missing heading gives an empty
// string, which then fails the caller's comparison.
std::string body_after_heading(const std::string& content) {
    auto at = content.find("## Contenido del Documento\n\n");
    return at == std::string::npos ? "" : content.substr(at + 28);
}

// A non-breaking hyphen and a symbol keep their place in the text: a search for the word finds it whole.
TEST(Word, ANonBreakingHyphenAndASymbolAreKeptInTheText) {
    TempDir dir;
    // The hyphen sits in a run of its own between two text runs, so the word is whole only if the
    // runs are joined with nothing between them. The last symbol has a w:char that is not
    // hexadecimal: it must add nothing, which the newline expected right after "ok" proves.
    auto body = paragraph(run("non") + "<w:r><w:noBreakHyphen/></w:r>" + run("breaking") +
                          "<w:r><w:sym w:font=\"Symbol\" w:char=\"F0B7\"/><w:t>ok</w:t></w:r>" +
                          "<w:r><w:sym w:font=\"Symbol\" w:char=\"zz\"/></w:r>");
    write_zip(dir / "doc.docx", docx_entries(body, "", ""));
    auto document = extract_text(dir / "doc.docx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_NE(document->content.find("non\u2011breaking\uF0B7ok\n"), std::string::npos) << document->content;
}

TEST(Word, ParagraphsHeadingsTablesAndImages) {
    TempDir dir;
    // The field instruction " PAGE " must not reach the text. The first picture has a description,
    // which is used even though its rId5 has no relationship here; the second has none, so its
    // label falls back to the file name of the rId6 target, image3.png. That second picture
    // appears in both mc:Choice and mc:Fallback and must be reported once.
    auto body =
        paragraph(run("Hello") + run(" World") + "<w:r><w:tab/><w:t>tab</w:t></w:r>" +
                  "<w:r><w:instrText> PAGE </w:instrText></w:r>") +
        paragraph(run("Intro"), "<w:pStyle w:val=\"Heading 2\"/>") +
        paragraph(run("Deep"), "<w:pStyle w:val=\"Heading6\"/>") + paragraph(run("Plain"), "<w:pStyle w:val=\"Title\"/>") +
        "<w:tbl><w:tr><w:tc>" + paragraph(run("A")) + "</w:tc><w:tc>" + paragraph(run("a")) + paragraph(run("b")) +
        "</w:tc></w:tr><w:tr><w:tc>" + paragraph(run("x")) + "</w:tc></w:tr></w:tbl>" +
        paragraph("<w:r><w:drawing><wp:docPr descr=\"Logo\"/><a:blip r:embed=\"rId5\"/></w:drawing></w:r>") +
        paragraph("<w:r><mc:AlternateContent><mc:Choice><w:drawing><wp:docPr/><a:blip r:embed=\"rId6\"/></w:drawing>"
                  "</mc:Choice><mc:Fallback><w:pict><v:imagedata r:id=\"rId6\"/></w:pict></mc:Fallback>"
                  "</mc:AlternateContent></w:r>");
    auto rels = "<Relationship Id=\"rId6\" Type=\"http://x/image\" Target=\"media/image3.png\"/>";
    write_zip(dir / "doc.docx", docx_entries(body, "<dc:title>Informe</dc:title>", rels));
    auto document = extract_text(dir / "doc.docx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::docx);
    EXPECT_EQ(document->metadata.title, "Informe");
    EXPECT_NE(document->content.find("**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n## Metadata del Documento\n\n"
                                     "**Título:** Informe\n\n---\n\n"),
              std::string::npos);
    // Heading style 2 comes out with four hashes and style 6 with six, so the Markdown depth is
    // not the style level itself. The two paragraphs of one cell are joined with a space, and the
    // shorter second row is padded with an empty cell to the width of the first.
    EXPECT_EQ(body_after_heading(document->content),
              "### Página 1\n\nHello World\ttab\n\n#### Intro\n\n###### Deep\n\nPlain\n\n"
              "| A | a b |\n| --- | --- |\n| x |  |\n\n\n[Imagen incrustada: Logo]\n\n[Imagen incrustada: image3.png]\n\n");
    ASSERT_EQ(document->pages.size(), 1u);
    // The text kept for each page is a plainer form of the table than the Markdown: no outer bars,
    // no separator row and no padding of the short row.
    EXPECT_NE(document->pages[0].text.find("A | a b\nx\n"), std::string::npos);
}

TEST(Word, OneMarkerPerPageWhateverBreaksThePage) {
    TempDir dir;
    // Four pages arise from three kinds of content: an empty paragraph with a break before it
    // opens page 2, "three" opens page 3, and the explicit break splits its paragraph so that
    // "after" opens page 4. The rendered-break hint that follows must not open a fifth.
    auto body = paragraph(run("one")) + paragraph("", "<w:pageBreakBefore/>") +
                paragraph(run("three"), "<w:pageBreakBefore/>") +
                paragraph(run("before") + "<w:r><w:br w:type=\"page\"/></w:r>" + run("after")) +
                paragraph("<w:r><w:lastRenderedPageBreak/></w:r>" + run("same page"));
    write_zip(dir / "breaks.docx", docx_entries(body));
    auto document = *extract_text(dir / "breaks.docx", 0);
    EXPECT_EQ(document.metadata.page_count, 4u);
    EXPECT_EQ(body_after_heading(document.content),
              "### Página 1\n\none\n\n\n### Página 2\n\n### Página 3\n\nthree\n\nbefore\n\n\n### Página 4\n\n"
              "after\n\nsame page\n\n");
    std::vector<std::uint64_t> numbers;
    for (const auto& page : document.pages) numbers.push_back(page.page_number);
    // Page 2 has a marker in the Markdown and counts in page_count, but having no text it gets no
    // entry in the page list. Numbers in that list can therefore skip, and an index into it is not
    // a page number.
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 3, 4}));
}

TEST(Word, SwitchedOffBreaksAndNestedTables) {
    TempDir dir;
    auto cell = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
    // The element w:pageBreakBefore is present but switched off by w:val="false", so testing for
    // its presence alone would count two pages instead of one.
    auto body = paragraph(run("one")) + paragraph(run("same page"), "<w:pageBreakBefore w:val=\"false\"/>") +
                "<w:tbl><w:tr>" + cell(paragraph(run("outer")) + "<w:tbl><w:tr>" + cell(paragraph(run("inner"))) +
                "</w:tr></w:tbl>") +
                cell(paragraph(run("after inner"))) + "</w:tr><w:tr>" + cell(paragraph(run("row 2"))) +
                "</w:tr></w:tbl>";
    write_zip(dir / "nested.docx", docx_entries(body));
    auto document = *extract_text(dir / "nested.docx", 0);
    EXPECT_EQ(document.metadata.page_count, 1u);
    // The inner table's row ends inside the outer one, which goes on with its own cells and rows.
    EXPECT_NE(document.content.find("| after inner |"), std::string::npos) << document.content;
    EXPECT_NE(document.content.find("| row 2 |"), std::string::npos) << document.content;
}

TEST(Word, HeadingStyles) {
    struct Case {
        const char* style;
        int level;
    };
    // The level needs both a known heading word and a digit: "heading" alone and "Title" give 0.
    // "Ttulo3" covers the Spanish style name with its accented letter dropped. In
    // "CustomHeading7x3" the 7 in the middle is passed over and the 3 at the end is the level.
    const Case cases[] = {{"Heading 2", 2}, {"Ttulo3", 3}, {"Título1", 1}, {"Encabezado", 0},
                          {"Title", 0},     {"CustomHeading7x3", 3}, {"heading", 0}};
    for (const auto& c : cases) EXPECT_EQ(heading_level_of_style(c.style), c.level) << c.style;
}

TEST(Word, DamagedPackagesAreErrorsOrPartialText) {
    TempDir dir;
    write_file(dir / "not-zip.docx", "plain text, not a package");
    EXPECT_FALSE(extract_text(dir / "not-zip.docx", 0));
    // The second paragraph is never closed, so the XML is malformed from there on. The reader is
    // expected to return what it had before that point, not an error.
    auto entries = docx_entries(paragraph(run("kept")) + "<w:p><w:r><w:t>lost");
    write_zip(dir / "cut.docx", entries);
    auto cut = extract_text(dir / "cut.docx", 0);
    ASSERT_TRUE(cut);
    EXPECT_NE(cut->content.find("kept"), std::string::npos);
    // A readable zip without a document body is not an error either: it gives a document of one
    // page whose text is empty.
    write_zip(dir / "nobody.docx", {{"docProps/app.xml", "<x/>"}});
    auto empty = *extract_text(dir / "nobody.docx", 0);
    EXPECT_NE(empty.content.find("**Pages:** 1 of 1"), std::string::npos);
    ASSERT_EQ(empty.pages.size(), 1u);
    EXPECT_EQ(empty.pages[0].text, "");
}

// Compared whole by the size tests below, so a change in the wording of the message has to be made
// here as well.
const std::string too_large = "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite";

TEST(Packages, ZipBombsAreRefused) {
    TempDir dir;
    // 64 MiB of one repeated byte deflates to about 64 KiB: a ratio far above any real document's.
    write_zip(dir / "bomb.docx", docx_entries(paragraph(run(std::string(64u << 20, 'a')))));
    auto bomb = extract_text(dir / "bomb.docx", 0);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().message(), too_large);
    // The reader's own words stay in the cause, for the log.
    EXPECT_NE(bomb.error().chain().find("compression ratio"), std::string::npos) << bomb.error().chain();

    // Three entries are fewer than the five extras alone, so the package is refused for its entry
    // count however many parts docx_entries writes. The tiny contents keep the size and ratio
    // bounds out of play.
    ExtractionLimits few;
    few.max_zip_entries = 3;
    Entries many = docx_entries(paragraph(run("x")));
    for (int i = 0; i < 5; ++i) many.emplace_back(fmt::format("extra{}.xml", i), "<x/>");
    write_zip(dir / "many.docx", many);
    EXPECT_FALSE(extract_docx(dir / "many.docx", 0, few));
    // The same limits, now handed over through the settings of extract_text: they must reach the
    // reader, and its message must come back to the caller.
    ExtractionSettings through_helper;
    through_helper.limits = few;
    auto refused = extract_text(dir / "many.docx", 0, through_helper);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("demasiadas entradas"), std::string::npos);
}

// A deck whose file numbers, listed order and notes numbers all disagree, so a reader that pairs
// or sorts parts by number gives a visibly wrong result. Without the list, presentation.xml and
// its relationships are left out and the reader has only the slide files to go by.
Entries pptx_entries(bool with_list) {
    auto slide = [](const std::string& inner) {
        return "<?xml version=\"1.0\"?><p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + inner +
               "</p:spTree></p:cSld></p:sld>";
    };
    // The second paragraph holds just a number. The expected output has "Notes of two" and nothing
    // after it, so this paragraph must be dropped.
    auto notes = [](const std::string& text) {
        return "<?xml version=\"1.0\"?><p:notes xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>" + text +
               "</a:t></a:r></a:p><a:p><a:r><a:t>7</a:t></a:r></a:p></p:notes>";
    };
    auto notes_rel = [](int n) {
        return fmt::format("<Relationships><Relationship Id=\"rId1\" Type=\"http://x/notesSlide\" "
                           "Target=\"../notesSlides/notesSlide{}.xml\"/></Relationships>",
                           n);
    };
    Entries entries;
    if (with_list) {
        // Listed order: slide10, slide2 (whose notes part is numbered 9), slide1.
        entries.emplace_back("ppt/presentation.xml",
                             "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId r:id=\"s3\"/>"
                             "<p:sldId r:id=\"s2\"/><p:sldId r:id=\"s1\"/></p:sldIdLst></p:presentation>");
        // Two targets are relative to the ppt folder and the third is absolute from the package
        // root; both forms must resolve to a slide part.
        entries.emplace_back("ppt/_rels/presentation.xml.rels",
                             "<Relationships><Relationship Id=\"s1\" Target=\"slides/slide1.xml\"/>"
                             "<Relationship Id=\"s2\" Target=\"slides/slide2.xml\"/>"
                             "<Relationship Id=\"s3\" Target=\"/ppt/slides/slide10.xml\"/></Relationships>");
    }
    entries.emplace_back("ppt/slides/slide1.xml",
                         slide("<a:p><a:r><a:t>Hello </a:t></a:r><a:r><a:t>World</a:t></a:r><a:br/>"
                               "<a:r><a:t>next</a:t></a:r></a:p><a:tbl><a:tr><a:tc><a:p><a:r><a:t>A</a:t></a:r>"
                               "</a:p></a:tc><a:tc><a:p><a:r><a:t>B</a:t></a:r></a:p></a:tc></a:tr><a:tr><a:tc>"
                               "<a:p><a:r><a:t>x</a:t></a:r></a:p></a:tc></a:tr></a:tbl>"));
    entries.emplace_back("ppt/slides/slide2.xml", slide("<a:p><a:r><a:t>Second</a:t></a:r></a:p>"));
    entries.emplace_back("ppt/slides/_rels/slide2.xml.rels", notes_rel(9));
    entries.emplace_back("ppt/notesSlides/notesSlide9.xml", notes("Notes of two"));
    entries.emplace_back("ppt/slides/slide10.xml", slide(""));
    // No relationship points to this part, although its number matches slide1. Its text must not
    // appear anywhere in the output.
    entries.emplace_back("ppt/notesSlides/notesSlide1.xml", notes("Wrong notes"));
    return entries;
}

TEST(PowerPoint, SlidesInPresentationOrderWithTheirOwnNotes) {
    TempDir dir;
    write_zip(dir / "deck.pptx", pptx_entries(true));
    auto document = extract_text(dir / "deck.pptx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::pptx);
    const std::string heading = "## Contenido de la Presentación\n\n";
    auto at = document->content.find(heading);
    ASSERT_NE(at, std::string::npos);
    // Slide 10 is listed first and is empty, so the Markdown starts at page 2 while the numbering
    // still counts it. Within a paragraph a:br becomes a newline.
    EXPECT_EQ(document->content.substr(at + heading.size()),
              "### Página 2\n\nSecond\n\n**Notas:** Notes of two\n\n"
              "### Página 3\n\nHello World\nnext\n\n| A | B |\n| --- | --- |\n| x | |\n\n");
    // Unlike blank Word pages, an empty slide keeps its entry in the page list, with empty text.
    ASSERT_EQ(document->pages.size(), 3u);
    EXPECT_EQ(document->pages[0].text, "");
    EXPECT_EQ(document->content.find("Wrong notes"), std::string::npos);

    write_zip(dir / "unlisted.pptx", pptx_entries(false));
    auto unlisted = *extract_text(dir / "unlisted.pptx", 0);
    // Without a list slide1 comes before slide2, the reverse of the order the list gave them.
    EXPECT_LT(unlisted.content.find("Hello World"), unlisted.content.find("Second"));
}

TEST(PowerPoint, NoSlidesAndGraphicsOnly) {
    TempDir dir;
    write_zip(dir / "empty.pptx", {{"docProps/app.xml", "<x/>"}});
    EXPECT_EQ(extract_text(dir / "empty.pptx", 0)->method, extraction_method::pptx_no_slides);
    write_zip(dir / "pictures.pptx",
              {{"ppt/slides/slide1.xml", "<p:sld xmlns:p=\"p\"><p:pic/></p:sld>"}});
    // Five is a budget in tokens, where 0 means none. The notice for a deck of pictures is longer
    // than that and must still come whole, without the truncated flag.
    auto pictures = *extract_text(dir / "pictures.pptx", 5);
    EXPECT_EQ(pictures.method, extraction_method::pptx_graphics_only);
    // The date in the comment changes from day to day, so the text is checked in two pieces, up to
    // "date=" and from ", file=" on.
    EXPECT_TRUE(pictures.content.starts_with(
        "<!-- Lumora-data: format=metadata-fallback, method=pptx-graphics-only, date="));
    EXPECT_NE(pictures.content.find(", file=\"pictures.pptx\", slides=1 -->\n\n# Presentación Solo Gráficos\n"),
              std::string::npos);
    EXPECT_TRUE(pictures.pages.empty());
    EXPECT_FALSE(pictures.metadata.truncated);
}

std::string sheet_xml(const std::string& rows) {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"m\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Takes pairs of sheet name and row XML. Sheet i gets the id, relationship and file number i + 1,
// and these three must stay in step for a sheet to be found. The shared argument is a series of si
// elements that cells of type "s" refer to by position, counted from 0.
Entries workbook(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared = "") {
    Entries entries;
    std::string list, rels;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        list += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].first, i + 1, i + 1);
        rels += fmt::format("<Relationship Id=\"rId{}\" Target=\"worksheets/sheet{}.xml\"/>", i + 1, i + 1);
        entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheet_xml(sheets[i].second));
    }
    entries.emplace_back("xl/workbook.xml", "<workbook xmlns=\"m\" xmlns:r=\"r\"><sheets>" + list + "</sheets></workbook>");
    entries.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
    entries.emplace_back("xl/sharedStrings.xml", "<sst xmlns=\"m\">" + shared + "</sst>");
    // Cells choose a format by position in cellXfs: no s attribute or s="0" is a plain number, and
    // s="1" leads to format 14, a date.
    entries.emplace_back("xl/styles.xml", "<styleSheet xmlns=\"m\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                                          "</cellXfs></styleSheet>");
    return entries;
}

TEST(Spreadsheet, CellsSheetsAndTheRowCap) {
    TempDir dir;
    // One cell of each kind. Shared string 0 holds a bar, which must be escaped to keep the
    // table's columns, and string 1 is two runs joined as "xy". With s="1" the number 45356 is
    // read as the date 2024-03-05, and the line break in the inline string becomes a space so that
    // the row stays on one line.
    auto cells = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\"><v>3.0</v></c><c r=\"B2\"><v>2.5</v></c></row>"
                 "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\" t=\"e\"><v>#DIV/0!</v></c></row>"
                 "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>45356</v></c><c r=\"B4\" t=\"inlineStr\"><is><t>two\nlines</t>"
                 "</is></c></row>";
    write_zip(dir / "book.xlsx",
              workbook({{"Vacía", ""}, {"Datos", cells}}, "<si><t>a|b</t></si><si><r><t>x</t></r><r><t>y</t></r></si>"));
    auto document = extract_text(dir / "book.xlsx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::spreadsheet);
    EXPECT_NE(document->content.find("**Tipo:** Hoja de cálculo Excel | **Hojas:** 2\n\n---\n\n## Hoja 1: Vacía\n\n"
                                     "## Contenido de la Hoja de Cálculo\n\n*Hoja vacía*\n\n## Hoja 2: Datos\n\n"),
              std::string::npos);
    EXPECT_NE(document->content.find("| a\\|b | xy |\n| --- | --- |\n| 3 | 2.50 |\n| Sí | #ERROR:Div0 |\n"
                                     "| 2024-03-05 | two lines |\n"),
              std::string::npos);
    ASSERT_EQ(document->pages.size(), 2u);
    EXPECT_EQ(document->pages[0].text, "");

    std::string many;
    // The first row serves as the table header, and 500 more are shown below it. Of 502 rows the
    // last one shown is therefore 501, and exactly one is reported as left out.
    for (int r = 1; r <= 502; ++r) many += fmt::format("<row r=\"{}\"><c r=\"A{}\"><v>{}</v></c></row>", r, r, r);
    write_zip(dir / "502.xlsx", workbook({{"S", many}}));
    auto capped = *extract_text(dir / "502.xlsx", 0);
    EXPECT_NE(capped.content.find("| 501 |\n\n*... 1 filas adicionales omitidas ...*\n"), std::string::npos);

    // One sheet with data is enough for the normal method, as in the first workbook; here every
    // sheet is blank.
    write_zip(dir / "blank.xlsx", workbook({{"A", ""}, {"B", ""}}));
    EXPECT_EQ(extract_text(dir / "blank.xlsx", 0)->method, extraction_method::spreadsheet_empty);
    write_file(dir / "fake.xls", "not a workbook");
    EXPECT_FALSE(extract_text(dir / "fake.xls", 0));
}

TEST(Spreadsheet, RichTextRunsKeepTheirPreservedSpaces) {
    TempDir dir;
    // Excel writes the space between a plain and a bold word as a run of its own.
    auto shared = "<si><r><t>Hola</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> </t></r><r><t>mundo</t></r></si>";
    // The space is stored both ways, in a shared string and in an inline one, and must survive in
    // each.
    auto cells = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><r><t>a</t></r>"
                 "<r><t xml:space=\"preserve\"> </t></r><r><t>b</t></r></is></c></row>";
    write_zip(dir / "rich.xlsx", workbook({{"S", cells}}, shared));
    auto document = extract_text(dir / "rich.xlsx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_NE(document->content.find("| Hola mundo | a b |"), std::string::npos) << document->content;
    // The typed reader has to keep the same space in its cell values as the Markdown does.
    auto typed = read_typed_workbook(dir / "rich.xlsx", 1);
    ASSERT_TRUE(typed && typed->ranges[0]);
    EXPECT_EQ(typed->ranges[0]->rows[0][0], CellValue{std::string("Hola mundo")});
    EXPECT_EQ(typed->ranges[0]->rows[0][1], CellValue{std::string("a b")});
}

TEST(Spreadsheet, WhichNumberFormatsAreDates) {
    struct Case {
        std::uint32_t id;
        const char* code;
        bool date;
    };
    // For ids below 164 the code is empty and the id alone decides; for 164 the code does. Letters
    // count as date parts only when they are live: the d in [Red], in a quoted "days" or after a
    // backslash must not turn a number into a date, while a locale prefix such as [$-409] must not
    // hide the date behind it.
    const Case cases[] = {
        {0, "", false},           {14, "", true},          {22, "", true},          {45, "", true},
        {47, "", true},           {2, "", false},          {164, "dd/mm/yyyy", true}, {164, "h:mm AM/PM", true},
        {164, "[$-409]mmm-yy", true}, {164, "[Red]0.00", false}, {164, "0.00 \"days\"", false},
        {164, "#,##0\\d", false},  {164, "0;[Red]-0;\"d\"", false}, {164, "_(* #,##0_)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(workbook_parts::is_date_format(c.id, c.code), c.date) << c.id << " " << c.code;
}

TEST(Spreadsheet, NumberAndDateTexts) {
    // Whole numbers lose their decimals and others are given exactly two.
    EXPECT_EQ(number_cell_text(3.14159), "3.14");
    EXPECT_EQ(number_cell_text(7.0), "7");
    EXPECT_EQ(number_cell_text(-2.5), "-2.50");
    EXPECT_EQ(serial_date_text(1), "1900-01-01");
    // Excel counts a 29 February 1900 that never existed as day 60. Serials 1 and 61 are 60 apart,
    // but the dates 1900-01-01 and 1900-03-01 are only 59 days apart, so the conversion must shift
    // on one side of that day.
    EXPECT_EQ(serial_date_text(61), "1900-03-01");
    // The fraction is the part of the day: .5 is noon. A serial below 1 has no date, so 0.75 gives
    // 18 of 24 hours and the time alone.
    EXPECT_EQ(serial_date_text(45123.5), "2023-07-16 12:00:00");
    EXPECT_EQ(serial_date_text(0.75), "18:00:00");
}


// A package with an entry that inflates past a size limit is too large to read, whichever reader opens that entry
// and whatever it holds: never a document without text, a workbook without data or a presentation without slides.
TEST(Packages, AnEntryPastASizeLimitMakesTheFileTooLargeInEveryReader) {
    TempDir dir;
    ExtractionLimits limits;
    limits.max_entry_bytes = 64 << 10;
    const std::string big(200 << 10, 'x');  // about 1 KB deflated: past the entry bound, not the ratio's 1 MiB floor
    std::string big_rows;
    for (int r = 1; big_rows.size() < (200u << 10); ++r)
        big_rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
    // Works on its own copy, so book can be reused for several cases. A name that matches no entry
    // changes nothing; the file would then be read normally and its case would fail.
    auto with = [](Entries entries, const std::string& name, const std::string& bytes) {
        for (auto& entry : entries)
            if (entry.first == name) entry.second = bytes;
        return entries;
    };
    // The case below enlarges the second sheet and leaves the first readable, so a reader that
    // merely skipped the oversized sheet would return a document and be caught.
    const auto book = workbook({{"Uno", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}, {"Dos", ""}});
    // Sheets each within the entry bound that together pass the package's total.
    limits.max_total_uncompressed = 512 << 10;
    Entries many_sheets;
    {
        std::string rows;
        for (int r = 1; rows.size() < (40u << 10); ++r)
            rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
        std::vector<std::pair<std::string, std::string>> sheets;
        // Twenty sheets of about 40 KiB are some 800 KiB, past the 512 KiB total, while each is
        // below the 64 KiB entry bound.
        for (int i = 0; i < 20; ++i) sheets.emplace_back(fmt::format("H{}", i), rows);
        many_sheets = workbook(sheets);
    }
    struct Case {
        const char* name;
        Entries entries;
    };
    // Several of these parts are ones a reader can do without: a deck without a list or a slide
    // without notes still reads. An oversized part must not be taken for an absent one. In
    // rels.docx the bulk is an XML comment, since what counts is the bytes inflated and not what
    // they mean.
    const Case cases[] = {
        {"sheet.xlsx", with(book, "xl/worksheets/sheet2.xml", sheet_xml(big_rows))},
        {"sheets.xlsx", many_sheets},
        {"strings.xlsx", with(book, "xl/sharedStrings.xml", "<sst xmlns=\"m\"><si><t>" + big + "</t></si></sst>")},
        {"rels.xlsx", with(book, "xl/_rels/workbook.xml.rels", "<Relationships>" + big + "</Relationships>")},
        {"body.docx", docx_entries(paragraph(run(big)))},
        {"rels.docx", docx_entries(paragraph(run("x")), "", "<!--" + big + "-->")},
        {"slide.pptx", with(pptx_entries(true), "ppt/slides/slide2.xml", "<p:sld>" + big + "</p:sld>")},
        {"notes.pptx", with(pptx_entries(true), "ppt/notesSlides/notesSlide9.xml", "<p:notes>" + big + "</p:notes>")},
        {"list.pptx", with(pptx_entries(true), "ppt/presentation.xml", "<p:presentation>" + big + "</p:presentation>")},
    };
    ExtractionSettings through_helper;
    through_helper.limits = limits;
    for (const auto& c : cases) {
        write_zip(dir / c.name, c.entries);
        auto document = extract_text(dir / c.name, 0, through_helper);
        // The method can be read in the message because it is evaluated only when the assertion
        // fails, which is when a document is there.
        ASSERT_FALSE(document) << c.name << ": " << document->method;
        EXPECT_EQ(document.error().message(), too_large) << c.name;
        EXPECT_TRUE(document.error().is(ExtractError::Hostile)) << c.name;
        // Workbooks have a second reader for typed values, which must refuse the same files with
        // the same words.
        if (std::string_view(c.name).ends_with(".xlsx")) {
            auto typed = read_typed_workbook(dir / c.name, 100, limits);
            ASSERT_FALSE(typed) << c.name;
            EXPECT_EQ(typed.error().message(), too_large) << c.name;
        }
    }
    // The same entries within the limit read as before.
    write_zip(dir / "small.xlsx", book);
    EXPECT_TRUE(extract_text(dir / "small.xlsx", 0, through_helper));
    // An OpenDocument spreadsheet whose content passes the bound.
    write_zip(dir / "big.ods", {{"content.xml", "<office:document-content>" + big + "</office:document-content>"}});
    auto ods = read_typed_workbook(dir / "big.ods", 10, limits);
    ASSERT_FALSE(ods);
    EXPECT_EQ(ods.error().message(), too_large);
}

// Every failure the user sees is worded in Spanish; the English words of the reader or library are in the cause.
TEST(Packages, FailuresAreWordedForTheUserAndKeepTheReadersWordsInTheCause) {
    TempDir dir;
    write_file(dir / "not-zip.docx", "plain text, not a package");
    write_zip(dir / "no-workbook.xlsx", {{"docProps/app.xml", "<x/>"}});
    write_zip(dir / "bad-list.xlsx", {{"xl/workbook.xml", "<workbook"}});
    // The byte E1 is "á" in Latin-1 but starts a longer sequence in UTF-8, and the "r" after it
    // cannot continue one, so the body is invalid UTF-8 inside a sound zip.
    write_zip(dir / "latin1.docx", docx_entries(paragraph(run("\xE1rbol"))));
    // The length is given because the text starts with a zero byte: without it the string would
    // end there and the file would be empty. Three control or high bytes and the eight of "
    // binario" make 11.
    write_file(dir / "latin1-binary.txt", std::string("\0\xFF\x01 binario", 11));
    // The message is compared whole, whereas the cause is only searched for in the error chain,
    // which may hold other text around it.
    struct Case {
        const char* name;
        std::string message;
        std::string cause;
    };
    const Case cases[] = {
        {"not-zip.docx", "El archivo está dañado o no es un documento válido", "Not a zip archive"},
        {"no-workbook.xlsx", "Cannot detect file format", "no xl/workbook.xml"},
        {"bad-list.xlsx", "El libro de Excel está dañado o no es válido", "malformed XML"},
        {"latin1.docx", "Failed to read document.xml: no es texto UTF-8 válido", "stream did not contain valid UTF-8"},
        {"latin1-binary.txt", "El archivo no es texto legible: no está en UTF-8 ni en otra codificación reconocida",
         "stream did not contain valid UTF-8"},
        {"missing.docx", "El archivo no existe", "No such file or directory"},
    };
    // No file called missing.docx is written above, so that case exercises a path that does not
    // exist.
    for (const auto& c : cases) {
        auto document = extract_text(dir / c.name, 0);
        ASSERT_FALSE(document) << c.name << ": " << document->method;
        EXPECT_EQ(document.error().message(), c.message) << c.name;
        EXPECT_NE(document.error().chain().find(c.cause), std::string::npos) << c.name << ": " << document.error().chain();
    }
}

}  // namespace
}  // namespace lumora::extract
