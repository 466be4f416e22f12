/*
 * Pairs families of tool names with guidance prompt files and registers the pairs on an agent
 * builder. The name arrays are constexpr and the table rows are spans over them, so names and rows
 * live as long as the program and can be handed out without copying. Reading the table and
 * registering it go through the same array, so the two cannot disagree, and the order of its rows
 * is the order of registration.
 */
#include "chat/prompts/tool_guidance.h"

#include <string>
#include <vector>

namespace lumora::chat {
namespace {

using GuidanceName = std::string_view;
// The union of the four Office arrays below (4 + 3 + 4 + 7 = 18), so an Office tool belongs to two
// rows: excel_read is listed here and in guidance_office_excel. A name added to one of those
// arrays has to be added here too, or the shared row will not cover it.
constexpr std::array<GuidanceName, 18> guidance_office_shared = {
    "excel_create", "excel_read", "excel_edit",        "excel_find", "docx_create",      "docx_read",
    "docx_table_read", "docx_edit", "pptx_create",      "pptx_read",  "pptx_edit",        "pdf_read",
    "pdf_ocr",      "pdf_merge",  "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder"};
constexpr std::array<GuidanceName, 4> guidance_office_excel = {"excel_create", "excel_read", "excel_edit", "excel_find"};
constexpr std::array<GuidanceName, 3> guidance_office_pptx = {"pptx_create", "pptx_read", "pptx_edit"};
constexpr std::array<GuidanceName, 4> guidance_office_docx = {"docx_create", "docx_read", "docx_table_read", "docx_edit"};
constexpr std::array<GuidanceName, 7> guidance_office_pdf = {"pdf_read",   "pdf_ocr",          "pdf_merge",  "pdf_extract_pages",
                                             "pdf_rotate", "pdf_delete_pages", "pdf_reorder"};
constexpr std::array<GuidanceName, 2> guidance_imagegen = {"generate_image", "edit_image"};
constexpr std::array<GuidanceName, 1> guidance_videogen = {"generate_video"};
constexpr std::array<GuidanceName, 1> guidance_shellexec = {"shell_exec"};
// Delegate tools are registered under the name of their sub-agent profile, so these entries match
// only while the profiles carry the same names.
constexpr std::array<GuidanceName, 2> guidance_sub_agents = {"delegate_researcher", "delegate_analyst"};
constexpr std::array<GuidanceName, 2> guidance_calendar = {"search_calendar", "get_event_details"};
constexpr std::array<GuidanceName, 2> guidance_email = {"search_emails", "get_email_content"};
constexpr std::array<GuidanceName, 2> guidance_teams = {"search_messages", "get_message_content"};
constexpr std::array<GuidanceName, 3> guidance_meetings = {"list_meeting_transcripts", "get_meeting_transcript_segment",
                                           "search_meeting_transcript"};
constexpr std::array<GuidanceName, 2> guidance_onenote = {"search_notes", "get_note_content"};
constexpr std::array<GuidanceName, 3> guidance_orgnav = {"get_my_profile", "get_user_profile", "search_people"};
constexpr std::array<GuidanceName, 2> guidance_websearch = {"search_web", "scrape_url"};
constexpr std::array<GuidanceName, 5> guidance_scheduler = {"scheduler_create", "scheduler_list", "scheduler_update",
                                            "scheduler_delete", "scheduler_set_enabled"};

// The size is written out: an extra row does not compile until 17 is raised, but a removed row
// leaves an empty one behind, with no file name and no tools, which would still be registered.
constexpr std::array<ToolPromptFile, 17> TOOL_PROMPT_FILES = {{
    {"v2/tools/office_shared.txt", guidance_office_shared},
    {"v2/tools/office_excel.txt", guidance_office_excel},
    {"v2/tools/office_pptx.txt", guidance_office_pptx},
    {"v2/tools/office_docx.txt", guidance_office_docx},
    {"v2/tools/office_pdf.txt", guidance_office_pdf},
    {"v2/tools/imagegen.txt", guidance_imagegen},
    {"v2/tools/videogen.txt", guidance_videogen},
    {"v2/tools/shellexec.txt", guidance_shellexec},
    {"v2/sub_agents/usage.txt", guidance_sub_agents},
    {"v2/tools/calendar.txt", guidance_calendar},
    {"v2/tools/email.txt", guidance_email},
    {"v2/tools/teams.txt", guidance_teams},
    {"v2/tools/meetings.txt", guidance_meetings},
    {"v2/tools/onenote.txt", guidance_onenote},
    {"v2/tools/orgnav.txt", guidance_orgnav},
    {"v2/tools/websearch.txt", guidance_websearch},
    {"v2/tools/scheduler.txt", guidance_scheduler},
}};

}  // namespace

std::span<const ToolPromptFile> tool_prompt_files() { return TOOL_PROMPT_FILES; }

void add_tool_guidance_prompts(orvane::AgentBuilder& builder, const std::filesystem::path& prompts) {
    for (const auto& row : TOOL_PROMPT_FILES) {
        // The table holds string views, so owned strings are made for the builder call.
        std::vector<std::string> names(row.tools.begin(), row.tools.end());
        builder.tools_with_prompt_file(names, prompts / row.file);
    }
}

}  // namespace lumora::chat
