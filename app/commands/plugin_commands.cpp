// The plugin commands: the catalogue listing, installation with its progress events, and enabling, disabling,
// configuring and uninstalling (lib/plugins holds the logic). Each answers null or the error's text.
#include <charconv>
#include <map>
#include <string>

#include <fmt/format.h>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/event_sink.h"
#include "core/json/json_value.h"
#include "core/json/number_format.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "plugins/plugin_manager.h"

namespace lumora::commands {

namespace {

constexpr std::string_view kPluginCommandsModule = "plugins";
// Upper limit, in characters, on the failure reason that enable_plugin puts into a telemetry
// event.
constexpr std::size_t kPluginReasonChars = 200;

struct PluginIdArgs {
    std::string id;
};
// The Tag parameter carries no data and just selects the overload for this argument type. The
// record is a function-local static, built on the first call and shared by later ones, so the
// returned reference stays valid.
const core::json::Record<PluginIdArgs>& json_record(core::json::Tag<PluginIdArgs>) {
    static const core::json::Record<PluginIdArgs> record("PluginIdArgs", core::json::field("id", &PluginIdArgs::id));
    return record;
}

struct PluginConfigureArgs {
    std::string id;
    std::map<std::string, std::string> env_config;
};
// The JSON key is "envConfig" while the member is env_config; the string is what callers send, so
// renaming the member does not change the request format.
const core::json::Record<PluginConfigureArgs>& json_record(core::json::Tag<PluginConfigureArgs>) {
    static const core::json::Record<PluginConfigureArgs> record(
        "PluginConfigureArgs", core::json::field("id", &PluginConfigureArgs::id),
        core::json::field("envConfig", &PluginConfigureArgs::env_config));
    return record;
}

// A single-precision value as the JSON number that prints its shortest form.
double plugin_commands_f32_number(float value) {
    // Widening the float directly would expose its binary rounding: 0.1f becomes
    // 0.10000000149011612 as a double. Going through the shortest text, "0.1", and parsing that as
    // a double gives a number that prints as 0.1 again.
    const std::string text = core::json::format_f32(value);
    // from_chars leaves its output untouched when it finds no number, so this initial 0 is also
    // the result for unparsable text.
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// Shared ending of the commands that have no value to return: success becomes JSON null, and
// failure becomes the error's message alone.
CommandResult plugin_commands_unit(const core::Result<void>& outcome) {
    if (!outcome) return std::unexpected(outcome.error().message());
    return core::Json(nullptr);
}

CommandResult list_plugin_catalog(CommandContext& context, const core::Json&) {
    // The second string repeats the name registered at the end of the file, so the two must change
    // together.
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "list_plugin_catalog"));
    return context.plugins->list_plugin_catalog();
}

// Runs the installation inside the call, forwarding progress as window events, and answers once
// the manager has returned. Failures are both logged and answered with the same message.
CommandResult install_plugin(CommandContext& context, const PluginIdArgs& args) {
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "install_plugin"));
    log::info(kPluginCommandsModule, fmt::format("Installing plugin '{}'", args.id));
    core::EventSink* events = context.events;
    // The callback captures this copy by value, so it does not depend on the lifetime of args. The
    // event sink is captured as a bare pointer and must outlive the callback's use.
    const std::string id = args.id;
    auto emit_install_progress = [events, id](const plugins::PluginDownloadProgress& progress) {
        // A missing event sink drops the progress events but does not stop the installation.
        if (events == nullptr) return;
        core::Json payload = core::Json::object();
        payload["plugin_id"] = id;
        payload["percentage"] = plugin_commands_f32_number(progress.percentage);
        payload["downloaded_bytes"] = progress.downloaded_bytes;
        payload["total_bytes"] = progress.total_bytes;
        events->emit("plugin-install-progress", payload);
    };
    // The never() token means this command offers no way to cancel an installation once it has
    // begun.
    auto installed = context.plugins->install_plugin(args.id, emit_install_progress, core::CancellationToken::never());
    if (!installed) {
        log::error(kPluginCommandsModule, fmt::format("Install failed: {}", installed.error().message()));
        return std::unexpected(installed.error().message());
    }
    return core::Json(nullptr);
}

// Hands the manager a callback that turns a reported connection failure into a telemetry event.
// The command's own answer comes from the manager's result, not from what the callback saw.
CommandResult enable_plugin(CommandContext& context, const PluginIdArgs& args) {
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "enable_plugin"));
    auth::TelemetryService* telemetry = context.telemetry;
    auto report = [telemetry](std::string_view server, std::string_view source, std::string_view reason) {
        // Telemetry is optional: without it the report is dropped and enabling goes on as usual.
        if (telemetry == nullptr) return;
        core::Json properties = core::Json::object();
        properties["level"] = "error";
        properties["server"] = std::string(server);
        properties["source"] = std::string(source);
        // Just the telemetry copy is shortened: a reason of 500 characters is sent as its first
        // 200, while the error answered to the caller keeps its full text.
        properties["reason"] = std::string(core::first_chars(reason, kPluginReasonChars));
        telemetry->track_event("mcp_connection_error", properties);
    };
    return plugin_commands_unit(context.plugins->enable_plugin(args.id, report));
}

CommandResult disable_plugin(CommandContext& context, const PluginIdArgs& args) {
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "disable_plugin"));
    return plugin_commands_unit(context.plugins->disable_plugin(args.id));
}

CommandResult configure_plugin(CommandContext& context, const PluginConfigureArgs& args) {
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "configure_plugin"));
    return plugin_commands_unit(context.plugins->configure_plugin(args.id, args.env_config));
}

CommandResult uninstall_plugin(CommandContext& context, const PluginIdArgs& args) {
    if (context.plugins == nullptr) return std::unexpected(state_not_managed("plugins", "uninstall_plugin"));
    // As with installing, the removal is given a token that never cancels.
    return plugin_commands_unit(context.plugins->uninstall_plugin(args.id, core::CancellationToken::never()));
}

}  // namespace

// The template argument of add_with_args names the struct whose json_record overload above
// describes the request; it must match the handler's second parameter. The listing takes no
// arguments and uses plain add.
void register_plugin_commands(CommandTable& table) {
    table.add("list_plugin_catalog", RunMode::TaskWithoutArguments, list_plugin_catalog);
    table.add_with_args<PluginIdArgs>("install_plugin", RunMode::Task, install_plugin);
    table.add_with_args<PluginIdArgs>("enable_plugin", RunMode::Task, enable_plugin);
    table.add_with_args<PluginIdArgs>("disable_plugin", RunMode::Task, disable_plugin);
    table.add_with_args<PluginConfigureArgs>("configure_plugin", RunMode::Task, configure_plugin);
    table.add_with_args<PluginIdArgs>("uninstall_plugin", RunMode::Task, uninstall_plugin);
}

}  // namespace lumora::commands
