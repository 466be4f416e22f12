/*
 * Runs the Python set-up against temporary folders and checks what it leaves on disk and which
 * installer commands it issues. Most cases use a shell script in place of the installer: it logs
 * its arguments and creates just the interpreter links the set-up needs next, so the log shows
 * which steps ran. Tests that call the set-up repeatedly clear the log in between, because the
 * data folder carries the marker and environment from one run to the next. The last case uses the
 * installed resources and the real installer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "log/folders.h"
#include "python/python_setup.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::python;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// An installer that records its arguments beside itself and lays out what the set-up looks for.
constexpr std::string_view kFakeUv = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls.log"
case "$1" in
  python) mkdir -p "$5/cpython-3.11-test/bin" && ln -sf /usr/bin/python3 "$5/cpython-3.11-test/bin/python3" ;;
  venv) mkdir -p "$2/bin" && ln -sf /usr/bin/python3 "$2/bin/python" ;;
  fail) echo "broken" >&2; exit 2 ;;
esac
exit 0
)";

class PythonSetup : public ::testing::Test {
protected:
    TempDir dir;
    fs::path resources = dir / "res";
    fs::path data = dir / "data";
    fs::path home = data / "python-runtime";
    fs::path uv = resources / "python-runtime" / "uv";
    fs::path scripts = resources / "python-runtime" / "scripts";

    void SetUp() override {
        // The parent folders do not exist yet, so write_file has to create them. The file also
        // needs its execute bit before the set-up can start it.
        ASSERT_TRUE(write_file(uv, kFakeUv));
        ::chmod(uv.c_str(), 0755);
        ASSERT_TRUE(write_file(scripts / "requirements.txt", "abc"));
        ASSERT_TRUE(write_file(scripts / "docx_handler.py", "print('hi')\n"));
        ASSERT_TRUE(write_file(scripts / "nested" / "skip.py", "x"));
    }
    // The installer script writes this log beside itself. After forget_calls the file is absent
    // until a command runs, and the checks for "" rely on read_file giving empty text then.
    std::string calls() { return read_file(resources / "python-runtime" / "calls.log"); }
    void forget_calls() { fs::remove(resources / "python-runtime" / "calls.log"); }
    auto setup() { return setup_python_runtime(SetupFolders{resources, data}); }
};

TEST_F(PythonSetup, RequirementsHashMatchesTheKnownVector) {
    // Written to the copy under the Python home, not to the resources: that is the file
    // requirements_hash reads.
    ASSERT_TRUE(write_file(home / "scripts" / "requirements.txt", "abc"));
    EXPECT_EQ(requirements_hash(home), "ef09e0f4895a251d");
    ASSERT_TRUE(write_file(home / "scripts" / "requirements.txt", "\xff\xfe"));
    EXPECT_EQ(requirements_hash(home), std::nullopt) << "not UTF-8: no hash";
}

TEST_F(PythonSetup, FullSetUpThenQuickPathThenReinstallWhenRequirementsChange) {
    auto first = setup();
    ASSERT_TRUE(first) << first.error().message();
    const std::string python = (home / "venv" / "bin" / "python").string();
    EXPECT_EQ((*first)->python_exe(), home / "venv" / "bin" / "python");
    EXPECT_EQ((*first)->scripts_dir(), home / "scripts");
    EXPECT_EQ(calls(), "python install 3.12 --install-dir " + (home / "python").string() + "\n" +
                           "venv " + (home / "venv").string() + " --python " +
                           (home / "python" / "cpython-3.11-test" / "bin" / "python3").string() + "\n" +
                           "pip install --python " + python + " -r " + (home / "scripts" / "requirements.txt").string() +
                           "\n");
    // The same hash as in the vector test, because the fixture's requirements file also holds
    // "abc".
    EXPECT_EQ(read_file(home / ".setup_complete_v3"), "deps:ef09e0f4895a251d");
    EXPECT_TRUE(fs::exists(home / "scripts" / "docx_handler.py"));
    EXPECT_FALSE(fs::exists(home / "scripts" / "nested")) << "sub-folders are not copied";

    forget_calls();
    ASSERT_TRUE(write_file(home / ".setup_complete_v3", "deps:ef09e0f4895a251d\n"));
    ASSERT_TRUE(setup());
    EXPECT_EQ(calls(), "") << "the quick path starts no process (a trailing line end is trimmed)";

    // Only the source file changes. The set-up has to compare its hash with the marker, reinstall
    // the packages and keep the environment.
    ASSERT_TRUE(write_file(scripts / "requirements.txt", "abcd"));
    ASSERT_TRUE(setup());
    EXPECT_TRUE(calls().starts_with("pip install --python ")) << calls();
    // The trailing space matters: the pip line contains the path ".../venv/bin/python", which a
    // search for "venv" alone would match.
    EXPECT_EQ(calls().find("venv "), std::string::npos);
    EXPECT_NE(read_file(home / ".setup_complete_v3"), "deps:ef09e0f4895a251d");
}

TEST_F(PythonSetup, WithoutRequirementsTheMarkerHoldsNoHash) {
    fs::remove(scripts / "requirements.txt");
    ASSERT_TRUE(setup());
    EXPECT_EQ(read_file(home / ".setup_complete_v3"), "deps:");
    EXPECT_EQ(calls().find("pip install"), std::string::npos);
    // An empty hash still has to count as a finished set-up, or each start would run the installer
    // again.
    forget_calls();
    ASSERT_TRUE(setup());
    EXPECT_EQ(calls(), "");
}

TEST_F(PythonSetup, ADeletedInterpreterTriggersAFullSetUp) {
    ASSERT_TRUE(setup());
    // Removes the link itself, not the system interpreter it points to. The marker stays valid, so
    // only the missing interpreter can cause the full run.
    fs::remove(home / "venv" / "bin" / "python");
    forget_calls();
    ASSERT_TRUE(setup());
    EXPECT_TRUE(calls().starts_with("python install")) << calls();
}

// The set-up's names in the data folder (the Python home, its scripts folder, a copied script, the marker, the
// folders the installer and the venv tool fill) are never followed through what is planted there, and the set-up
// never blocks on a FIFO: a link or FIFO at a folder stops it, one at a file is replaced.
TEST_F(PythonSetup, WhatIsPlantedAtItsNamesIsNeverFollowed) {
    using testing_support::Planted;
    // Lies beside `data`, so clearing that folder between cases does not touch it.
    const testing_support::Outside outside(dir / "elsewhere");
    struct Where {
        fs::path name;
        bool folder;
    };
    const Where places[] = {{home, true},
                            {home / "scripts", true},
                            {home / "python", true},
                            {home / "venv", true},
                            {home / "scripts" / "docx_handler.py", false},
                            {home / ".setup_complete_v3", false}};
    for (const auto& where : places) {
        for (const auto& c : testing_support::planted_cases()) {
            if (c.kind == Planted::Folder) continue;
            SCOPED_TRACE(where.name.string() + ": " + c.label);
            outside.reset();
            // Clears the previous case, marker included, so that no run can take the quick path.
            // remove_all deletes links without following them.
            fs::remove_all(data);
            testing_support::plant(where.name, c.kind, outside);
            auto ran = setup();
            EXPECT_TRUE(outside.untouched());
            EXPECT_EQ(static_cast<bool>(ran), !where.folder);
            if (!where.folder) EXPECT_TRUE(testing_support::is_plain_file(where.name));
        }
    }
}

TEST_F(PythonSetup, FailuresAreReportedInTheirWords) {
    auto run = run_uv(uv, {"fail", "a", "b", "c", "d", "e"});
    ASSERT_FALSE(run);
    // The installer's "broken" ends in a line feed, which appears in the message as a space.
    EXPECT_EQ(run.error().message(), "uv fail a b c d e failed (exit 2): broken ");

    fs::remove(uv);
    auto missing = setup();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No se encontró el binario de Python (uv) en " + uv.string());

    // The installer is still missing here, so this message also shows that the data folder is
    // checked before it.
    auto no_data = setup_python_runtime(SetupFolders{resources, core::fail("APPDATA no está definido")});
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error().message(), "No se pudo obtener el directorio de datos: APPDATA no está definido");
}

TEST(ShippedPythonRuntime, TheShippedInstallerBuildsAnEnvironmentWithTheDocumentLibraries) {
    const auto resources = lumora::Folders::installed_resources_dir();
    ASSERT_TRUE(fs::exists(resources / "python-runtime" / "uv")) << resources;
    TempDir data;
    auto runtime = setup_python_runtime(SetupFolders{resources, data.path()});
    ASSERT_TRUE(runtime) << runtime.error().message();
    // A missing library would end the probe with an import error and fail the run. The printed
    // prefix is the venv folder only when the environment's own interpreter runs the script.
    ASSERT_TRUE(write_file((*runtime)->scripts_dir() / "probe.py",
                           "import docx, openpyxl, pypdf, lxml, PIL, xlsxwriter, reportlab, sys\n"
                           "print(sys.prefix)\n"));
    auto probe = (*runtime)->run_script("probe.py", {}, "", 60);
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_EQ(*probe, (data.path() / "python-runtime" / "venv").string() + "\n");
}

}  // namespace
