// The answer-style commands: the list of styles, the active one, and the user's own styles added, edited and
// deleted (presets can be chosen, not changed). Logs under "ai_styles".
#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "core/codec/random.h"
#include "core/text/debug_quote.h"
#include "log/logger.h"
#include "settings/answer_styles.h"

namespace lumora::commands {

namespace {

// Module name shared by the log calls of the handlers below, so that their lines can be filtered
// together.
constexpr std::string_view styles_log_module = "ai_styles";
// Format text handed to change_config by the four handlers that write. It has one placeholder, and
// the wording reaches the user, so it is not a log line.
constexpr std::string_view style_save_failure = "Error guardando config: {}";

// The id is optional because having no active style is a valid choice: nullopt is passed on to the
// settings layer as it is and is logged as None.
struct SetActiveStyleArgs {
    std::optional<std::string> style_id;
};
// Chosen by overload through the empty tag type. The record is a function-local static, so it is
// built once on first use, thread-safely, and the returned reference stays valid afterwards. The
// quoted names are the JSON keys, so renaming a C++ member leaves the callers untouched while
// changing a string does not.
const core::json::Record<SetActiveStyleArgs>& json_record(core::json::Tag<SetActiveStyleArgs>) {
    static const core::json::Record<SetActiveStyleArgs> record(
        "SetActiveStyleArgs", core::json::field("styleId", &SetActiveStyleArgs::style_id));
    return record;
}
struct StyleIdArgs {
    std::string style_id;
};
const core::json::Record<StyleIdArgs>& json_record(core::json::Tag<StyleIdArgs>) {
    static const core::json::Record<StyleIdArgs> record("StyleIdArgs",
                                                       core::json::field("styleId", &StyleIdArgs::style_id));
    return record;
}
struct AddStyleArgs {
    std::string name;
    std::string description;
    std::string instructions;
};
const core::json::Record<AddStyleArgs>& json_record(core::json::Tag<AddStyleArgs>) {
    using core::json::field;
    static const core::json::Record<AddStyleArgs> record("AddStyleArgs", field("name", &AddStyleArgs::name),
                                                        field("description", &AddStyleArgs::description),
                                                        field("instructions", &AddStyleArgs::instructions));
    return record;
}
// The same three texts as AddStyleArgs plus the id of the style to change. None of them is
// optional, so there is no way to say "leave this one as it was".
struct UpdateStyleArgs {
    std::string id;
    std::string name;
    std::string description;
    std::string instructions;
};
const core::json::Record<UpdateStyleArgs>& json_record(core::json::Tag<UpdateStyleArgs>) {
    using core::json::field;
    static const core::json::Record<UpdateStyleArgs> record(
        "UpdateStyleArgs", field("id", &UpdateStyleArgs::id), field("name", &UpdateStyleArgs::name),
        field("description", &UpdateStyleArgs::description), field("instructions", &UpdateStyleArgs::instructions));
    return record;
}

// Keeps a missing value apart from a text in the log: nullopt gives None, while a style whose id
// is the word None is written inside Some(...).
std::string debug_option(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", core::debug_quote(*value)) : std::string("None");
}

CommandResult get_ai_styles(CommandContext& context, const core::Json&) {
    // The lambda returns by value, so the list is copied while the configuration is being read and
    // the JSON is built from that copy afterwards.
    return to_json(read_config(context, [](const config::AppConfig& c) { return c.ai_styles.styles; }));
}

CommandResult get_active_style(CommandContext& context, const core::Json&) {
    // The pointer leads into the configuration and is only used inside the callback, which copies
    // the entry out. The return type is spelled out because nullopt and an entry would not deduce
    // to one type.
    auto active = read_config(context, [](const config::AppConfig& c) -> std::optional<config::AIStyleEntry> {
        const config::AIStyleEntry* entry = config::active_style_entry(c.ai_styles);
        if (entry == nullptr) return std::nullopt;
        return *entry;
    });
    // No active style is an ordinary answer, a default Json value, and not an error.
    return active ? to_json(*active) : core::Json();
}

CommandResult set_active_style(CommandContext& context, const SetActiveStyleArgs& args) {
    // The callback edits the configuration object it is given and returns the verdict of the
    // settings layer; a refusal there comes back through the same error path as a failed save.
    auto set = change_config(
        context, [&](config::AppConfig& copy) { return settings::set_active_style(copy.ai_styles, args.style_id); },
        style_save_failure);
    if (!set) return std::unexpected(std::move(set.error()));
    log::info(styles_log_module, fmt::format("Active style set to: {}", debug_option(args.style_id)));
    return core::Json();
}

CommandResult add_custom_style(CommandContext& context, const AddStyleArgs& args) {
    log::info(styles_log_module, fmt::format("Adding custom style: {}", args.name));
    // The id and the time are fixed before the change starts, so the id logged at the end is the
    // one the entry was created with.
    const std::string id = core::uuid_v4();
    const std::int64_t now = unix_now(context);
    auto added = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<config::AIStyleEntry> {
            // The braces fill the style's texts by position. All three are strings, so a swapped
            // order would still compile and store the description as the instructions.
            return settings::add_custom_style(copy.ai_styles, {args.name, args.description, args.instructions}, id,
                                              now);
        },
        style_save_failure);
    if (!added) return std::unexpected(std::move(added.error()));
    log::info(styles_log_module, fmt::format("Custom style added with id: {}", id));
    return to_json(*added);
}

CommandResult update_custom_style(CommandContext& context, const UpdateStyleArgs& args) {
    log::info(styles_log_module, fmt::format("Updating custom style: {}", args.id));
    auto updated = change_config(
        context,
        [&](config::AppConfig& copy) {
            // The id selects the style and the three texts follow in the same positional order as
            // when adding one.
            return settings::update_custom_style(copy.ai_styles, args.id,
                                                 {args.name, args.description, args.instructions});
        },
        style_save_failure);
    if (!updated) return std::unexpected(std::move(updated.error()));
    log::info(styles_log_module, fmt::format("Custom style updated: {}", args.id));
    return to_json(*updated);
}

// This handler does not check what kind of style the id names; a refusal by the settings layer is
// returned as the command's error, and the closing log line is written only on success.
CommandResult delete_custom_style(CommandContext& context, const StyleIdArgs& args) {
    log::info(styles_log_module, fmt::format("Deleting custom style: {}", args.style_id));
    auto deleted = change_config(
        context, [&](config::AppConfig& copy) { return settings::delete_custom_style(copy.ai_styles, args.style_id); },
        style_save_failure);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    log::info(styles_log_module, fmt::format("Custom style deleted: {}", args.style_id));
    return core::Json();
}

}  // namespace

// The type argument of add_with_args must be the one the handler takes as its second parameter;
// handlers without arguments of their own receive the raw Json and ignore it.
void register_style_commands(CommandTable& table) {
    table.add("get_ai_styles", RunMode::Task, get_ai_styles);
    table.add("get_active_style", RunMode::Task, get_active_style);
    table.add_with_args<SetActiveStyleArgs>("set_active_style", RunMode::Task, set_active_style);
    table.add_with_args<AddStyleArgs>("add_custom_style", RunMode::Task, add_custom_style);
    table.add_with_args<UpdateStyleArgs>("update_custom_style", RunMode::Task, update_custom_style);
    table.add_with_args<StyleIdArgs>("delete_custom_style", RunMode::Task, delete_custom_style);
}

}  // namespace lumora::commands
