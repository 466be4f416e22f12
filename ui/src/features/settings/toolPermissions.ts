// The AI permissions of the configuration (`tool_permissions`): what the agent may do with files and the terminal,
// whether it may delegate to sub-agents, and which external servers' tools run without asking. Read with the defaults a missing section stands for; a change is
// merged into a freshly read configuration so nothing else in it is touched.
import type { AppConfig } from "@/features/shell/ConfigProvider";

export type PermissionMode = "block" | "ask" | "allow";

export interface ToolPermissions {
  file_edits: PermissionMode;
  shell_exec: PermissionMode;
  block_sub_agents: boolean;
}

export const DEFAULT_PERMISSIONS: ToolPermissions = { file_edits: "ask", shell_exec: "ask", block_sub_agents: false };

const MODES: readonly PermissionMode[] = ["block", "ask", "allow"];
const modeOf = (value: unknown, fallback: PermissionMode): PermissionMode =>
  MODES.includes(value as PermissionMode) ? (value as PermissionMode) : fallback;

/** The permissions `config` holds, each missing or unknown field at its default. */
export function permissionsOf(config: AppConfig): ToolPermissions {
  const section = (config.tool_permissions ?? {}) as Partial<Record<keyof ToolPermissions, unknown>>;
  return {
    file_edits: modeOf(section.file_edits, DEFAULT_PERMISSIONS.file_edits),
    shell_exec: modeOf(section.shell_exec, DEFAULT_PERMISSIONS.shell_exec),
    block_sub_agents: typeof section.block_sub_agents === "boolean" ? section.block_sub_agents : DEFAULT_PERMISSIONS.block_sub_agents,
  };
}

/** `fresh` with `patch` merged into its permissions; every other section and field as it was. */
export function withPermissions(fresh: AppConfig, patch: Partial<ToolPermissions>): AppConfig {
  // The old on/off switches would override the chosen modes when the file is read again: they are not carried.
  const { block_file_edits: _files, block_shell_exec: _shell, ...section } = (fresh.tool_permissions ?? {}) as Record<string, unknown>;
  return { ...fresh, tool_permissions: { ...section, ...permissionsOf(fresh), ...patch } };
}

/** The external servers, by their configured name, whose tools run without asking (`allowed_servers`). */
export function allowedServersOf(config: AppConfig): string[] {
  const list = (config.tool_permissions as Record<string, unknown> | undefined)?.allowed_servers;
  return Array.isArray(list) ? list.filter((name): name is string => typeof name === "string") : [];
}

/**
 * `fresh` with `server` put on or taken off the allowed servers; every other name on the list (also of a server not
 * configured now), every other field and section as it was.
 */
export function withAllowedServer(fresh: AppConfig, server: string, allowed: boolean): AppConfig {
  const others = allowedServersOf(fresh).filter((name) => name !== server);
  const next = withPermissions(fresh, {});
  return { ...next, tool_permissions: { ...(next.tool_permissions as object), allowed_servers: allowed ? [...others, server] : others } };
}
