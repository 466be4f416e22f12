// The registration of every built command into the table, one function per command module, each adding its
// names in the order of the front end's command list.
#pragma once

#include "commands/command_table.h"

namespace lumora::commands {

// mark_setup_complete, install_embeddings_model, install_mobilenet_model (tasks without arguments), save_user_email.
void register_setup_commands(CommandTable& table);
// detect_onedrive_folders, get_user_info, check_setup_complete (synchronous).
void register_account_commands(CommandTable& table);
// get_log_file_path, read_recent_logs, clear_logs, log_from_frontend (synchronous).
void register_log_commands(CommandTable& table);
// validate_email_domain, get_allowed_domains (synchronous).
void register_domain_commands(CommandTable& table);
// The seven sign-in commands of the sign-in library.
void register_sign_in_commands(CommandTable& table);
// get_config, update_config, verify_advanced_pin, get_advanced_settings, update_advanced_settings,
// get_integrations_config.
void register_config_commands(CommandTable& table);
// The system-model, custom-model and provider commands, and the connection test.
void register_model_commands(CommandTable& table);
// The six answer-style commands.
void register_style_commands(CommandTable& table);

// create_chat_thread, get_chat_threads, get_thread_messages, get_thread_trace_status, rename_chat_thread,
// delete_chat_thread, export_chat_thread.
void register_chat_thread_commands(CommandTable& table);
// send_chat, cancel_chat, respond_to_tool_approval.
void register_chat_turn_commands(CommandTable& table);
// fetch_context_items, resolve_citation_url, execute_user_command, get_available_user_commands.
void register_chat_context_commands(CommandTable& table);

// generate_embeddings, rag_search, get_embeddings_progress, test_embedding_progress, get_folder_embedding_info, get_total_embedding_info,
// get_embedding_performance_metrics.
void register_embedding_commands(CommandTable& table);

// list_onedrive_folders, onedrive_get_thumbnail.
void register_onedrive_commands(CommandTable& table);

// The Teams view's commands: lists, messages, settings, search, retrieval switches, content, photos, links,
// the update check and the clean-up of deleted messages.
void register_teams_commands(CommandTable& table);

// start_file_watcher, stop_file_watcher, get_active_watchers, get_watcher_states, cleanup_deleted_files.
void register_watcher_commands(CommandTable& table);
// retry_python_init (task without arguments).
void register_python_commands(CommandTable& table);
// The file browser's listings and view: the folder tree, the visible-file pages and counts, the view filter.
void register_file_listing_commands(CommandTable& table);
// Opening and revealing files and addresses, path utilities, the data folders.
void register_file_open_commands(CommandTable& table);
// Thumbnails, attachments, file content and records, pasted pictures and copies.
void register_file_content_commands(CommandTable& table);
// get_excel_preview, get_document_preview, get_powerpoint_slide_titles, debug_pdf_extraction.
void register_file_preview_commands(CommandTable& table);
// Clearing indexed files and embeddings, one folder's indexed data, storage statistics.
void register_file_maintenance_commands(CommandTable& table);
// pipeline_start, pipeline_cancel, pipeline_get_status, pipeline_is_running, pipeline_reset,
// onedrive_get_sync_config, onedrive_update_sync_config, onedrive_get_files.
void register_pipeline_commands(CommandTable& table);

// index_files, search_files, get_database_stats, get_folder_file_counts, get_recent_files.
void register_index_commands(CommandTable& table);

// get_active_tasks, get_all_tasks, get_task, cancel_task, cleanup_old_tasks.
void register_task_commands(CommandTable& table);
// scheduler_cron_list, scheduler_cron_create, scheduler_cron_update, scheduler_cron_delete,
// scheduler_cron_set_enabled.
void register_scheduler_cron_commands(CommandTable& table);

// update_image_captioning_provider, check_mobilenet_model_exists, ensure_mobilenet_model.
void register_image_captioning_commands(CommandTable& table);

// scheduler_initialize, scheduler_update, scheduler_get_status, scheduler_get_all_statuses, scheduler_pause,
// scheduler_resume.
void register_autosync_commands(CommandTable& table);
// update_integration, check_integration_permissions, request_integration_permissions,
// update_integration_sync_time.
void register_integration_commands(CommandTable& table);
// The local mail mirror: email_get_local_emails, email_sync_all, email_sync_folder, email_set_folder_sync,
// email_set_history_days, email_get_sync_config, email_update_sync_config, email_get_sync_status_local,
// email_get_sync_status, email_open_message.
void register_email_sync_commands(CommandTable& table);
// The live mailbox: email_search_paginated, email_get_web_link, email_get_mailbox_info, email_refresh_folders,
// email_get_folder_messages, email_get_content, email_search.
void register_email_live_commands(CommandTable& table);
// The OneNote view's commands: page index, notebooks and sections, sync, search, content, settings, update check,
// clean-up, citations, links, statistics and page list.
void register_onenote_commands(CommandTable& table);

// calendar_get_event_with_images, calendar_search_events, calendar_get_available_calendars,
// calendar_get_sync_config, calendar_update_sync_config, calendar_open_event, calendar_get_events_by_period,
// calendar_get_event_details.
void register_calendar_commands(CommandTable& table);
// The mail retrieval index and local mail search: email_rag_search, email_fts_search, the embedding generation
// and removal commands, email_has_embeddings, email_set_rag_enabled, email_rebuild_fts.
void register_email_index_commands(CommandTable& table);
// The plugins: list_plugin_catalog, install_plugin, enable_plugin, disable_plugin, configure_plugin, uninstall_plugin.
void register_plugin_commands(CommandTable& table);

// get_mcp_servers_info, list_external_servers, get_external_server_tools.
void register_mcp_commands(CommandTable& table);

// get_available_models, download_mobilenet, download_pdfium, delete_model, get_hardware_capabilities,
// check_feature_capability, get_all_feature_requirements.
void register_local_model_commands(CommandTable& table);
// transcribe_audio, synthesize_speech.
void register_speech_commands(CommandTable& table);

// check_for_update, install_update, uninstall_app.
void register_update_commands(CommandTable& table);

// All of the above.
void register_all_commands(CommandTable& table);

// "state not managed for field `{field}` on command `{command}`. You must call `.manage()` before using this
// command": the answer of a command whose service the program runs without.
std::string state_not_managed(std::string_view field, std::string_view command);

}  // namespace lumora::commands
