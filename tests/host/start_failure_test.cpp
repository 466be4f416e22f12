// A start that cannot go on because something is planted at one of the program's runtime files says so in a
// dialog, in Spanish, with the path, under a virtual X display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace
