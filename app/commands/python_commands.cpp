// retry_python_init: runs the managed Python runtime's set-up again after a failed start. The set-up may run an
// installer, so the command runs as a task off the window's thread; its end is the command's answer and also the
// window event "python-init-completed" ({"success": true} or {"success": false, "error": text}).
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/event_sink.h"
#include "log/logger.h"
#include "python/python_setup.h"

namespace lumora::commands {

namespace {

void report(const CommandContext& context, const core::Json& payload) {
    if (context.events != nullptr) context.events->emit("python-init-completed", payload);
}

CommandResult retry_python_init(CommandContext& context, const core::Json&) {
    if (!context.python_runtime) return std::unexpected(state_not_managed("pythonRuntime", "retry_python_init"));
    auto runtime = python::setup_python_runtime(python::SetupFolders{.resources_dir = context.folders.resources_dir(),
                                                                     .data_dir = context.folders.app_data_dir()});
    if (!runtime) {
        log::error("python_setup", fmt::format("Python init retry failed: {}", runtime.error().message()));
        report(context, core::Json{{"success", false}, {"error", runtime.error().message()}});
        return error_text(runtime.error());
    }
    context.python_runtime->replace(std::move(*runtime));
    log::info("python_setup", "Python runtime initialized (retry)");
    report(context, core::Json{{"success", true}});
    return core::Json(nullptr);
}

}  // namespace

void register_python_commands(CommandTable& table) {
    table.add("retry_python_init", RunMode::TaskWithoutArguments, retry_python_init);
}

}  // namespace lumora::commands
