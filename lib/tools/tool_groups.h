// Tool groups: constant lists of tool names that say which internal server answers a name. A name belongs to at
// most one group; membership is an exact, case-sensitive comparison of the whole name. Only names that a route
// table lists are members: a name that no server implements is in no group.
//
// Thread-safety: constants.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace lumora::tools {

using ToolGroup = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 6> FILES_TOOLS = {
    "search_files", "read_file", "get_file_info", "list_recent_files", "list_folder_contents", "get_statistics"};
inline constexpr std::array<std::string_view, 2> FILESYSTEM_TOOLS = {"fs_write_file", "fs_edit_file"};
inline constexpr std::array<std::string_view, 20> DOCUMENT_TOOLS = {
    "excel_create", "excel_read",        "excel_edit", "excel_find",       "docx_create",      "docx_read",
    "docx_table_read", "docx_edit",      "pptx_create", "pptx_read",       "pptx_edit",        "pdf_ocr",
    "pdf_read",     "pdf_merge",         "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder",
    "docx_extract_images", "describe_document"};
inline constexpr std::array<std::string_view, 2> CALENDAR_TOOLS = {"search_calendar", "get_event_details"};
inline constexpr std::array<std::string_view, 3> MEETING_TOOLS = {
    "list_meeting_transcripts", "get_meeting_transcript_segment", "search_meeting_transcript"};
inline constexpr std::array<std::string_view, 2> EMAIL_TOOLS = {"search_emails", "get_email_content"};
inline constexpr std::array<std::string_view, 2> TEAMS_TOOLS = {"search_messages", "get_message_content"};
inline constexpr std::array<std::string_view, 2> ONENOTE_TOOLS = {"search_notes", "get_note_content"};
inline constexpr std::array<std::string_view, 1> SYNC_TOOLS = {"sync_integration"};
inline constexpr std::array<std::string_view, 5> ORGNAV_TOOLS = {
    "get_my_profile", "get_my_manager", "get_my_direct_reports", "get_user_profile", "search_people"};
inline constexpr std::array<std::string_view, 2> WEB_TOOLS = {"search_web", "scrape_url"};
inline constexpr std::array<std::string_view, 2> IMAGE_TOOLS = {"generate_image", "edit_image"};
inline constexpr std::array<std::string_view, 1> VIDEO_TOOLS = {"generate_video"};
inline constexpr std::array<std::string_view, 1> SHELL_TOOLS = {"shell_exec"};
inline constexpr std::array<std::string_view, 5> SCHEDULER_TOOLS = {
    "scheduler_create", "scheduler_list", "scheduler_update", "scheduler_delete", "scheduler_set_enabled"};

constexpr bool in_group(ToolGroup group, std::string_view name) {
    for (auto member : group)
        if (member == name) return true;
    return false;
}

}  // namespace lumora::tools
