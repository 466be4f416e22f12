#include <gtest/gtest.h>

#include "documents/script_tools.h"
#include "documents_fixture.h"

namespace documents_test {
namespace {

using lumora::documents::error_json;
using lumora::documents::python_timeout_hint;

TEST(ErrorJson, FourLinesWithTheMessageEscaped) {
    EXPECT_EQ(error_json("Dijo \"hola\"\ny se fue"),
              "{\n  \"error\": true,\n  \"message\": \"Dijo \\\"hola\\\"\\ny se fue\"\n}");
    EXPECT_EQ(error_json("año"), "{\n  \"error\": true,\n  \"message\": \"año\"\n}");
}

TEST(TimeoutHint, ChosenByScriptOperationAndRange) {
    struct Case {
        const char* script;
        const char* operation;
        const char* request;
        const char* failure;
        const char* starts_with;
    };
    const Case cases[] = {
        {"excel_handler.py", "read", R"({"range":"A1:B9"})", "Python script timed out after 180 seconds",
         "El rango solicitado es demasiado grande."},
        {"excel_handler.py", "read", R"({"range":""})", "Python script timed out after 180 seconds",
         "La hoja de Excel tiene muchos datos."},
        {"excel_handler.py", "read", R"({"range":null})", "timed out", "La hoja de Excel tiene muchos datos."},
        {"excel_handler.py", "read", "not json", "timed out", "La hoja de Excel tiene muchos datos."},
        {"pdf_handler.py", "read", "{}", "Python script timed out after 180 seconds", "El PDF es muy grande"},
        {"pptx_handler.py", "read", "{}", "Python script error (exit 1): it timed out", "La presentación tiene"},
        {"pdf_handler.py", "merge", "{}", "Python script timed out after 60 seconds",
         "Python script timed out after 60 seconds"},
        {"docx_handler.py", "read", "{}", "Python script error (exit 3): bad input",
         "Python script error (exit 3): bad input"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(python_timeout_hint(c.script, c.operation, c.request, c.failure).starts_with(c.starts_with))
            << c.script << " " << c.operation << " " << c.request;
    }
}

class WithoutRuntime : public DocumentsFixture {};

TEST_F(WithoutRuntime, EveryFamilyAnswersItsPrefixAndNoScriptRuns) {
    auto empty = options();
    empty.python = std::make_shared<lumora::python::PythonRuntimeSlot>();
    auto bare = lumora::documents::make_documents_server(empty);
    make_text_pdf(path("a.pdf"), 1);
    const std::string missing =
        "El entorno de Python no está disponible. Las funciones de Office requieren Python.";
    EXPECT_EQ(parsed(bare->pdf_merge({path("a.pdf"), path("a.pdf"), std::nullopt, path("b.pdf")}, token))["message"],
              "PDF requiere Python: " + missing);
    EXPECT_EQ(parsed(bare->docx_create({path("n.docx"), std::nullopt, {}}, token))["message"],
              "Word requiere Python: " + missing);
    EXPECT_FALSE(fs::exists(path("b.pdf")));
    EXPECT_FALSE(fs::exists(path("n.docx")));
}

}  // namespace
}  // namespace documents_test
