/*
 * Checks the error texts of the document tools and what happens to a call while the Python
 * environment is absent, being prepared, finished or failed. The first tests call the formatting
 * and hint functions directly with fixed input. The others work through a PythonRuntimeSlot: a
 * server given an empty slot must refuse with its family's prefix, and try_python is run against a
 * slot that a second thread settles. In those last tests mark_preparing has to come before the
 * call, and the thread then ends the wait with either replace or mark_settled.
 */
#include <gtest/gtest.h>

#include "documents/script_tools.h"

#include <fstream>
#include <thread>

#include "support/temp_dir.h"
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

// Only the start of each hint is compared, so the advice that follows it can change without
// breaking the table.
TEST(TimeoutHint, ChosenByScriptOperationAndRange) {
    struct Case {
        const char* script;
        const char* operation;
        const char* request;
        const char* failure;
        const char* starts_with;
    };
    // For Excel only a non-empty range selects the range hint; an empty string, null or an
    // unreadable request falls back to the sheet hint. "timed out" counts anywhere in the failure,
    // even inside an exit error. A merge timeout and a failure that is no timeout come back with
    // their own text.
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
    // A slot that was neither filled nor marked as preparing stands for no runtime at all, so the
    // answer is the unavailable text and not the preparing one.
    empty.python = std::make_shared<lumora::python::PythonRuntimeSlot>();
    auto bare = lumora::documents::make_documents_server(empty);
    make_text_pdf(path("a.pdf"), 1);
    const std::string missing =
        "El entorno de Python no está disponible. Las funciones de Office requieren Python.";
    EXPECT_EQ(parsed(bare->pdf_merge({path("a.pdf"), path("a.pdf"), std::nullopt, path("b.pdf")}, token))["message"],
              "PDF requiere Python: " + missing);
    EXPECT_EQ(parsed(bare->docx_create({path("n.docx"), std::nullopt, {}}, token))["message"],
              "Word requiere Python: " + missing);
    // The missing outputs show that the refusal came before anything was written.
    EXPECT_FALSE(fs::exists(path("b.pdf")));
    EXPECT_FALSE(fs::exists(path("n.docx")));
}

}  // namespace
}  // namespace documents_test

namespace documents_test {
namespace {

// The environment is built in the background after the window shows: a document tool called meanwhile waits for
// it, or says it is being prepared, and never runs without a finished one.
struct PreparingRuntime : ::testing::Test {
    testing_support::TempDir scripts{"lumora-scripts"};
    std::shared_ptr<lumora::python::PythonRuntimeSlot> slot = std::make_shared<lumora::python::PythonRuntimeSlot>();

    std::shared_ptr<const lumora::python::PythonRuntime> finished_runtime() {
        // A handler reads its whole input before it answers, as the real ones do; one that exited first would
        // leave the runtime writing into a closed pipe.
        std::ofstream(scripts.path() / "echo_handler.py")
            << "import sys\nsys.stdin.read()\nprint('hecho ' + sys.argv[1], end='')\n";
        // The script is written by a temporary stream that closes at the end of its statement, so
        // the file is complete before the runtime can start it.
        return std::make_shared<const lumora::python::PythonRuntime>("/usr/bin/python3", scripts.path());
    }
    // `wait` bounds how long the call may wait for a slot in preparation; with 0 it answers at
    // once.
    core::Result<std::string> run(std::chrono::milliseconds wait) {
        return lumora::documents::try_python(*slot, "echo_handler.py", "read", "{}", 60,
                                             core::CancellationToken::never(), wait);
    }
};

TEST_F(PreparingRuntime, ACallWhileTheSetUpRunsSaysSoWithoutWaiting) {
    slot->mark_preparing();
    auto answer = run(std::chrono::milliseconds(0));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "El entorno de Python se está preparando. Por favor, intenta nuevamente en unos momentos.");
}

TEST_F(PreparingRuntime, ACallWaitsForTheSetUpAndRunsOnTheFinishedEnvironment) {
    slot->mark_preparing();
    auto runtime = finished_runtime();
    // The thread may settle the slot before or after the call below begins to wait, and both
    // orders must give the same answer.
    std::thread setup([&] { slot->replace(runtime); });
    auto answer = run(std::chrono::seconds(60));
    // Joined before any ASSERT, since leaving the test with a joinable thread would end the whole
    // process.
    setup.join();
    ASSERT_TRUE(answer) << answer.error().message();
    // The operation reaches the script as its first argument, and end='' keeps a line break out of
    // the answer.
    EXPECT_EQ(*answer, "hecho read");
    EXPECT_FALSE(slot->preparing());
}

TEST_F(PreparingRuntime, AFailedSetUpEndsTheWaitWithTheUnavailableText) {
    slot->mark_preparing();
    // Settling without a runtime must wake the waiting call; otherwise it would sit out its 60
    // seconds and this test could not tell failure from slow preparation.
    std::thread setup([&] { slot->mark_settled(); });
    auto answer = run(std::chrono::seconds(60));
    setup.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "El entorno de Python no está disponible. Las funciones de Office requieren Python.");
}

}  // namespace
}  // namespace documents_test
