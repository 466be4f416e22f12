// ChildProcess: runs one program to its end with a given input, collecting its output, under a hard time limit.
//
// The child runs in a process group of its own with exactly the environment it is given (nothing is inherited), its
// standard input fed from the given text while its output is read at the same time (so a child that writes a lot
// before it has read its input never blocks on a full pipe), and its standard output and error each kept up to a
// byte cap (the rest is read and dropped; the kept text is cut on a UTF-8 character boundary). When the time limit
// passes or the token is cancelled, the whole group is killed; when the child itself ends, whatever it left
// running in its group is killed too. A run never returns while the child is unreaped.
//
// Thread-safety: `run_child` may be called from any number of threads at once; each call owns its process.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/fs/unique_fd.h"

namespace lumora::python {

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;       // after argv[0]
    std::vector<std::string> environment;     // "NAME=value", the whole environment
    std::optional<std::string> input;         // absent: standard input is /dev/null
    std::chrono::milliseconds time_limit{60000};
    std::size_t output_cap = 16u << 20;       // bytes kept of standard output
    std::size_t error_cap = 1u << 20;         // bytes kept of standard error
};

enum class ChildEnd { Exited, Signalled, TimedOut, Cancelled };

struct ChildOutcome {
    ChildEnd end = ChildEnd::Exited;
    int exit_code = 0;  // exit status when Exited; the signal number when Signalled
    std::string output;
    std::string errors;
    bool output_truncated = false;
    // Set when the child stopped reading its input before all of it was written: the system's error text.
    std::optional<std::string> input_error;
};

// Fails only when the child cannot be started (the system's error text).
core::Result<ChildOutcome> run_child(const ChildSpec& spec, const core::CancellationToken& token);

// A child started now and finished later: the input is written, the time limit counted and the output collected
// only by `finish`. Destroying one that was not finished kills its group and reaps it.
class RunningChild {
public:
    // Starts `spec.program`; standard input is a pipe when `spec.input` is set, else /dev/null. Only the program,
    // arguments and environment of `spec` are used here.
    static core::Result<RunningChild> start(const ChildSpec& spec);
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&&) = delete;
    ~RunningChild();

    // False once the child has ended (or was finished).
    bool running() const;
    // Writes `input`, waits at most `time_limit`, collects the output; the child is reaped on return.
    ChildOutcome finish(std::string_view input, std::chrono::milliseconds time_limit, std::size_t output_cap,
                        std::size_t error_cap, const core::CancellationToken& token);

private:
    RunningChild() = default;
    int pid_ = -1;
    core::UniqueFd pidfd_;
    core::UniqueFd in_, out_, err_;
};

}  // namespace lumora::python
