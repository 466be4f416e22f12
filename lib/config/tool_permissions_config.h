// ToolPermissionsConfig (`tool_permissions` of the configuration): whether the file-editing tools and the shell
// tool run freely, ask first or are blocked, and whether sub-agents may run; and how that maps to a chat run's
// blocked and confirm lists.
// Thread-safety: pure functions; the record lives inside the shared configuration and its lock.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "core/json/record.h"

namespace lumora::config {

// Stored as "block", "ask", "allow".
enum class ToolPermissionMode { Block, Ask, Allow };

struct ToolPermissionsConfig {
    // Switches of older files; the loader turns them into the modes and clears them. Left out when absent.
    std::optional<bool> block_file_edits;
    std::optional<bool> block_shell_exec;
    ToolPermissionMode file_edits = ToolPermissionMode::Ask;
    ToolPermissionMode shell_exec = ToolPermissionMode::Ask;
    bool block_sub_agents = false;
    // External tool servers (by their configured name) whose tools run without asking; left out when never set.
    std::optional<std::vector<std::string>> allowed_servers;

    bool operator==(const ToolPermissionsConfig&) const = default;
};

// The tools under the "file edits" permission, in the order they are put on a list: the ten editing tools, then
// the three Office create tools, which write at a path the model chooses and can replace an existing file as
// surely as an edit can. The one list of the program: the chat run's blocked and confirm lists, its prompt
// banners and its read guard all use it.
inline constexpr std::array<std::string_view, 13> FILE_EDITING_TOOLS = {
    "fs_write_file", "fs_edit_file",      "excel_edit", "docx_edit",        "pptx_edit",
    "pdf_merge",     "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder",
    "excel_create",  "docx_create",       "pptx_create"};
std::span<const std::string_view> file_editing_tools();

// What the settings mean for one chat run.
struct ToolRunPermissions {
    std::vector<std::string> blocked_tools;
    std::vector<std::string> confirm_tools;
    // When false, the run's own lists stay as they were (both lists empty).
    bool replaces_lists = false;
    bool sub_agents_enabled = true;
    std::vector<std::string> allowed_servers;
};

ToolRunPermissions tool_run_permissions(const ToolPermissionsConfig& permissions);

// The older switches turned into the modes (true: block, false: allow, absent: unchanged), then cleared.
void apply_legacy_permission_switches(ToolPermissionsConfig& permissions);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Enum<ToolPermissionMode>& json_enum(core::json::Tag<ToolPermissionMode>);
const core::json::Record<ToolPermissionsConfig>& json_record(core::json::Tag<ToolPermissionsConfig>);

}  // namespace lumora::config
