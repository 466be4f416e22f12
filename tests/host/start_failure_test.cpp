// A start that cannot go on because something is planted at one of the program's runtime files says so in a
// dialog, in Spanish, with the path, under a virtual X display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "smoke/start_failure.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(StartFailure, SomethingPlantedAtARuntimeFileIsSaidInADialog) {
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const host_tests::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ::unsetenv("XDG_RUNTIME_DIR");  // the runtime files go to the product folder

    testing_support::TempDir dir("start-failure");
    const fs::path product = dir / "lumora";
    struct Case {
        const char* label;
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* problem;
    };
    const Case cases[] = {
        {"a folder at the socket", "lumora.sock", [](const fs::path& at) {
             fs::create_directories(at / "inside");
         }, "No se pudo crear el socket de la aplicación"},
        {"a link at the lock", "lumora.lock", [&](const fs::path& at) {
             testing_support::write_file(dir / "elsewhere", "");
             fs::create_symlink(dir / "elsewhere", at);
         }, "hay un enlace en su lugar"},
        {"a FIFO at the lock", "lumora.lock", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
         "hay algo que no es un archivo normal en su lugar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(product);
        fs::create_directories(product);
        const fs::path planted = product / c.name;
        c.plant(planted);
        const host_tests::StartFailureReport report = host_tests::run_start_failure(product);
        EXPECT_EQ(report.exit_code, 1);
        ASSERT_TRUE(report.dialog_shown);
        EXPECT_EQ(report.title, "Lumora");
        EXPECT_EQ(report.text, "Lumora no se pudo iniciar");
        EXPECT_EQ(report.close_label, "Cerrar");
        EXPECT_NE(report.secondary_text.find("«" + planted.string() + "»"), std::string::npos) << report.secondary_text;
        EXPECT_NE(report.secondary_text.find(c.problem), std::string::npos) << report.secondary_text;
    }
}

// A start whose data cannot be opened (the database damaged or something else at its names, the data folder a
// file) shows the dialog alone, in Spanish, with the path and what to do; the main window never comes up over it,
// and nothing of the user's is deleted.
TEST(StartFailure, DataThatCannotBeOpenedIsSaidInTheDialogAlone) {
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const host_tests::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    const fs::path data(std::getenv("APPDATA"));
    const fs::path product = data / "lumora";
    testing_support::TempDir runtime("start-failure-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // the lock and socket are not what is at fault here
    const std::string damaged(64 * 1024, 'x');
    struct Case {
        const char* label;
        std::function<void()> plant;
        fs::path named;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"a damaged database", [&] { testing_support::write_file(product / "lumora.db", damaged); },
         product / "lumora.db", {"está dañada", "moverla a otra carpeta", "nunca la borra"}},
        {"a folder at the database", [&] { fs::create_directories(product / "lumora.db" / "x"); },
         product / "lumora.db", {"hay una carpeta en su lugar", "vuelve a abrir Lumora"}},
        {"a link at the database", [&] {
             testing_support::write_file(data / "elsewhere.db", "");
             fs::create_symlink(data / "elsewhere.db", product / "lumora.db");
         }, product / "lumora.db", {"hay un enlace en su lugar"}},
        {"a FIFO at the journal", [&] { ::mkfifo((product / "lumora.db-wal").c_str(), 0600); },
         product / "lumora.db-wal", {"no es un archivo normal"}},
        {"a file at the data folder", [&] {
             fs::remove_all(product);
             testing_support::write_file(product, "x");
         }, product, {"No se pudo usar la carpeta de datos", "Comprueba que es una carpeta tuya"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(product);
        fs::remove(data / "elsewhere.db");
        fs::create_directories(product);
        c.plant();
        const host_tests::StartFailureReport report = host_tests::run_start_failure(product, true);
        EXPECT_FALSE(report.backend_started);
        EXPECT_EQ(report.exit_code, 1);
        ASSERT_TRUE(report.dialog_shown);
        EXPECT_FALSE(report.other_window_shown) << "the main window came up over the dialog";
        EXPECT_EQ(report.text, "Lumora no se pudo iniciar");
        EXPECT_NE(report.secondary_text.find("«" + c.named.string() + "»"), std::string::npos) << report.secondary_text;
        for (const std::string& words : c.says)
            EXPECT_NE(report.secondary_text.find(words), std::string::npos) << report.secondary_text;
        EXPECT_EQ(report.secondary_text.find("Failed"), std::string::npos) << report.secondary_text;
    }
    // The damaged database is left where it was, as it was.
    fs::remove_all(product);
    fs::create_directories(product);
    testing_support::write_file(product / "lumora.db", damaged);
    (void)host_tests::run_start_failure(product, true);
    EXPECT_EQ(testing_support::read_file(product / "lumora.db"), damaged);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
