// The first-run commands that need nothing beyond the folders: the user's address recorded in `.user_email`, and
// set-up marked as done in `.setup_complete`. The logic lives in the set-up library.
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "setup/setup_marker.h"
#include "setup/user_email.h"

namespace lumora::commands {

namespace {

struct SaveUserEmailArgs {
    std::string email;
};
const core::json::Record<SaveUserEmailArgs>& json_record(core::json::Tag<SaveUserEmailArgs>) {
    static const core::json::Record<SaveUserEmailArgs> record("SaveUserEmailArgs",
                                                             core::json::field("email", &SaveUserEmailArgs::email));
    return record;
}

CommandResult answer(core::Result<core::Json> result) {
    if (!result) return error_text(result.error());
    return std::move(*result);
}

}  // namespace

void register_setup_commands(CommandTable& table) {
    table.add("mark_setup_complete", RunMode::TaskWithoutArguments, [](CommandContext& context, const core::Json&) {
        return answer(setup::mark_setup_complete(context.folders));
    });
    table.add_with_args<SaveUserEmailArgs>("save_user_email", RunMode::Task,
                                           [](CommandContext& context, const SaveUserEmailArgs& args) {
                                               return answer(setup::save_user_email(context.folders, args.email));
                                           });
}

}  // namespace lumora::commands
