/*
 * Runs the Word, Excel, PowerPoint and PDF tools of the documents server on real files, and checks
 * what one tool wrote by reading it back with another. Success is asserted before reading back,
 * because the later calls need the file the earlier one left. Requests are mostly filled in by
 * position, with `std::nullopt` for an option left out, so their values must follow the order of
 * the structure's fields. The last two tests cover refusals, which come back as ordinary JSON
 * answers with `error` set to true.
 */
#include "documents_fixture.h"

namespace documents_test {
namespace {

using namespace lumora::tools;

class ScriptTools : public DocumentsFixture {};

TEST_F(ScriptTools, AWordDocumentIsCreatedReadAndItsTableEdited) {
    // The table's rows are built with explicit `array` calls for a reason: in plain braces, a list
    // holding only the pair "Enero", "10" would be taken for an object with the key "Enero".
    const core::Json content = core::Json::array(
        {{{"type", "heading"}, {"text", "Informe anual"}, {"level", 1}},
         {{"type", "paragraph"}, {"text", "Resumen en español"}},
         {{"type", "table"}, {"headers", {"Mes", "Total"}}, {"rows", core::Json::array({core::Json::array({"Enero", "10"})})}}});
    // Nothing has made the folder "sub" in the fresh root, so creating the document has to create
    // the folder too.
    auto created = parsed(server->docx_create({path("sub/informe.docx"), std::nullopt, content}, token));
    ASSERT_EQ(created["success"], true) << created.dump();

    auto read = parsed(server->docx_read({path("sub/informe.docx"), std::nullopt, std::nullopt}, token));
    ASSERT_EQ(read["total_elements"], 3) << read.dump();
    EXPECT_EQ(read["elements"][0]["type"], "heading");
    EXPECT_EQ(read["elements"][1]["text"], "Resumen en español");
    // Row 0 is the header row, so [1][1] is the second cell of the first data row.
    EXPECT_EQ(read["elements"][2]["rows"][1][1], "10");

    DocxEditOperation edit;
    edit.op_type = "edit_table_cell";
    // The edit counts from zero and includes the header row, just as the read does: table 0, row
    // 1, column 1 is the cell that held "10".
    edit.table_index = Count{0};
    edit.row = Count{1};
    edit.col = Count{1};
    edit.text = "99";
    auto edited = parsed(server->docx_edit({path("sub/informe.docx"), {edit}}, token));
    ASSERT_EQ(edited["success"], true) << edited.dump();
    // Reading the table again proves that the edit reached the file; the edit's own answer would
    // not show it.
    auto table = parsed(server->docx_table_read({path("sub/informe.docx"), Count{0}, std::nullopt, std::nullopt}, token));
    EXPECT_EQ(table["rows"][1][1], "99");
}

TEST_F(ScriptTools, AWorkbookCellIsEditedAndReadBack) {
    ExcelSheetDefinition sheet{"Ventas", std::vector<std::string>{"Mes", "Total"},
                               CellRows{{core::Json("Enero"), core::Json(10)}, {core::Json("Febrero"), core::Json(20)}}, std::nullopt, true};
    ASSERT_EQ(parsed(server->excel_create({path("ventas.xlsx"), {sheet}}, token))["success"], true);
    ExcelEditOperation write;
    write.op_type = "write_cell";
    // The headers take row 1 of the sheet, so "Enero" is in row 2 and "Febrero" in row 3. B3 is
    // therefore February's total, 20 before the edit.
    write.cell = "B3";
    write.value = core::Json(42);
    ASSERT_EQ(parsed(server->excel_edit({path("ventas.xlsx"), {write}}, token))["success"], true);
    auto read = parsed(server->excel_read({path("ventas.xlsx"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}, token));
    // The data includes the header row, so index 2 is sheet row 3. The label beside the edited
    // cell must be unchanged.
    EXPECT_EQ(read["data"][2], nlohmann::json::array({"Febrero", 42})) << read.dump();
    auto found = parsed(server->excel_find({path("ventas.xlsx"), "ener", std::nullopt, std::string("label"),
                                            std::nullopt, std::nullopt}, token));
    // The search text "ener" matches "Enero" in spite of its case and missing ending. In label
    // mode the value returned is that of the cell beside the label, 10, not the label itself.
    EXPECT_EQ(found["results"][0]["value"], 10) << found.dump();
}

TEST_F(ScriptTools, APresentationIsCreatedWithoutAPowerPointLibraryAndReadBack) {
    const core::Json slides = core::Json::array(
        {{{"title", "Resultados"}, {"content", {{{"type", "bullets"}, {"items", {"Ventas", "Costes"}}}}},
          {"notes", "Hablar despacio"}}});
    ASSERT_EQ(parsed(server->pptx_create({path("p.pptx"), std::string("Demo"), std::nullopt, slides}, token))["success"],
              true);
    auto read = parsed(server->pptx_read({path("p.pptx"), std::nullopt, std::nullopt}, token));
    // The presentation's title, "Demo", does not add a slide of its own.
    EXPECT_EQ(read["total_slides"], 1);
    EXPECT_EQ(read["slides"][0]["title"], "Resultados");
    // Each bullet is a separate text, and the slide's title is not repeated among them.
    EXPECT_EQ(read["slides"][0]["texts"], nlohmann::json::array({"Ventas", "Costes"}));
    EXPECT_EQ(read["slides"][0]["notes"], "Hablar despacio");
}

// No chart is drawn: the answer must not pass a table off as a chart, so it names each chart written as a table.
TEST_F(ScriptTools, AChartBlockIsWrittenAsATableAndTheAnswerSaysSo) {
    const core::Json chart = {{"type", "chart"},
                              {"chart_type", "column"},
                              {"chart_title", "Ventas por trimestre"},
                              {"categories", {"T1", "T2"}},
                              {"series", core::Json::array({{{"name", "2024"}, {"values", {10, 20}}}})}};
    // The chart is placed on the second slide so that the reported number shows its base: slides
    // count from 1, giving 2. The first slide holds only text and must not be reported.
    const core::Json slides = core::Json::array(
        {{{"title", "Portada"}, {"content", {{{"type", "text"}, {"text", "Hola"}}}}},
         {{"title", "Cifras"}, {"content", core::Json::array({chart})}}});
    auto created = parsed(server->pptx_create({path("c.pptx"), std::nullopt, std::nullopt, slides}, token));
    ASSERT_EQ(created["success"], true) << created.dump();
    EXPECT_EQ(created["charts_as_tables"],
              nlohmann::json::parse(R"([{"slide": 2, "chart_title": "Ventas por trimestre"}])")) << created.dump();
    EXPECT_NE(created["note"].get<std::string>().find("no se dibujó ningún gráfico"), std::string::npos);

    auto read = parsed(server->pptx_read({path("c.pptx"), std::nullopt, std::nullopt}, token));
    // The table has an empty corner cell followed by the categories, then one row per series that
    // starts with its name. The numbers 10 and 20 come back as strings, since they are now the
    // text of cells.
    EXPECT_EQ(read["slides"][1]["tables"][0], nlohmann::json::parse(R"([["", "T1", "T2"], ["2024", "10", "20"]])"))
        << read.dump();

    const core::Json plain = core::Json::array({{{"title", "Solo texto"}}});
    auto without = parsed(server->pptx_create({path("t.pptx"), std::nullopt, std::nullopt, plain}, token));
    // With no chart the two fields are absent, not present and empty.
    EXPECT_FALSE(without.contains("charts_as_tables")) << without.dump();
    EXPECT_FALSE(without.contains("note"));
}

TEST_F(ScriptTools, PdfPagesAreReorderedIntoANewFileAndRead) {
    make_text_pdf(path("a.pdf"), 3);
    // The list gives, for each position in the new file, the page of the source to put there,
    // counting from 1: 3, 1, 2 makes the old third page the first.
    auto reordered = parsed(server->pdf_reorder(
        {path("a.pdf"), {Count{3}, Count{1}, Count{2}}, path("b.pdf")}, token));
    ASSERT_EQ(reordered["success"], true) << reordered.dump();
    auto read = parsed(server->pdf_read({path("b.pdf"), std::string("1-2"), std::nullopt}, token));
    // The range "1-2" includes both ends, so two of the three pages are returned.
    ASSERT_EQ(read["pages"].size(), 2u);
    EXPECT_NE(read["pages"][0]["text"].get<std::string>().find("Página 3"), std::string::npos) << read.dump();
}

TEST_F(ScriptTools, PathsOutsideTheAllowedFoldersAreRefusedBeforeAnyScriptRuns) {
    // A second temporary folder that the fixture's policy does not list among its configured
    // folders.
    testing_support::TempDir outside("lumora-outside");
    const std::string target = (fs::canonical(outside.path()) / "x.docx").string();
    auto answer = parsed(server->docx_create({target, std::nullopt, core::Json::array()}, token));
    EXPECT_EQ(answer["error"], true);
    EXPECT_NE(answer["message"].get<std::string>().find("fuera de las carpetas permitidas"), std::string::npos)
        << answer.dump();
    // The refusal has to come before anything is written, so no file may appear at the target.
    EXPECT_FALSE(fs::exists(target));

    // An image block naming a file outside the folders is refused as well.
    const core::Json content = core::Json::array({{{"type", "image"}, {"path", (outside / "secret.png").string()}}});
    // The destination itself is allowed here, so it is the path inside the content that causes the
    // refusal. It must be checked before the document is written, or ok.docx would be left behind.
    answer = parsed(server->docx_create({path("ok.docx"), std::nullopt, content}, token));
    EXPECT_EQ(answer["error"], true);
    EXPECT_FALSE(fs::exists(path("ok.docx")));

    // A link inside the allowed folder that points outside it does not open a way out.
    testing_support::write_file(outside / "data.pdf", "x");
    // The link's target exists, so the refusal cannot come from a dangling link. The name given
    // lies inside the root; only following the link shows where it leads.
    fs::create_symlink(outside / "data.pdf", path("link.pdf"));
    answer = parsed(server->pdf_read({path("link.pdf"), std::nullopt, std::nullopt}, token));
    EXPECT_EQ(answer["error"], true) << answer.dump();
}

TEST_F(ScriptTools, AFileThatIsNotADocumentIsRefusedInTheToolsOwnWords) {
    auto answer = parsed(server->docx_read({path("missing.docx"), std::nullopt, std::nullopt}, token));
    EXPECT_EQ(answer["error"], true);
    // A file that does not exist is refused by the policy (it opens files to read before any script).
    testing_support::write_file(path("broken.docx"), "not a zip");
    // This file exists inside the root, so it gets past the path check and fails on its content: a
    // .docx is a zip package, and this is plain text.
    answer = parsed(server->docx_read({path("broken.docx"), std::nullopt, std::nullopt}, token));
    EXPECT_EQ(answer["error"], true);
    EXPECT_EQ(answer["message"], "No se pudo abrir el archivo y no cambió: no es un documento de Office válido o está "
                                 "dañado.")
        << answer.dump();
}

}  // namespace
}  // namespace documents_test
