/*
 * Translates the stored tool permissions into the lists and switches of one chat run, and converts
 * older boolean switches into modes. The legacy conversion has to run before tool_run_permissions,
 * which reads only the modes and ignores the old switches.
 */
#include "config/tool_permissions_config.h"

#include <array>

namespace lumora::config {

namespace {

// Allow selects no list, so those tools are left unmentioned. Otherwise the names are appended as
// owned strings, keeping what an earlier call added, so call order sets list order.
void append_by_mode(ToolPermissionMode mode, std::span<const std::string_view> tools, ToolRunPermissions& out) {
    auto* list = mode == ToolPermissionMode::Block ? &out.blocked_tools
                 : mode == ToolPermissionMode::Ask ? &out.confirm_tools
                                                   : nullptr;
    if (list == nullptr) return;
    for (auto tool : tools) list->emplace_back(tool);
}

ToolPermissionMode mode_from_legacy_switch(bool blocked) {
    return blocked ? ToolPermissionMode::Block : ToolPermissionMode::Allow;
}

}  // namespace

std::span<const std::string_view> file_editing_tools() { return FILE_EDITING_TOOLS; }

// With both modes at Ask, confirm_tools gets the 13 editing tools followed by shell_exec,
// blocked_tools stays empty and replaces_lists is true. With both at Allow, both lists are empty
// and replaces_lists is false.
ToolRunPermissions tool_run_permissions(const ToolPermissionsConfig& permissions) {
    ToolRunPermissions out;
    append_by_mode(permissions.file_edits, FILE_EDITING_TOOLS, out);
    static constexpr std::array<std::string_view, 1> shell_tool = {"shell_exec"};
    append_by_mode(permissions.shell_exec, shell_tool, out);
    out.replaces_lists = !out.blocked_tools.empty() || !out.confirm_tools.empty();
    out.sub_agents_enabled = !permissions.block_sub_agents;
    // A list that was never set and one set to empty give the same result here: no server runs
    // without asking.
    out.allowed_servers = permissions.allowed_servers.value_or(std::vector<std::string>{});
    return out;
}

// An old switch that is present wins over the mode already held. It can yield only Block or Allow,
// so Ask survives only where the switch is absent.
void apply_legacy_permission_switches(ToolPermissionsConfig& permissions) {
    if (permissions.block_file_edits) permissions.file_edits = mode_from_legacy_switch(*permissions.block_file_edits);
    if (permissions.block_shell_exec) permissions.shell_exec = mode_from_legacy_switch(*permissions.block_shell_exec);
    // Once cleared, the switches are skipped when the record is written, and a second call leaves
    // later mode changes alone.
    permissions.block_file_edits.reset();
    permissions.block_shell_exec.reset();
}

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

const core::json::Enum<ToolPermissionMode>& json_enum(core::json::Tag<ToolPermissionMode>) {
    static const core::json::Enum<ToolPermissionMode> e("ToolPermissionMode", {{ToolPermissionMode::Block, "block"},
                                                                               {ToolPermissionMode::Ask, "ask"},
                                                                               {ToolPermissionMode::Allow, "allow"}});
    return e;
}

const core::json::Record<ToolPermissionsConfig>& json_record(core::json::Tag<ToolPermissionsConfig>) {
    using T = ToolPermissionsConfig;
    static const core::json::Record<T> record(
        "ToolPermissionsConfig",
        field("block_file_edits", &T::block_file_edits).skip_if_absent(),
        field("block_shell_exec", &T::block_shell_exec).skip_if_absent(),
        field("file_edits", &T::file_edits).or_default(),
        field("shell_exec", &T::shell_exec).or_default(),
        field("block_sub_agents", &T::block_sub_agents).or_default(),
        field("allowed_servers", &T::allowed_servers).skip_if_absent());
    return record;
}

}  // namespace lumora::config
