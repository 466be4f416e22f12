/*
 * Checks what the documents server says about files and what it gets from the vision model. Each
 * fixture test first puts its input in the temporary root, then calls the server directly and
 * examines the answer, usually as parsed JSON. Where a picture or page goes to the vision model,
 * the loopback peer's answer has to be set before the call, because the request is made during it;
 * one test then also inspects the request the peer received. The page size calculation is tested
 * alone, without server or files.
 */
#include <fstream>
#include <iterator>

#include "documents/pdf_ocr.h"
#include "documents_fixture.h"

namespace documents_test {
namespace {

using namespace lumora::tools;
using testing_support::ScriptedResponse;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the caller's first search then reports.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Describe : public DocumentsFixture {};

TEST_F(Describe, APdfWhoseResourcesAreReferencedHasText) {
    make_text_pdf(path("inline.pdf"), 4);
    // The same pages with each page's resources moved into an object of its own, referred to from the page.
    python(R"(
import sys
from pypdf import PdfReader, PdfWriter
from pypdf.generic import NameObject
writer = PdfWriter()
for page in PdfReader(sys.argv[1] + '/inline.pdf').pages:
    added = writer.add_page(page)
    added[NameObject('/Resources')] = writer._add_object(added['/Resources'])
writer.write(sys.argv[1] + '/informe.pdf')
)",
           fs::canonical(root.path()).string());
    const std::string raw = file_text(path("informe.pdf"));
    // These two checks guard the input, not the tool. A reference such as "/Resources 5 0 R"
    // passes both, while a dictionary written in place, "/Resources <<", fails the second; without
    // them the test could pass on a file that lacks the case it is about.
    ASSERT_NE(raw.find("/Resources "), std::string::npos);
    ASSERT_EQ(raw.find("/Resources <<"), std::string::npos) << "resources must be referenced, not inline";
    auto d = parsed(server->describe_document({path("informe.pdf")}, token));
    EXPECT_EQ(d["file_type"], "pdf");
    EXPECT_EQ(d["pages"], 4);
    EXPECT_EQ(d["has_text"], true) << d.dump();
    EXPECT_EQ(d["orientation"], "portrait");
    // Sizes are in points and come from the generator's defaults, 612 by 792. The height is the
    // larger, hence portrait; the 842 by 595 page below is the opposite case.
    EXPECT_EQ(d["page_size"]["width_pt"], 612.0);
    EXPECT_EQ(d["page_size"]["height_pt"], 792.0);

    make_text_pdf(path("apaisado.pdf"), 1, 842, 595);
    EXPECT_EQ(parsed(server->describe_document({path("apaisado.pdf")}, token))["orientation"], "landscape");
    python("import sys\nfrom pypdf import PdfWriter\nw = PdfWriter()\nw.add_blank_page(612, 792)\n"
           "w.write(sys.argv[1])\n",
           path("blanco.pdf"));
    // The negative case: a page with nothing on it must not be reported as having text.
    EXPECT_EQ(parsed(server->describe_document({path("blanco.pdf")}, token))["has_text"], false);
}

TEST_F(Describe, WordHeadingsTablesAndCounts) {
    const core::Json content = core::Json::array(
        {{{"type", "heading"}, {"text", "Título"}, {"level", 1}},
         {{"type", "paragraph"}, {"text", "Uno"}},
         {{"type", "table"}, {"headers", {"a", "b", "c", "d"}}, {"rows", {{"1", "2", "3", "4"}, {"5", "6", "7", "8"}}}},
         {{"type", "paragraph"}, {"text", "Dos"}}});
    ASSERT_EQ(parsed(server->docx_create({path("d.docx"), std::nullopt, content}, token))["success"], true);
    // The raw text is kept beside the parsed value because parsing into `nlohmann::json` sorts the
    // keys, so the order of the fields can only be checked in the text.
    const std::string text = server->describe_document({path("d.docx")}, token);
    auto d = parsed(text);
    EXPECT_EQ(d["headings"], nlohmann::json::parse(R"([{"level":1,"text":"Título"}])"));
    // The heading and the two paragraphs make three; the paragraphs inside the table's cells are
    // not counted.
    EXPECT_EQ(d["paragraphs_count"], 3);
    // The header row counts as a row: one of headers and two of data give 3. The index starts at
    // 0.
    EXPECT_EQ(d["tables"], nlohmann::json::parse(R"([{"cols":4,"index":0,"rows":3}])"));
    EXPECT_EQ(d["tables_count"], 1);
    EXPECT_EQ(d["pages_estimate"], 1);
    // path, file_type and file_size first, then the details in name order.
    EXPECT_LT(text.find("\"file_size\""), text.find("\"headings\""));
    EXPECT_LT(text.find("\"headings\""), text.find("\"images_count\""));
}

TEST_F(Describe, TextSpreadsheetAndOtherKinds) {
    // The upper-case extension must be reported as "md". A CRLF counts as one line break and the
    // last line needs none after it, so "uno", CRLF, "dos" is two lines.
    testing_support::write_file(path("notas.MD"), "uno\r\ndos");
    auto md = parsed(server->describe_document({path("notas.MD")}, token));
    EXPECT_EQ(md["file_type"], "md");
    EXPECT_EQ(md["line_count"], 2);
    EXPECT_EQ(md["encoding"], "utf-8");
    // Neither byte can occur in UTF-8, so the file exists but cannot be read as text, and the
    // answer is an error message instead of a line count.
    testing_support::write_file(path("mal.txt"), "\xff\xfe");
    EXPECT_TRUE(parsed(server->describe_document({path("mal.txt")}, token))["message"].get<std::string>().starts_with(
        "Failed to read file: "));
    // One letter is no real spreadsheet, yet this kind still gets its answer: exactly three
    // fields, with no details and no error.
    testing_support::write_file(path("datos.ods"), "x");
    auto ods = parsed(server->describe_document({path("datos.ods")}, token));
    EXPECT_EQ(ods.size(), 3u);
    EXPECT_EQ(ods["file_type"], "ods");

    python("import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws['A1'] = 3\nws['B1'] = 'Nombre'\n"
           "ws['C1'] = '#DIV/0!'\nwb.create_sheet('Vacía')\nwb.save(sys.argv[1])\n",
           path("libro.xlsx"));
    auto xlsx = parsed(server->describe_document({path("libro.xlsx")}, token));
    // Headers are the cells of the first row with their types kept: the number stays a number, and
    // an error value becomes a string with a prefix.
    EXPECT_EQ(xlsx["sheets"][0]["headers"], nlohmann::json::parse(R"([3,"Nombre","#ERROR: #DIV/0!"])")) << xlsx.dump();
    EXPECT_EQ(xlsx["sheets"][1]["rows"], 0);
    // An empty sheet is still listed, with an empty array of headers and not a null.
    EXPECT_EQ(xlsx["sheets"][1]["headers"], nlohmann::json::array());
}

class Vision : public DocumentsFixture {};

TEST_F(Vision, AScannedPageIsTranscribedByTheVisionModel) {
    make_scanned_pdf(path("scan.pdf"));
    vision_peer.answer(ScriptedResponse::json(testing_support::chat_response_body("ACTA DE LA REUNION")));
    auto answer = parsed(server->pdf_ocr({path("scan.pdf"), std::nullopt, std::nullopt}, token));
    ASSERT_EQ(answer["type"], "pdf_ocr") << answer.dump();
    // The engine's name, "vision-test", is the model name given in the fixture's options. The page
    // range and the total are both written, even for a single page.
    EXPECT_EQ(answer["content"], "# OCR: scan.pdf\n\n*Páginas 1-1 de 1 total (motor: vision-test Vision)*\n"
                                 "\n---\n\n## Página 1\n\nACTA DE LA REUNION\n");
    auto request = nlohmann::json::parse(vision_peer.last_request()->body);
    EXPECT_EQ(request["messages"][0]["content"], std::string(lumora::documents::kOcrSystemPrompt));
    // The second message carries a list of parts, and the picture is the one at index 1.
    const auto url = request["messages"][1]["content"][1]["image_url"]["url"].get<std::string>();
    // "iVBOR" is how the PNG signature begins in base64, so this shows that a real PNG was sent.
    // The failure message is cut to 40 characters because the whole picture follows.
    EXPECT_TRUE(url.starts_with("data:image/png;base64,iVBOR")) << url.substr(0, 40);
    EXPECT_EQ(request["max_completion_tokens"], 4000);
}

TEST_F(Vision, AFailedPageKeepsTheOthers) {
    make_text_pdf(path("tres.pdf"), 3);
    vision_peer.answer(ScriptedResponse::status_only(500));
    // The second count is a number of pages, not a last page: starting at 2 and taking 2 gives
    // pages 2-3.
    auto answer = parsed(server->pdf_ocr({path("tres.pdf"), Count{2}, Count{2}}, token));
    const auto content = answer["content"].get<std::string>();
    EXPECT_NE(content.find("*Páginas 2-3 de 3 total"), std::string::npos) << content;
    EXPECT_NE(content.find("## Página 2\n\n*Error al procesar esta página: Vision OCR failed: "), std::string::npos);
    // Page 3 has its own section after page 2 has failed, so one failure is written into the text
    // and the loop goes on to the next page.
    EXPECT_NE(content.find("## Página 3\n\n*Error al procesar esta página: "), std::string::npos);
}

// The expected sizes fit the page inside 1275 by 1650 pixels with its proportions kept, using the
// smaller of the two scales. For 595 by 842 the height decides: 1650/842 is about 1.96, and 595
// times that rounds to 1166. For 842 by 595 the width decides: 1275/842 is about 1.514, and 595
// times that rounds to 901.
TEST(OcrRender, PageSizesInPixels) {
    struct Case {
        double w, h;
        int width, height;
    } cases[] = {{612, 792, 1275, 1650}, {595, 842, 1166, 1650}, {842, 595, 901, 1275}};
    for (const auto& c : cases) {
        const auto size = lumora::documents::ocr_render_size(c.w, c.h);
        EXPECT_EQ(size.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.height) << c.w << "x" << c.h;
    }
}

// The script stores image1.png uncompressed, so its PNG signature can be found in the raw package,
// and overwrites eight bytes shortly after it. The entry's checksum then no longer matches and
// reading it fails, while the rest of the package stays readable.
TEST_F(Vision, OneUnreadablePictureDoesNotDiscardTheOtherDescriptions) {
    // Two pictures; the first one's stored bytes are damaged so that it cannot be read from the package.
    python(R"(
import sys, zipfile, docx
from PIL import Image
base = sys.argv[1]
for name, colour in (('a', 'red'), ('b', 'blue')):
    Image.new('RGB', (40, 30), colour).save(base + name + '.png')
d = docx.Document()
d.add_picture(base + 'a.png')
d.add_page_break()
d.add_picture(base + 'b.png')
d.save(base + 'tmp.docx')
src = zipfile.ZipFile(base + 'tmp.docx')
with zipfile.ZipFile(base, 'w') as out:
    for info in src.infolist():
        data = src.read(info.filename)
        if info.filename == 'word/media/image1.png':
            info.compress_type = zipfile.ZIP_STORED
            out.writestr(info, data)
        else:
            out.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
raw = bytearray(open(base, 'rb').read())
at = raw.find(b'\x89PNG')
raw[at + 20:at + 28] = b'XXXXXXXX'
open(base, 'wb').write(bytes(raw))
)",
           path("fotos.docx"));
    vision_peer.answer(ScriptedResponse::json(testing_support::chat_response_body("Un cuadrado azul")));
    auto answer = parsed(server->docx_extract_images({path("fotos.docx"), std::nullopt, std::nullopt}, token));
    // The damaged picture still counts as found and keeps its place in the list, so index 0 is the
    // red one with an error and index 1 the blue one.
    ASSERT_EQ(answer["images_found"], 2) << answer.dump();
    ASSERT_EQ(answer["images"].size(), 2u) << answer.dump();
    EXPECT_TRUE(answer["images"][0].contains("error")) << answer.dump();
    EXPECT_EQ(answer["images"][1]["description"], "Un cuadrado azul");
    // The page break between the two pictures is what puts the second on page 2.
    EXPECT_EQ(answer["images"][1]["page"], 2);
    EXPECT_EQ(answer["images_described"], 2);
}

}  // namespace
}  // namespace documents_test
