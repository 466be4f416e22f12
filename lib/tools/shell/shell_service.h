// ShellService: the shell_exec tool. One command runs in /bin/sh in a process group of its own, with a clean
// environment (nothing of the program's own, so no key or token reaches it; the managed Python environment first
// on PATH when it exists), its standard input from /dev/null, both outputs read while it runs and kept up to
// 50,000 bytes each, and a time limit (30 s by default, at most 600 s) after which — or on cancellation — the whole
// group is killed.
//
// The fixed checks (elevation, dangerous patterns, pipes into an interpreter, text readers on binary files) only
// steer the model; they are no security boundary. The boundary is the user's approval, which the chat run asks
// for before the call reaches here (the shell tool is on the approval list by default).
//
// Thread-safety: immutable; calls may run at once, each owns its child.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "paths/path_policy.h"
#include "python/python_runtime.h"
#include "tools/files/files_server.h"
#include "tools/tool_error.h"

namespace lumora::tools::shell {

// The refusal text of the fixed checks for `command`, or nothing when it passes them.
std::optional<std::string> check_command(std::string_view command);

// The text of a stream: lossy UTF-8, cut at `cap` bytes on a character boundary with the truncation note.
std::string truncate_output(std::string_view text, std::size_t cap = 50'000);

struct ShellServiceOptions {
    std::shared_ptr<const paths::PathPolicy> paths;
    // The managed Python runtime; absent or empty: commands run without it.
    std::shared_ptr<const python::PythonRuntimeSlot> python;
    std::uint64_t default_timeout_secs = 30;
    std::uint64_t max_timeout_secs = 600;
    std::size_t output_cap = 50'000;
};

class ShellService final : public ShellExecOperations {
public:
    explicit ShellService(ShellServiceOptions options);
    std::string shell_exec(const ShellExecRequest&, const core::CancellationToken&) override;

private:
    ShellServiceOptions options_;
};

}  // namespace lumora::tools::shell
