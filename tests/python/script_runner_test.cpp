/*
 * Runs small Python scripts through the runtime and checks how their output, exit codes, time
 * limits and cancellation come back to the caller. Each test writes its scripts to a temporary
 * folder and starts the system's Python, so real processes and pipes are involved. Two tests call
 * the child process layer directly, for the output cap and for a program that cannot start. The
 * last one covers spare interpreters: a run leaves one waiting, and the next run hands it its
 * operation and input through standard input.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "python/child_process.h"
#include "python/python_runtime.h"
#include "support/temp_dir.h"

namespace {

using lumora::python::PythonError;
using lumora::python::PythonRuntime;
using testing_support::TempDir;
using testing_support::write_file;

// `dir` must stay above `runtime`, which takes its path during construction. No handler is named
// for warm starts here.
class ScriptRunner : public ::testing::Test {
protected:
    TempDir dir;
    PythonRuntime runtime{"/usr/bin/python3", dir.path()};

    void script(const std::string& name, const std::string& body) { ASSERT_TRUE(write_file(dir / name, body)); }
};

TEST_F(ScriptRunner, AMissingScriptIsRefusedWithItsFullPath) {
    auto result = runtime.run_script("nope.py", {"read"}, "{}", 5);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(PythonError::ScriptNotFound));
    EXPECT_EQ(result.error().message(), "Script not found: " + (dir / "nope.py").string());
}

TEST_F(ScriptRunner, OutcomesOfExitCodesAndStandardError) {
    // Exit code 3 is the one reported as a refusal. Other codes, such as 4 here, give a failure
    // that names the code, and text on standard error with exit code 0 does not fail the run.
    script("fail.py", "import sys\nsys.stderr.write('bad input\\n')\nsys.exit(4)\n");
    script("refuse.py", "import sys\nsys.stderr.write('No se reemplazó nada\\n')\nsys.exit(3)\n");
    script("warn.py", "import sys\nsys.stderr.write('note\\n')\nprint(sys.argv[1] + ':' + sys.stdin.read())\n");
    script("bytes.py", "import sys\nsys.stdout.buffer.write(b'a\\xffb\\n')\n");

    auto failed = runtime.run_script("fail.py", {}, "", 5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Python script error (exit 4): bad input");
    // The handler's own refusal is its words alone, told apart from a failure.
    auto refused = runtime.run_script("refuse.py", {}, "", 5);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(PythonError::Refused));
    EXPECT_EQ(refused.error().message(), "No se reemplazó nada");

    auto warned = runtime.run_script("warn.py", {"read"}, "{\"x\":1}", 5);
    ASSERT_TRUE(warned) << warned.error().message();
    EXPECT_EQ(*warned, "read:{\"x\":1}\n") << "stdout is untrimmed, stderr only logged";

    auto bytes = runtime.run_script("bytes.py", {}, "", 5);
    ASSERT_TRUE(bytes);
    // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, three bytes long. The literal is
    // split because "b" would otherwise be read as part of the hex escape.
    EXPECT_EQ(*bytes, "a\xEF\xBF\xBD" "b\n");
}

TEST_F(ScriptRunner, AScriptThatWritesMuchBeforeReadingItsInputDoesNotDeadlock) {
    script("chatty.py",
           "import sys\nsys.stdout.write('x' * 1000000)\nsys.stdout.flush()\n"
           "data = sys.stdin.read()\nsys.stdout.write('|%d' % len(data))\n");
    // Both directions carry far more than a pipe normally holds. A runner that wrote all the input
    // before reading any output would block on the script, while the script blocked on the runner.
    const std::string input(1000000, 'y');
    auto result = runtime.run_script("chatty.py", {}, input, 30);
    ASSERT_TRUE(result) << result.error().message();
    // The 8 extra bytes are "|1000000": the bar and seven digits, with no line end.
    EXPECT_EQ(result->size(), 1000000u + 8u);
    EXPECT_TRUE(result->ends_with("|1000000"));
}

// Polls /proc up to 100 times, 50 ms apart, so it gives up after about five seconds. The process
// is not a child of the test, which therefore cannot wait for it directly.
bool process_gone(pid_t pid) {
    // A killed child of another process may linger as a zombie until init reaps it: that counts as gone.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself contain spaces or parentheses, so the last ")" is the
        // one to look for. In "123 (sleep) Z 1" it is at index 10 and the state letter at 12.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(ScriptRunner, ATimeOutKillsTheScriptAndWhatItStarted) {
    const auto pid_file = dir / "child.pid";
    // The pid is written before the long sleep, so it is on disk when the limit strikes. `sleep`
    // inherits the script's output pipe, so a runner that waited for the end of output would hang
    // if it stopped only the script.
    script("hang.py", "import subprocess, sys, time\n"
                      "p = subprocess.Popen(['sleep', '1000'])\n"
                      "open(sys.argv[1], 'w').write(str(p.pid))\n"
                      "print('partial', flush=True)\n"
                      "time.sleep(1000)\n");
    auto result = runtime.run_script("hang.py", {pid_file.string()}, "", 5);  // time for the interpreter to start when busy
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(PythonError::TimedOut));
    EXPECT_EQ(result.error().message(), "Python script timed out after 5 seconds");
    const pid_t child = std::atoi(testing_support::read_file(pid_file).c_str());
    // atoi gives 0 for an empty or missing pid, which must not reach process_gone.
    ASSERT_GT(child, 0);
    EXPECT_TRUE(process_gone(child)) << "the script's own child survived the time-out";
}

TEST_F(ScriptRunner, ATimeOutOfZeroStopsAScriptThatHasNotEnded) {
    // If zero meant "no limit", the script would end normally after five seconds and the run would
    // succeed.
    script("slow.py", "import time\ntime.sleep(5)\n");
    auto result = runtime.run_script("slow.py", {}, "", 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Python script timed out after 0 seconds");
}

TEST_F(ScriptRunner, ScriptsSeeNoneOfTheProgramsEnvironment) {
    ::setenv("LUMORA_TEST_SECRET_TOKEN", "s3cr3t", 1);
    script("env.py", "import os\nprint(sorted(os.environ))\n");
    // The variable is removed right after the run and before the first ASSERT, so an early return
    // cannot leave it set for later tests.
    auto result = runtime.run_script("env.py", {}, "", 5);
    ::unsetenv("LUMORA_TEST_SECRET_TOKEN");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->find("LUMORA_TEST_SECRET_TOKEN"), std::string::npos) << *result;
    // Shows that the script did print its environment, and that the runner supplies settings of
    // its own instead of passing nothing.
    EXPECT_NE(result->find("PYTHONUTF8"), std::string::npos) << *result;
}

TEST_F(ScriptRunner, CancellingTheTokenEndsTheScript) {
    script("slow.py", "import time\ntime.sleep(30)\n");
    core::CancellationToken token;
    // The thread holds its own copy of the token, so this works only because copies share one
    // cancelled state. The error kind tells cancellation apart from the 30-second limit.
    std::jthread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    auto result = runtime.run_script("slow.py", {}, "", 30, token);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(PythonError::Cancelled));
}

TEST(ChildProcess, OutputBeyondTheCapIsCutOnACharacterBoundary) {
    lumora::python::ChildSpec spec;
    spec.program = "/usr/bin/python3";
    // "é" is two bytes: a cap of 5 bytes must keep two of them, not two and a half.
    spec.arguments = {"-c", "import sys; sys.stdout.write('\\u00e9' * 100000)"};
    spec.environment = lumora::python::clean_environment({});
    spec.output_cap = 5;
    auto outcome = lumora::python::run_child(spec, core::CancellationToken::never());
    ASSERT_TRUE(outcome);
    // The script writes 200,000 bytes and still exits with 0, so output beyond the cap has to be
    // read and dropped; otherwise the script would block on a full pipe.
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_TRUE(outcome->output_truncated);
    EXPECT_EQ(outcome->output, "\xC3\xA9\xC3\xA9");
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsAnError) {
    lumora::python::ChildSpec spec;
    spec.program = "/nonexistent/python";
    auto outcome = lumora::python::run_child(spec, core::CancellationToken::never());
    // A failed start is an error of run_child itself, not an outcome with a special exit code.
    EXPECT_FALSE(outcome);
}

}  // namespace

namespace {

// A handler that follows the warm protocol and reports when its interpreter started.
// A spare interpreter leaves a mark beside the script once it waits for its operation.
constexpr std::string_view kWarmHandler = R"(import os, sys, time
STARTED = time.time()
operation = sys.argv[1]
if operation == '--warm':
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'spare-%d' % os.getpid()), 'w').close()
    operation = sys.stdin.buffer.readline().decode().strip()
    if not operation:
        sys.exit(0)
if operation == 'hang':
    time.sleep(1000)
print('%s %s %.6f' % (operation, sys.stdin.read(), STARTED))
)";

// The handler reads its start time first and leaves its mark afterwards, so a visible mark means
// the time is already fixed. In warm mode the first input line is the operation and the rest is
// the input; an empty line ends the spare quietly.
TEST(WarmScripts, TheNextRunOfAHandlerFindsItsInterpreterAlreadyStarted) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "h.py", kWarmHandler));
    // The third argument names the scripts that get a spare interpreter.
    PythonRuntime runtime("/usr/bin/python3", dir.path(), {"h.py"});
    auto first = runtime.run_script("h.py", {"read"}, "{\"a\":1}", 10);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->starts_with("read {\"a\":1} "));
    // Starting Python can take seconds on a busy machine: wait until the spare is up rather than for a fixed time.
    const auto spare_started = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("spare-")) return true;
        return false;
    };
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!spare_started() && std::chrono::steady_clock::now() < ceiling)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(spare_started()) << "no spare interpreter was started after the first run";
    // Uses the system clock because Python's time.time() also counts from the epoch; the steady
    // clock above serves only to limit the wait.
    const double called = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto second = runtime.run_script("h.py", {"edit"}, "{\"b\":2}", 10);
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_TRUE(second->starts_with("edit {\"b\":2} ")) << *second;
    // Cuts out the last word without its line end. For "edit x 12.5\n" the last space is at 6 and
    // the last digit at 10, so four characters from index 7 give "12.5".
    const std::string stamp = second->substr(second->rfind(' ') + 1, second->find_last_not_of("\n") - second->rfind(' '));
    double started = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), started);
    // from_chars leaves `started` at 0 when it cannot parse the text, and 0 would pass the
    // comparison below.
    ASSERT_GT(started, 0.0) << stamp;
    EXPECT_LT(started, called) << "the interpreter of the second run was started before the call";

    // A warm interpreter is held to the same time limit, and a failed run still leaves a spare for the next one.
    auto hung = runtime.run_script("h.py", {"hang"}, "", 1);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "Python script timed out after 1 seconds");
    auto third = runtime.run_script("h.py", {"read"}, "x", 10);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->starts_with("read x "));
}

}  // namespace
