// ReadGuard: stops the model from editing or overwriting an existing file that it has not read in the same
// chat run. Files handled successfully by a read tool or an edit tool are remembered (by canonical path); an edit
// tool whose target is not remembered is refused with a Spanish instruction to read it first and retry. The two
// file-system writers and the three Office create tools may create new files: a target that does not exist yet
// passes. The set starts empty with every run.
//
// Thread-safety: the set is guarded by a mutex held only while a key is looked up or added.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/middleware.h"
#include "tools/tool_log.h"

namespace lumora::chat {

// The tools under the file-edit permission: the ten editing tools and the three Office create tools, which can
// overwrite any existing file at the path they are given.
std::span<const std::string_view> file_edit_tools();

// The path key of a path argument: "~" expanded, then canonical when the file system can make it so, else the
// expanded path; invalid UTF-8 replaced.
std::string read_guard_path_key(std::string_view path);

class ReadGuard final : public orvane::Middleware {
public:
    explicit ReadGuard(tools::ToolLog log = tools::session_tool_log()) : log_(std::move(log)) {}

    orvane::ToolDecision before_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                          const core::Json& arguments) override;
    void after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                         const core::Json& arguments, const orvane::ToolOutput& output) override;

private:
    const tools::ToolLog log_;
    std::mutex mutex_;
    std::unordered_set<std::string> read_;
};

}  // namespace lumora::chat
