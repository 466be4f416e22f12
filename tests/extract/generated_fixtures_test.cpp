#include <gtest/gtest.h>

#include <cstdlib>

#include "config/extraction_methods.h"
#include "extract/extract_text.h"
#include "extract/typed_workbook.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;

std::filesystem::path generator() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "extract" /
           "generate.py";
}

class GeneratedFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("lumora-extract-fixtures");
        auto command = "/usr/bin/python3 '" + generator().string() + "' '" + dir_->path().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path file(const char* name) { return dir_->path() / name; }
    static TempDir* dir_;
};
TempDir* GeneratedFixtures::dir_ = nullptr;

TEST_F(GeneratedFixtures, RealFilesOfEveryFormat) {
    struct Case {
        const char* name;
        std::string_view method;
        std::vector<const char*> contains;
    };
    const Case cases[] = {
        {"report.docx", extraction_method::docx,
         {"**Título:** Informe anual", "# Resumen del año", "Ventas totales del trimestre 1.", "| Región | Importe |",
          "### Página 2"}},
        {"book.xlsx", extraction_method::spreadsheet,
         {"## Hoja 1: Ventas", "| Fecha | Cliente | Importe | Pagado |", "| 2024-01-01 |", "*Hoja vacía*"}},
        {"doc.pdf", extraction_method::pdf,
         {"**Título:** Año fiscal", "**Autor:** Ana Muñoz", "### Página 1", "### Página 3", "Página de prueba 3"}},
        {"deck.pptx", extraction_method::pptx,
         {"### Página 1\n\nDiapositiva 1: ", "**Notas:** Notas de la diapositiva 1", "| Región | Total |",
          "**Notas:** Notas de la diapositiva 3"}},
        {"data.csv", extraction_method::csv, {"| Pérez, Ana | Dijo \"sí\" y luego se fue | 12.5 |"}},
        {"data.json", extraction_method::json, {"empresa: Lumora", "| nombre | saldo |"}},
        {"config.yaml", extraction_method::yaml, {"servidor.puerto: 8080", "usuarios[1]: luis"}},
        {"catalog.xml", extraction_method::xml, {"catalogo > libro > titulo: Cien años", "precio.moneda: EUR"}},
        {"page.html", extraction_method::html, {"# Página de ejemplo", "# Bienvenida", "- [Documento]("}},
        {"notas.txt", extraction_method::plain_text, {"señor Núñez pagó 20 €"}},
        {"laughs.xml", extraction_method::xml, {"lolz: &lol9;"}},
        {"deep.json", extraction_method::plain_text, {"[[[["}},
        {"truncated.pdf", extraction_method::pdf_unreadable, {"# Error de Extracción"}},
        {"garbage.pdf", extraction_method::pdf_unreadable, {}},
    };
    for (const auto& c : cases) {
        auto document = extract_text(file(c.name), 30000);
        ASSERT_TRUE(document) << c.name << ": " << document.error().message();
        EXPECT_EQ(document->method, c.method) << c.name << "\n" << document->content.substr(0, 2000);
        for (const char* text : c.contains)
            EXPECT_NE(document->content.find(text), std::string::npos) << c.name << " lacks " << text << "\n"
                                                                       << document->content.substr(0, 3000);
    }
    // The first page of the flate bomb inflates to 1 GiB: it is skipped unread, and the page after it is read.
    auto bomb = extract_text(file("bomb.pdf"), 30000);
    ASSERT_TRUE(bomb) << bomb.error().message();
    EXPECT_EQ(bomb->method, extraction_method::pdf);
    EXPECT_NE(bomb->content.find("### Página 2\n\nSegunda pagina legible"), std::string::npos) << bomb->content;
    EXPECT_EQ(bomb->content.find("Pagina bomba"), std::string::npos);
    // The deck lists its last part first: the order of the list wins over the part names.
    auto deck = *extract_text(file("deck.pptx"), 0);
    EXPECT_EQ(deck.content.find("Notas de la diapositiva 2\n\n### Página 1"), std::string::npos);
}

TEST_F(GeneratedFixtures, HostilePackagesAreRefused) {
    for (const char* name : {"bomb.docx", "garbage.docx"}) {
        auto document = extract_text(file(name), 0);
        EXPECT_FALSE(document) << name;
    }
}

TEST_F(GeneratedFixtures, LegacyWorkbookKeepsEveryCellKind) {
    const std::string long_text = std::string(8300, 'x') + "ñandú €";
    auto typed = read_typed_workbook(file("legacy.xls"), 10);
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_EQ(typed->sheet_names, (std::vector<std::string>{"Datos", "Año"}));
    ASSERT_EQ(typed->ranges.size(), 2u);
    ASSERT_TRUE(typed->ranges[0]);
    using Row = std::vector<CellValue>;
    const CellValue none = CellEmpty{};
    const std::vector<Row> expected = {
        {std::string("true"), std::string("123456"), std::string("Región"), none, none},
        {42.5, std::string("calculado"), true, CellError{"#N/A"}, none},
        {true, false, CellError{"#DIV/0!"}, none, none},
        {std::int64_t{7}, 3.14, std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
        {CellDateSerial{45356.0}, CellDateSerial{45356.5}, std::string("en línea"), none, none},
        {long_text, none, none, none, none},
    };
    ASSERT_EQ(typed->ranges[0]->rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(typed->ranges[0]->rows[r], expected[r]) << "row " << r;
    ASSERT_TRUE(typed->ranges[1]);
    EXPECT_EQ(typed->ranges[1]->rows, (std::vector<Row>{{std::string("ñ")}}));

    auto document = extract_text(file("legacy.xls"), 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::spreadsheet);
    for (const char* text : {"## Hoja 1: Datos", "| true | 123456 | Región |  |  |\n", "| 42.50 | calculado | Sí | #ERROR:NA |  |\n",
                             "| Sí | No | #ERROR:Div0 |  |  |\n", "| 7 | 3.14 | 1 | 2 | 3 |\n",
                             "| 2024-03-05 | 2024-03-05 12:00:00 | en línea |  |  |\n", "xxxñandú € |", "## Hoja 2: Año"})
        EXPECT_NE(document->content.find(text), std::string::npos) << "lacks " << text << "\n"
                                                                   << document->content.substr(0, 600);

    // A workbook small enough to live in the compound file's mini stream.
    auto small = read_typed_workbook(file("small.xls"), 10);
    ASSERT_TRUE(small) << small.error().message();
    EXPECT_EQ(small->sheet_names, std::vector<std::string>{"Corta"});
    ASSERT_TRUE(small->ranges.at(0));
    EXPECT_EQ(small->ranges[0]->rows, (std::vector<Row>{{std::string("pequeña")}}));

    ExtractionLimits few;
    few.max_spreadsheet_cells = 4;
    auto capped = read_typed_workbook(file("legacy.xls"), 10, few);
    ASSERT_TRUE(capped);
    EXPECT_FALSE(capped->ranges.at(0));
}

TEST_F(GeneratedFixtures, DamagedLegacyWorkbooksFailCleanly) {
    // A sector chain that points back into itself, and a file cut in the middle of its workbook stream.
    for (const char* name : {"loop.xls", "cut.xls"}) {
        EXPECT_FALSE(read_typed_workbook(file(name), 10)) << name;
        auto document = extract_text(file(name), 0);
        EXPECT_TRUE(!document || document->method != extraction_method::spreadsheet) << name;
    }
    auto loop = read_typed_workbook(file("loop.xls"), 10);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().message(), "No se pudo leer el libro de Excel 97-2003; puede estar dañado");
    EXPECT_NE(loop.error().chain().find("loops"), std::string::npos) << loop.error().chain();
}

// Excel 5.0/95 workbooks are a format of their own: the error names it, rather than calling the file damaged.
TEST_F(GeneratedFixtures, Excel95WorkbooksAreNamedAsSuch) {
    for (const char* name : {"excel95.xls", "excel95-renamed.xls"}) {
        auto typed = read_typed_workbook(file(name), 10);
        ASSERT_FALSE(typed) << name;
        EXPECT_EQ(typed.error().message(), "Excel 5.0/95 workbooks are not supported; only Excel 97 and later")
            << name;
        EXPECT_FALSE(extract_text(file(name), 0)) << name;
    }
}

}  // namespace
}  // namespace lumora::extract
