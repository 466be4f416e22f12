// The choice rules of the OneNote notebooks and the OneDrive folders in the settings tabs, as plain functions.

/**
 * Notebook ids after switching `id` on or off; an empty list means every notebook, unless `noneChosen` (every chosen
 * notebook was deleted at the service, so none is chosen). Null when nothing would be left.
 */
export function toggledNotebooks(enabled: string[], all: string[], id: string, on: boolean, noneChosen = false): string[] | null {
  if (enabled.length === 0 && noneChosen) {
    if (!on) return null;
    return all.length <= 1 && all.includes(id) ? [] : [id];
  }
  if (enabled.length === 0) {
    if (on) return [];
    const rest = all.filter((n) => n !== id);
    return rest.length === 0 ? null : rest;
  }
  if (on) {
    const next = enabled.includes(id) ? enabled : [...enabled, id];
    return next.length >= all.length ? [] : next;
  }
  const next = enabled.filter((n) => n !== id);
  return next.length === 0 ? null : next;
}

export interface FolderFilters {
  allowed_extensions?: string[];
  excluded_extensions: string[];
  excluded_patterns: string[];
  max_file_size_mb?: number;
}

export interface SyncedFolder {
  id: string;
  name: string;
  path: string;
  is_enabled: boolean;
  filters?: FolderFilters;
}

export interface DriveFolder {
  id: string;
  name: string;
  path: string;
  child_count?: number | null;
}

export type SelectionState = "checked" | "indeterminate" | "unchecked";

export const EMPTY_FOLDER_FILTERS: FolderFilters = { excluded_extensions: [], excluded_patterns: [] };

const under = (path: string, ancestor: string) => path.startsWith(`${ancestor}/`);

export function selectionStateOf(folder: DriveFolder, synced: SyncedFolder[]): SelectionState {
  const enabled = synced.filter((s) => s.is_enabled);
  if (enabled.some((s) => s.id === folder.id || s.path === folder.path || under(folder.path, s.path))) return "checked";
  if (enabled.some((s) => under(s.path, folder.path))) return "indeterminate";
  return "unchecked";
}

export const asSynced = (folder: DriveFolder, filters: FolderFilters = EMPTY_FOLDER_FILTERS): SyncedFolder => ({
  id: folder.id, name: folder.name, path: folder.path, is_enabled: true, filters,
});

// The folders that cover `parent`'s subtree except `excluded`: its cached sub-folders, and below the one that
// holds `excluded` the same again. Null when a level on the way is not cached yet.
function withoutDescendant(parent: { id: string }, excluded: DriveFolder, filters: FolderFilters,
  children: Map<string, DriveFolder[]>): SyncedFolder[] | null {
  const listed = children.get(parent.id);
  if (!listed || listed.length === 0) return null;
  const out: SyncedFolder[] = [];
  for (const child of listed) {
    if (child.id === excluded.id) continue;
    if (under(excluded.path, child.path)) {
      const deeper = withoutDescendant(child, excluded, filters, children);
      if (deeper === null) return null;
      out.push(...deeper);
    } else {
      out.push(asSynced(child, filters));
    }
  }
  return out;
}

export type FolderChange =
  | { kind: "saved"; folders: SyncedFolder[] }
  | { kind: "expand-parent" }
  | { kind: "keep-one" };

/**
 * The synchronised folders after clicking `folder`'s box. `children` holds the cached sub-folders by parent id
 * (an ancestor's sub-folders replace it when one of them is excluded).
 */
export function clickedFolder(folder: DriveFolder, synced: SyncedFolder[], children: Map<string, DriveFolder[]>): FolderChange {
  let next: SyncedFolder[];
  if (selectionStateOf(folder, synced) !== "checked") {
    next = [...synced.filter((s) => s.id !== folder.id && !under(s.path, folder.path)), asSynced(folder)];
  } else if (synced.some((s) => s.is_enabled && s.id === folder.id)) {
    next = synced.filter((s) => s.id !== folder.id && !under(s.path, folder.path));
  } else {
    const ancestor = synced.find((s) => s.is_enabled && under(folder.path, s.path));
    if (!ancestor) return { kind: "expand-parent" };
    const kept = withoutDescendant(ancestor, folder, ancestor.filters ?? EMPTY_FOLDER_FILTERS, children);
    if (kept === null) return { kind: "expand-parent" };
    next = [...synced.filter((s) => s.id !== ancestor.id), ...kept];
  }
  if (!next.some((s) => s.is_enabled)) return { kind: "keep-one" };
  return { kind: "saved", folders: next };
}
