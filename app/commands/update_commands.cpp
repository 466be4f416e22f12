// The application's updates and its removal: check_for_update, install_update (the updater, see
// updates/updater.h) and uninstall_app (the full reset, then the product folder; the program itself belongs to the
// system's package manager).
#include <fmt/format.h>

#include "auth/microsoft_auth_client.h"
#include "auth/token_store.h"
#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "core/event_sink.h"
#include "core/json/json_value.h"
#include "log/logger.h"
#include "maintenance/product_removal.h"
#include "updates/updater.h"

namespace lumora::commands {

namespace {

constexpr std::string_view kUninstallLogModule = "maintenance";

CommandResult updates_check_for_update(CommandContext& context, const core::Json&) {
    if (!context.updates) return std::unexpected(state_not_managed("pending_update", "check_for_update"));
    bool developer_mode = false;
    {
        auto guard = context.config_lock.acquire(core::CancellationToken::never());
        if (!guard) return error_text(guard.error());
        developer_mode = context.config.developer_mode;
    }
    auto answer = context.updates->check(developer_mode, core::CancellationToken::never());
    if (!answer) return error_text(answer.error());
    return std::move(*answer);
}

CommandResult updates_install_update(CommandContext& context, const core::Json&) {
    if (!context.updates) return std::unexpected(state_not_managed("pending_update", "install_update"));
    core::EventSink* events = context.events;
    auto installed = context.updates->install(
        [events](std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
            if (events == nullptr) return;
            core::Json payload = core::Json::object();
            payload["chunk_length"] = chunk_length;
            payload["content_length"] = content_length ? core::Json(*content_length) : core::Json(nullptr);
            events->emit("update-progress", payload);  // a failure to emit is ignored
        },
        core::CancellationToken::never());
    if (!installed) return error_text(installed.error());
    // The new program is in place; the restart starts it (the shell execs the program's path again).
    if (context.restart_program) context.restart_program();
    return core::Json();
}

CommandResult updates_uninstall_app(CommandContext& context, const core::Json&) {
    log::info(kUninstallLogModule, "Starting full application uninstall");
    auth::TokenStore::for_folders(context.folders).delete_stored_tokens(auth::sign_in_service_name);
    log::info(kUninstallLogModule, "Deleted stored credentials");
    auto reset = file_support::clear_all_application_data(context);
    if (!reset) return reset;
    log::info(kUninstallLogModule, "Cleared all application data from database");
    if (auto dir = context.folders.app_data_dir()) {
        auto home = environment_variable(context, "HOME");
        auto removed = maintenance::remove_product_folder(
            *dir, home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
        // The log lives inside the folder: the program removes whatever is written there afterwards once more
        // when it ends.
        if (removed) {
            log::info(kUninstallLogModule, fmt::format("Removed data directory: {}", dir->string()));
        } else {
            log::error(kUninstallLogModule,
                       fmt::format("Could not remove the data directory: {}", removed.error().message()));
        }
    }
    if (context.quit_program) context.quit_program();
    return core::Json();
}

}  // namespace

void register_update_commands(CommandTable& table) {
    table.add("check_for_update", RunMode::TaskWithoutArguments, updates_check_for_update);
    table.add("install_update", RunMode::TaskWithoutArguments, updates_install_update);
    table.add("uninstall_app", RunMode::TaskWithoutArguments, updates_uninstall_app);
}

}  // namespace lumora::commands
