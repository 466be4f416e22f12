/*
 * Runs handler scripts with a managed Python interpreter and holds the shared handle to that
 * environment. run_script builds a child specification, uses a waiting interpreter from Spares
 * when the call fits the warm protocol or starts a new one, then refills the spare and turns the
 * child's outcome into text or an error. PythonRuntimeSlot publishes the handle under one lock and
 * tracks set-up under another, with wait_ready joining the two. In replace the handle must be
 * stored before the settled signal, or a woken waiter could still read the old one.
 */
#include "python/python_runtime.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "python/child_process.h"

namespace lumora::python {

namespace {

constexpr std::string_view kRunnerModule = "python_runtime";

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

}  // namespace

// One idle interpreter per warm script, started after the previous run of that script.
struct PythonRuntime::Spares {
    // Filled by the PythonRuntime constructor and only read afterwards, which is why warm takes no
    // lock.
    std::vector<std::string> scripts;
    std::mutex lock;
    std::map<std::string, std::unique_ptr<RunningChild>> idle;  // guarded by `lock`

    bool warm(const std::string& script) const {
        return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
    }
    // Removing the entry under the lock gives each spare to one caller; a second concurrent run of
    // the script finds none and starts its own interpreter. The reset stays outside the lock
    // because destroying a child waits for it to be reaped.
    std::unique_ptr<RunningChild> take(const std::string& script) {
        std::unique_ptr<RunningChild> spare;
        {
            std::lock_guard guard(lock);
            auto it = idle.find(script);
            if (it == idle.end()) return nullptr;
            spare = std::move(it->second);
            idle.erase(it);
        }
        // One that ended on its own (killed, or its libraries failed to load) is reaped here and not used.
        if (spare && !spare->running()) spare.reset();
        return spare;
    }
    void refill(const std::string& script, const ChildSpec& spec) {
        std::lock_guard guard(lock);
        auto& slot = idle[script];
        // When concurrent runs of a script both refill, the second finds a live spare and leaves
        // it, so there is at most one per script.
        if (slot && slot->running()) return;
        auto started = RunningChild::start(spec);
        // The assignment also destroys, and so reaps, a spare that had ended. A failed start is
        // not reported: the slot stays null and the next run starts its interpreter normally.
        slot = started ? std::make_unique<RunningChild>(std::move(*started)) : nullptr;
    }
};

const std::vector<std::string>& handler_scripts() {
    static const std::vector<std::string> scripts = {"pdf_handler.py", "pptx_handler.py", "docx_handler.py",
                                                     "excel_handler.py"};
    return scripts;
}

PythonRuntime::PythonRuntime(std::filesystem::path python_exe, std::filesystem::path scripts_dir,
                             std::vector<std::string> warm_scripts)
    : python_exe_(std::move(python_exe)), scripts_dir_(std::move(scripts_dir)), spares_(std::make_unique<Spares>()) {
    spares_->scripts = std::move(warm_scripts);
}

// Defined here because Spares is complete only in this file. Destroying it kills the interpreters
// still waiting.
PythonRuntime::~PythonRuntime() = default;

std::vector<std::string> PythonRuntime::script_environment() const {
    // HOME is passed on, so PYTHONNOUSERSITE is needed to keep packages in the user's home out of
    // the scripts. No display variable is passed, and Agg lets matplotlib draw without one.
    return clean_environment({"PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1", "PYTHONUTF8=1", "PYTHONNOUSERSITE=1",
                              "MPLBACKEND=Agg"});
}

core::Result<std::shared_ptr<const PythonRuntime>> PythonRuntime::create(const std::filesystem::path& python_home) {
    auto python_exe = python_home / "venv" / "bin" / "python";
    std::error_code ec;
    // The error code form does not throw; a path that cannot be examined counts as missing.
    // Scripts are not checked here but at each run.
    if (!std::filesystem::exists(python_exe, ec)) {
        return core::fail(PythonError::BinaryNotFound, fmt::format("Python binary not found: {}", python_exe.string()));
    }
    return std::make_shared<const PythonRuntime>(std::move(python_exe), python_home / "scripts", handler_scripts());
}

std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    for (const char* name : {"HOME", "TMPDIR"}) {
        // Unset and empty variables are both left out, so TMPDIR="" gives no entry at all.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            env.push_back(fmt::format("{}={}", name, value));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

core::Result<std::string> PythonRuntime::run_script(const std::string& script,
                                                    const std::vector<std::string>& arguments,
                                                    const std::string& input, std::uint64_t timeout_secs,
                                                    const core::CancellationToken& token) const {
    const auto script_path = scripts_dir_ / script;
    std::error_code ec;
    if (!std::filesystem::exists(script_path, ec)) {
        return core::fail(PythonError::ScriptNotFound, fmt::format("Script not found: {}", script_path.string()));
    }
    log::debug(kRunnerModule, fmt::format("Running {} {} (timeout: {}s)", script, joined(arguments), timeout_secs));

    ChildSpec spec;
    spec.program = python_exe_;
    spec.arguments.push_back(script_path.string());
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.environment = script_environment();
    spec.input = input;
    // Limited to a day before the multiplication, so a huge value cannot overflow: 100000 seconds
    // become 86400, or 86400000 ms. Messages still show the caller's number.
    const std::uint64_t capped_secs = std::min<std::uint64_t>(timeout_secs, 24ull * 3600);
    spec.time_limit = std::chrono::milliseconds(capped_secs * 1000);
    spec.output_cap = kScriptOutputCap;
    // A spare receives its operation word as one input line, so only calls with exactly one
    // argument can use it.
    const bool warm = arguments.size() == 1 && spares_->warm(script);
    ChildOutcome outcome;
    if (auto spare = warm ? spares_->take(script) : nullptr) {
        // For the argument "read" and the input "{}" the spare gets "read", a line break and "{}".
        // The time limit starts now, not when the spare was started.
        outcome = spare->finish(arguments.front() + "\n" + input, spec.time_limit, spec.output_cap, spec.error_cap,
                                token);
    } else {
        auto ran = run_child(spec, token);
        if (!ran) {
            return core::fail(PythonError::SpawnFailed,
                              fmt::format("Failed to spawn Python: {}", ran.error().message()));
        }
        outcome = std::move(*ran);
    }
    // Done before the outcome is examined, so a run that timed out or failed also leaves a spare
    // for the next call.
    if (warm) {
        ChildSpec next = spec;
        next.arguments = {script_path.string(), "--warm"};
        // The input must be set though it is empty: start opens an input channel only when it is
        // present, and finish later sends the real text through it.
        next.input = std::string();
        spares_->refill(script, next);
    }
    // Time-out and cancellation are told apart first, because a killed script may also show a
    // write error or a signal that is only a consequence.
    if (outcome.end == ChildEnd::TimedOut) {
        log::error(kRunnerModule, fmt::format("Script {} timed out after {}s", script, timeout_secs));
        return core::fail(PythonError::TimedOut,
                          fmt::format("Python script timed out after {} seconds", timeout_secs));
    }
    if (outcome.end == ChildEnd::Cancelled) return core::fail(PythonError::Cancelled, "Python script cancelled");
    // Comes before the exit code, so input that was not fully written is a failure even if the
    // script exited with 0.
    if (outcome.input_error) {
        return core::fail(PythonError::StdinFailed, fmt::format("Failed to write to stdin: {}", *outcome.input_error));
    }
    const std::string errors = trimmed(core::repair_utf8(outcome.errors));
    // A signal number must not pass for an exit code: signal 3 would otherwise equal
    // kRefusedExitCode and read as a refusal.
    const int exit_code = outcome.end == ChildEnd::Exited ? outcome.exit_code : -1;
    // A refusal needs a message; exit code 3 with nothing on standard error falls through to
    // ScriptFailed.
    if (exit_code == kRefusedExitCode && !errors.empty()) {
        log::info(kRunnerModule, fmt::format("Script {} refused: {}", script, errors));
        return core::fail(PythonError::Refused, errors);
    }
    if (exit_code != 0) {
        log::error(kRunnerModule, fmt::format("Script {} failed (exit {}): {}", script, exit_code, errors));
        return core::fail(PythonError::ScriptFailed, fmt::format("Python script error (exit {}): {}", exit_code, errors));
    }
    if (!errors.empty()) log::debug(kRunnerModule, fmt::format("Script {} stderr: {}", script, errors));
    // Repaired before the note is added. When the output was cut, the result is longer than the
    // cap by that note, which names 8388608 bytes.
    std::string output = core::repair_utf8(outcome.output);
    if (outcome.output_truncated) {
        output += fmt::format("\n\n... [output truncated at {} bytes]", kScriptOutputCap);
    }
    return output;
}

std::shared_ptr<const PythonRuntime> PythonRuntimeSlot::current() const {
    std::shared_lock lock(lock_);
    return runtime_;
}

void PythonRuntimeSlot::replace(std::shared_ptr<const PythonRuntime> runtime) {
    // Keeps the old handle alive until the lock is released. If this was its last owner, the
    // destructor kills and reaps idle interpreters, and readers should not wait for that.
    std::shared_ptr<const PythonRuntime> previous;
    {
        std::unique_lock lock(lock_);
        previous = std::exchange(runtime_, std::move(runtime));
    }
    mark_settled();
}

void PythonRuntimeSlot::mark_preparing() {
    std::lock_guard lock(state_lock_);
    preparing_ = true;
}

void PythonRuntimeSlot::mark_settled() {
    {
        // The flag changes under the lock that wait_ready holds while testing it, so the
        // notification cannot fall between its test and its wait and be lost.
        std::lock_guard lock(state_lock_);
        preparing_ = false;
    }
    settled_.notify_all();
}

bool PythonRuntimeSlot::preparing() const {
    std::lock_guard lock(state_lock_);
    return preparing_;
}

std::shared_ptr<const PythonRuntime> PythonRuntimeSlot::wait_ready(const core::CancellationToken& token,
                                                                   std::chrono::milliseconds limit) const {
    // A fixed deadline keeps repeated slices within the limit: 120 ms are waited as 50, 50 and
    // about 20. The loop tests preparing_ again after each wake-up, so a spurious one does no
    // harm.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        // Woken by the set-up's end; the cancellation is looked at in short slices, as the token has no hook into
        // this condition variable.
        std::unique_lock lock(state_lock_);
        while (preparing_ && !token.is_cancelled()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            settled_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(50)));
        }
    }
    // Read after state_lock_ is released, so the two locks are not held together. After a time-out
    // or cancellation this is whatever the slot holds, either null or an earlier handle.
    return current();
}

}  // namespace lumora::python
