/*
 * Fills one command table by passing it to the registration function of each area in turn, and
 * words the error that handlers return when a service pointer they need is null. Registration must
 * be finished before commands are dispatched, because adding to the table takes no lock.
 */
#include "commands/command_registry.h"

#include <fmt/format.h>

namespace lumora::commands {

// For example, field "state" and command "cancel_chat" give a text that starts "state not managed
// for field `state` on command `cancel_chat`."
std::string state_not_managed(std::string_view field, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
        command);
}

// The order of the calls is the order in which CommandTable::names() lists the commands. A name
// registered by two areas makes `add` throw std::logic_error, which passes through here and leaves
// the later areas unregistered.
void register_all_commands(CommandTable& table) {
    register_setup_commands(table);
    register_config_commands(table);
    register_chat_thread_commands(table);
    register_chat_turn_commands(table);
    register_chat_context_commands(table);
    register_account_commands(table);
    register_log_commands(table);
    register_model_commands(table);
    register_style_commands(table);
    register_sign_in_commands(table);
    register_domain_commands(table);
    register_embedding_commands(table);
    register_onedrive_commands(table);
    register_teams_commands(table);
    register_watcher_commands(table);
    register_python_commands(table);
    register_file_listing_commands(table);
    register_file_open_commands(table);
    register_file_content_commands(table);
    register_file_preview_commands(table);
    register_file_maintenance_commands(table);
    register_pipeline_commands(table);
    register_index_commands(table);
    register_task_commands(table);
    register_scheduler_cron_commands(table);
    register_image_captioning_commands(table);
    register_autosync_commands(table);
    register_integration_commands(table);
    register_email_sync_commands(table);
    register_email_live_commands(table);
    register_onenote_commands(table);
    register_calendar_commands(table);
    register_email_index_commands(table);
    register_plugin_commands(table);
    register_mcp_commands(table);
    register_local_model_commands(table);
    register_speech_commands(table);
    register_update_commands(table);
}

}  // namespace lumora::commands
