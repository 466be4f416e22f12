// fs_write_file, fs_edit_file and shell_exec on real files and real child processes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

// Requests are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <signal.h>

#include <fstream>

#include "file_tools_fixture.h"

namespace file_tools_test {
namespace {

namespace fs = std::filesystem;
using lumora::tools::FsEditFileRequest;
using lumora::tools::FsWriteFileRequest;
using lumora::tools::ShellExecRequest;
using lumora::tools::filesystem::positional_diff;
using testing_support::read_file;
using testing_support::write_file;

TEST(PositionalDiff, GoldenCases) {
    EXPECT_EQ(positional_diff("p", "a\nb\nc\n", "a\nX\nc\n"), "--- p\n+++ p\n@@ -1,3 +1,3 @@\n a\n-b\n+X\n c\n");
    // Lines are compared by position, with no search for a common sequence. Inserting N therefore
    // shifts what follows: b becomes N, c becomes b, and a new c is added at the end.
    EXPECT_EQ(positional_diff("p", "a\nb\nc\n", "a\nN\nb\nc\n"),
              "--- p\n+++ p\n@@ -1,3 +1,4 @@\n a\n-b\n+N\n-c\n+b\n+c\n");
    std::string before, after;
    for (int i = 0; i < 20; ++i) {
        before += "l" + std::to_string(i) + "\n";
        after += (i == 2 || i == 7 ? "X" : "l" + std::to_string(i)) + "\n";
    }
    const std::string diff = positional_diff("p", before, after);
    EXPECT_NE(diff.find("@@ -1,6 +1,6 @@"), std::string::npos) << diff;
    EXPECT_NE(diff.find("@@ -5,7 +5,7 @@"), std::string::npos) << diff;
    // A change of line endings is a change.
    EXPECT_NE(positional_diff("p", "a\r\nb\r\n", "a\nb\n"), "No changes.");
}

TEST(FsTools, WriteAndEditGoThroughThePolicyAndReplaceFilesWhole) {
    FileToolsFixture f;
    // Folder "n" does not exist yet, so the write also has to create the parent.
    const fs::path file = f.docs() / "n" / "a.txt";
    auto written = f.parse(f.filesystem->fs_write_file(FsWriteFileRequest{file.string(), "\xC3\xB1"}, f.token));
    // Bytes are counted, not characters: the single letter takes two in UTF-8.
    EXPECT_EQ(written["bytes_written"], 2);
    auto dry = f.parse(f.filesystem->fs_edit_file(
        FsEditFileRequest{file.string(), {{"\xC3\xB1", "n"}}, true}, f.token));
    EXPECT_EQ(dry["dry_run"], true);
    // A dry run answers like an edit but must leave the old content on disk.
    EXPECT_EQ(read_file(file), "\xC3\xB1");
    EXPECT_NE(f.filesystem->fs_write_file(FsWriteFileRequest{(f.docs() / "x.DOCX").string(), "x"}, f.token)
                  .find("Los archivos .DOCX son binarios"),
              std::string::npos);
    EXPECT_NE(f.filesystem->fs_write_file(FsWriteFileRequest{(f.outside() / "x.txt").string(), "x"}, f.token)
                  .find("fuera de las carpetas"),
              std::string::npos);
    // The refusal message alone would not prove that nothing was written, so the disk is checked
    // too.
    EXPECT_FALSE(fs::exists(f.outside() / "x.txt"));
    EXPECT_NE(f.filesystem->fs_write_file(FsWriteFileRequest{(f.product() / "config.json").string(), "{}"}, f.token)
                  .find("datos internos"),
              std::string::npos);
    EXPECT_NE(f.filesystem->fs_edit_file(FsEditFileRequest{(f.docs() / "nada.txt").string(), {}, {}}, f.token)
                  .find("Failed to read file: "),
              std::string::npos);
}

TEST(ShellChecks, FixedRefusals) {
    using lumora::tools::shell::check_command;
    // An empty optional means the command is not refused. Messages are compared whole, so a change
    // of wording in the checks has to be repeated here. The stop-process pattern matches whatever
    // the letter case, while the sudo check takes it into account.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"   ", "Command cannot be empty"},
        {"sudo ls", "Command blocked: 'sudo' requires elevated privileges and is not allowed"},
        {"SUDO ls", std::nullopt},
        {"Stop-Process -Name x", "Command blocked: contains dangerous pattern 'stop-process'"},
        {"Echo hola | powershell", std::nullopt},
        {"ls | shuf", "Command blocked: piping to shell interpreter is not allowed"},
        {"type /s x.pdf", "No se puede leer este archivo binario con comandos de texto. Usa pdf_read para leer. Para "
                          "PDFs escaneados usa pdf_ocr. Cárgalas con: search_tools(query=\"pdf\")"},
        {"C:\\Tools\\cat.exe x.pdf", std::nullopt},
        {"cat -n notes.txt", std::nullopt},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(check_command(command), expected) << command;
}

TEST(ShellExec, OutputIsCappedAndTheEnvironmentIsClean) {
    FileToolsFixture f;
    ::setenv("LUMORA_TEST_SECRET", "clave", 1);
    // Turns 60,000 zero bytes into letters, 10,000 over the cap, so the answer keeps 50,000 and
    // adds the notice after them.
    auto big = f.parse(f.shell->shell_exec(ShellExecRequest{"head -c 60000 /dev/zero | tr '\\0' a", {}, {}}, f.token));
    const std::string out = big["stdout"];
    EXPECT_EQ(out, std::string(50'000, 'a') + "\n\n... [output truncated at 50000 bytes]");
    auto env = f.parse(f.shell->shell_exec(ShellExecRequest{"env", {}, {}}, f.token));
    // The variable was set in the test's own process, and a child started with an inherited
    // environment would print it.
    EXPECT_EQ(env["stdout"].get<std::string>().find("LUMORA_TEST_SECRET"), std::string::npos);
    auto failing = f.parse(f.shell->shell_exec(ShellExecRequest{"echo err >&2; exit 3", {}, {}}, f.token));
    // A failing command is still a normal answer: its exit code and error stream are reported as
    // fields.
    EXPECT_EQ(failing["exit_code"], 3);
    EXPECT_EQ(failing["stderr"], "err\n");
    // The working directory is checked against the policy as well, so even a command that touches
    // no file is refused there.
    EXPECT_NE(f.shell->shell_exec(ShellExecRequest{"true", f.outside().string(), {}}, f.token).find("fuera de las"),
              std::string::npos);
    EXPECT_NE(f.shell->shell_exec(ShellExecRequest{"true", (f.docs() / "nada").string(), {}}, f.token)
                  .find("Working directory does not exist: "),
              std::string::npos);
}

TEST(ShellExec, ATimeOutKillsEverythingTheCommandStarted) {
    FileToolsFixture f;
    const fs::path pid_file = f.docs() / "pid";
    // The sleep runs in the background as a child of the shell, and its pid is saved for the check
    // below. The wait keeps the shell alive until the limit of one second, so the time-out has two
    // processes to end.
    const std::string command = "sleep 30 & echo $! > " + pid_file.string() + "; wait";
    const std::string answer = f.shell->shell_exec(ShellExecRequest{command, {}, 1}, f.token);
    EXPECT_NE(answer.find("Command timed out after 1 seconds"), std::string::npos) << answer;
    const pid_t pid = std::stoi(read_file(pid_file));
    // The group was killed and reaped by the shell's end; the pid is gone or a zombie of no one of ours.
    for (int i = 0; i < 3000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ShellExec, CancellingTheCallStopsTheCommand) {
    FileToolsFixture f;
    // A token of its own, because the fixture's is the kind that never cancels.
    core::CancellationToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    // The limit of 60 seconds is longer than the sleep, so a time-out cannot be what ends the
    // command. The pause of 200 ms in the other thread gives the command time to start.
    const std::string answer = f.shell->shell_exec(ShellExecRequest{"sleep 30", {}, 60}, token);
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread terminates the program.
    canceller.join();
    EXPECT_NE(answer.find("Command cancelled"), std::string::npos) << answer;
}

}  // namespace
}  // namespace file_tools_test
