// The sign-in commands of the sign-in library, and its remote-configuration commands (feature flags, system
// models fetched again, voice credentials), wired into the table. Without sign-in services (a program started
// without them) each answers the state error. Signing out puts the placeholder model client back when the active
// model is one of the organisation's.
#include "auth/auth_commands.h"
#include "auth/remote_config_poller.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "llm/client_factory.h"
#include "log/logger.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/chosen_places.h"

namespace lumora::commands {

namespace {

template <class F>
CommandResult with_sign_in(CommandContext& context, std::string_view command, F&& f) {
    if (context.sign_in == nullptr) return std::unexpected(state_not_managed("state", command));
    return f(*context.sign_in);
}

template <class T>
CommandResult answer(core::Result<T> result) {
    if (!result) return error_text(result.error());
    return to_json(*result);
}

// The synchronised Microsoft 365 data belongs to the signed-in account: when another account signs in, the
// previous one's data goes now, not at its first run, and so do its folder and notebook choices. Its rows go in
// the background once set aside (the command answers when nothing of them shows any more).
void claim_synced_data(CommandContext& context, const core::Result<auth::MicrosoftUser>& user) {
    if (!user || context.db == nullptr || user->id.empty()) return;
    auto removed = sync::claim_synced_data(*context.db, context.removals.get(), user->id);
    if (!removed) {
        log::warn("m365_account", fmt::format("Could not claim the synchronised data: {}", removed.error().message()));
        return;
    }
    if (!*removed) return;
    auto reset = change_config(
        context,
        [](config::AppConfig& copy) -> core::Result<void> {
            sync::reset_account_choices(copy.integrations);
            // The previous account's deleted notebooks and folders are not this one's to be told of.
            sync::forget_gone_places(copy.integrations);
            return {};
        },
        "Failed to save config: {}");
    if (!reset) log::warn("m365_account", fmt::format("Could not reset the account's choices: {}", reset.error()));
}

}  // namespace

void register_sign_in_commands(CommandTable& table) {
    table.add_with_args<auth::StartMicrosoftLoginArgs>(
        "start_microsoft_login", RunMode::Task, [](CommandContext& context, const auth::StartMicrosoftLoginArgs& args) {
            return with_sign_in(context, "start_microsoft_login", [&](auth::SignInContext& sign_in) -> CommandResult {
                auto url = auth::start_microsoft_login(sign_in, args);
                if (!url) return error_text(url.error());
                return core::Json(*url);
            });
        });
    table.add_with_args<auth::CompleteMicrosoftLoginArgs>(
        "complete_microsoft_login", RunMode::Task,
        [](CommandContext& context, const auth::CompleteMicrosoftLoginArgs& args) {
            return with_sign_in(context, "complete_microsoft_login", [&](auth::SignInContext& sign_in) {
                auto user = auth::complete_microsoft_login(sign_in, args);
                claim_synced_data(context, user);
                return answer(std::move(user));
            });
        });
    table.add("get_current_user", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "get_current_user", [&](auth::SignInContext& sign_in) -> CommandResult {
            auto user = auth::get_current_user(sign_in);
            return user ? to_json(*user) : core::Json();
        });
    });
    table.add("check_auth_status", RunMode::TaskWithoutArguments, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "check_auth_status", [&](auth::SignInContext& sign_in) -> CommandResult {
            return to_json(auth::check_auth_status(sign_in));
        });
    });
    table.add("restore_microsoft_session", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "restore_microsoft_session", [&](auth::SignInContext& sign_in) {
            auto user = auth::restore_microsoft_session(sign_in);
            claim_synced_data(context, user);
            return answer(std::move(user));
        });
    });
    table.add("refresh_microsoft_session", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "refresh_microsoft_session", [&](auth::SignInContext& sign_in) -> CommandResult {
            auto refreshed = auth::refresh_microsoft_session(sign_in);
            if (!refreshed) return error_text(refreshed.error());
            return core::Json(*refreshed);
        });
    });
    table.add("logout_microsoft", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "logout_microsoft", [&](auth::SignInContext& sign_in) -> CommandResult {
            auth::logout_microsoft(sign_in);
            // A system model is reached only through the back end, which needs the session just ended: the
            // placeholder comes back, as before sign-in. A custom model keeps its own client.
            if (read_config(context, [](const config::AppConfig& c) { return c.ai_models.active_selection.is_system; }))
                context.model.install(std::make_shared<llm::PendingAuthClient>(), context.client_ready);
            return core::Json();
        });
    });
    table.add("get_feature_flags", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "get_feature_flags", [&](auth::SignInContext& sign_in) -> CommandResult {
            return auth::get_feature_flags(sign_in.remote_config);
        });
    });
    table.add("refetch_system_models", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "refetch_system_models", [&](auth::SignInContext& sign_in) -> CommandResult {
            auto fetched = auth::refetch_system_models(sign_in.remote_config, sign_in.events);
            if (!fetched) return error_text(fetched.error());
            return core::Json();
        });
    });
    table.add("ensure_voice_credentials", RunMode::Task, [](CommandContext& context, const core::Json&) {
        return with_sign_in(context, "ensure_voice_credentials", [&](auth::SignInContext& sign_in) -> CommandResult {
            auto ensured = auth::ensure_voice_credentials(sign_in.remote_config);
            if (!ensured) return error_text(ensured.error());
            return core::Json();
        });
    });
}

}  // namespace lumora::commands
