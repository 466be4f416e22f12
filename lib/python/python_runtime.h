// PythonRuntime: the handle of a ready managed Python environment (the virtual environment's interpreter and the
// handler scripts' folder), and `run_script`, which runs one handler script to its end. PythonRuntimeSlot: the one
// shared place where the program keeps the current handle.
//
// A script runs with a clean environment (nothing of the program's own, so no credential reaches it), in its own
// process group, with its input written while its output is read, under a hard time limit that kills the whole
// group, and with its output kept up to a cap (cut on a character boundary).
//
// Thread-safety: a PythonRuntime is immutable; `run_script` may run on any number of threads at once. The slot is
// guarded by its lock: readers copy the handle out and may use it after letting go of the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace lumora::python {

enum class PythonError {
    BinaryNotFound,     // "Python binary not found: {}"
    ScriptNotFound,     // "Script not found: {}"
    SpawnFailed,        // "Failed to spawn Python: {}"
    StdinFailed,        // "Failed to write to stdin: {}"
    TimedOut,           // "Python script timed out after {} seconds"
    ScriptFailed,       // "Python script error (exit {}): {}"
    Cancelled,          // "Python script cancelled"
    Refused,            // the script's own answer that it did nothing (exit kRefusedExitCode): its message as is
};

// The exit code with which a handler script says, in its own words on standard error, that it did nothing (a
// match it will not replace, a file it cannot find): that text is the tool's answer, not a failure of Python.
inline constexpr int kRefusedExitCode = 3;

// Bytes of a script's standard output handed back at most; the rest is dropped with a note.
inline constexpr std::size_t kScriptOutputCap = 8u << 20;

class PythonRuntime {
public:
    // The handle for the Python home DATA/python-runtime. Fails with "Python binary not found: {}" when the
    // virtual environment's interpreter does not exist.
    static core::Result<std::shared_ptr<const PythonRuntime>> create(const std::filesystem::path& python_home);

    // `warm_scripts`: scripts that follow the warm protocol (argument "--warm", then the operation word as the
    // first line of the input); after each run of one, an interpreter for its next run is started and left
    // waiting with the script's libraries loaded, so a call does not pay for the interpreter's start.
    PythonRuntime(std::filesystem::path python_exe, std::filesystem::path scripts_dir,
                  std::vector<std::string> warm_scripts = {});
    ~PythonRuntime();
    PythonRuntime(const PythonRuntime&) = delete;
    PythonRuntime& operator=(const PythonRuntime&) = delete;

    const std::filesystem::path& python_exe() const { return python_exe_; }
    const std::filesystem::path& scripts_dir() const { return scripts_dir_; }

    // Runs `scripts_dir/script` with `arguments`, `input` on its standard input, for at most `timeout_secs`
    // seconds (0 stops any script not already ended). Returns the script's standard output (invalid UTF-8
    // replaced, untrimmed) when it exits with 0, else the failure (see PythonError).
    core::Result<std::string> run_script(const std::string& script, const std::vector<std::string>& arguments,
                                         const std::string& input, std::uint64_t timeout_secs,
                                         const core::CancellationToken& token = core::CancellationToken::never()) const;

private:
    struct Spares;
    std::vector<std::string> script_environment() const;

    std::filesystem::path python_exe_;
    std::filesystem::path scripts_dir_;
    std::unique_ptr<Spares> spares_;
};

// The document handler scripts, which follow the warm protocol.
const std::vector<std::string>& handler_scripts();

// The environment every script and installer run gets: a fixed PATH, a UTF-8 locale, HOME and TMPDIR of the
// program when set, and the given extra entries.
std::vector<std::string> clean_environment(const std::vector<std::string>& extra);

// Replacing the handle cannot fail half-way, so the lock is never left in a broken state and no reader has to
// handle one. The environment is built in the background after the window shows: while that set-up runs the slot
// says so (`preparing`), and a caller that needs the runtime waits for it with `wait_ready`. The handle is put in
// only once the environment is complete, so nobody ever sees a half-built one.
class PythonRuntimeSlot {
public:
    // The current handle; null until a set-up has succeeded.
    std::shared_ptr<const PythonRuntime> current() const;
    // Replaces the handle and ends the preparing state; the previous handle lives on with whoever still uses it.
    void replace(std::shared_ptr<const PythonRuntime> runtime);

    // A set-up has started / has ended without a handle (the failure is reported elsewhere).
    void mark_preparing();
    void mark_settled();
    bool preparing() const;
    // Waits while a set-up runs, at most `limit`, and not past the cancellation of `token`; then the current
    // handle (null when the set-up failed, is still running or the wait was cancelled).
    std::shared_ptr<const PythonRuntime> wait_ready(const core::CancellationToken& token,
                                                    std::chrono::milliseconds limit) const;

private:
    mutable std::shared_mutex lock_;
    std::shared_ptr<const PythonRuntime> runtime_;
    // The preparing flag has its own lock, so a waiter never holds the handle's lock.
    mutable std::mutex state_lock_;
    mutable std::condition_variable settled_;
    bool preparing_ = false;
};

}  // namespace lumora::python
