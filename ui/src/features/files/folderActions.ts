// Adding folders (with their indexing filters) and single files to the index, and removing folders. The folder list
// lives in the configuration; the back end cleans up and indexes after each write.
import { useState } from "react";
import { toast } from "sonner";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { useConfig, type AppConfig } from "@/features/shell/ConfigProvider";
import { filesIndexed, folderAdded, folderContains, folderInside, filtersUpdated, texts } from "@/texts";
import { useFilesStore } from "./filesStore";
import { isInsideFolder } from "./fileModel";
import { indexingFailureText } from "./searchModel";

export interface FolderFilterConfig {
  allowed_extensions?: string[];
  excluded_extensions: string[];
  max_file_size_mb?: number;
  excluded_patterns: string[];
}

export interface ConfiguredFolder {
  path: string;
  name: string;
  is_onedrive?: boolean;
  index_status?: string;
  last_indexed?: number | null;
  file_count?: number | null;
  filters?: FolderFilterConfig;
  [key: string]: unknown;
}

export const EMPTY_FILTERS: FolderFilterConfig = { excluded_extensions: [], excluded_patterns: [] };

const t = texts.files;

/** ".PDF, *.docx docs/.txt" → [".pdf", ".docx", ".txt"]. */
export function normalizeExtensionList(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[\s,]+/)) {
    let part = raw.trim();
    if (!part) continue;
    part = part.replace(/[*?]/g, "");
    // The dots are stripped after the folder part is cut off, so "src/.log" gives ".log", not "..log".
    part = part.slice(part.lastIndexOf("/") + 1).replace(/^\.+/, "");
    if (!part) continue;
    const ext = `.${part}`.toLowerCase();
    if (!out.includes(ext)) out.push(ext);
  }
  return out;
}

export const splitPatterns = (text: string): string[] => text.split(",").map((p) => p.trim()).filter(Boolean);

const foldersOf = (config: AppConfig): ConfiguredFolder[] => (Array.isArray(config.folders) ? (config.folders as ConfiguredFolder[]) : []);

/** The last segment of a chosen path, split at "/" or "\"; "Carpeta" when it is empty. */
export const folderNameOf = (path: string): string => path.split(/[/\\]/).pop() || t.defaultFolderName;

const slashed = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

export type FolderCheck = { kind: "existing"; folder: ConfiguredFolder } | { kind: "new" } | { kind: "refused"; message: string };

/** Whether `path` may be added next to the configured folders; paths with "\" compare as with "/". */
export function checkFolder(path: string, folders: ConfiguredFolder[]): FolderCheck {
  const target = slashed(path);
  const same = folders.find((f) => slashed(f.path) === target);
  if (same) return { kind: "existing", folder: same };
  const outer = folders.find((f) => target.startsWith(`${slashed(f.path)}/`));
  if (outer) return { kind: "refused", message: folderInside(outer.name) };
  const inner = folders.filter((f) => slashed(f.path).startsWith(`${target}/`));
  if (inner.length) return { kind: "refused", message: folderContains(inner.map((f) => f.name).join(", ")) };
  return { kind: "new" };
}

export function useAddFiles() {
  const [isAdding, setIsAdding] = useState(false);
  const addFiles = async (): Promise<{ success: boolean; indexedCount?: number; fileCount?: number }> => {
    setIsAdding(true);
    try {
      const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options: { directory: false, multiple: true } });
      const paths = chosen === null || chosen === undefined ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return { success: false };
      const indexedCount = await invoke<number>("index_files", { filePaths: paths });
      await useFilesStore.getState().refresh();
      return { success: true, indexedCount, fileCount: paths.length };
    } finally {
      setIsAdding(false);
    }
  };
  return { addFiles, isAdding };
}

/** The toolbar's and the empty state's "Agregar Archivo(s)": the add-files flow inside its promise toast. */
export function addFilesWithToast(addFiles: ReturnType<typeof useAddFiles>["addFiles"]) {
  toast.promise(addFiles(), {
    loading: t.indexingFiles,
    success: (r) => (!r.success ? t.cancelled : r.indexedCount === 1 ? t.oneFileIndexed : filesIndexed(r.indexedCount ?? 0)),
    error: (e) => {
      const raw = (e instanceof Error && e.message) || (typeof e === "string" && e) || "";
      return raw ? indexingFailureText(raw) : t.indexFilesFailed;
    },
  });
}

export interface PendingFolder {
  path: string;
  name: string;
  existingFilters?: FolderFilterConfig;
}

export function useAddFolder() {
  const { config, loaded, updateConfig } = useConfig();
  const [pendingFolder, setPendingFolder] = useState<PendingFolder | null>(null);
  const [isSelecting, setIsSelecting] = useState(false);

  const selectFolder = async () => {
    setIsSelecting(true);
    try {
      if (!loaded) throw new Error(t.configUnavailable);
      const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options: { directory: true, multiple: false } });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const name = folderNameOf(path);
      const check = checkFolder(path, foldersOf(config));
      if (check.kind === "refused") throw new Error(check.message);
      setPendingFolder(
        check.kind === "existing" ? { path: check.folder.path, name: check.folder.name || name, existingFilters: check.folder.filters ?? EMPTY_FILTERS } : { path, name },
      );
    } catch (error) {
      toast.error(shownError(error) || t.addFolderFailed);
    } finally {
      setIsSelecting(false);
    }
  };

  const confirmFolder = async (filters: FolderFilterConfig): Promise<boolean> => {
    const pending = pendingFolder;
    if (!pending) return false;
    try {
      await updateConfig((fresh) => {
        const folders = foldersOf(fresh);
        const existing = folders.some((f) => f.path === pending.path);
        const next = existing
          ? folders.map((f) => (f.path === pending.path ? { ...f, filters } : f))
          : [...folders, { path: pending.path, name: pending.name, is_onedrive: false, index_status: "Pending", filters }];
        return { ...fresh, folders: next };
      });
      await useFilesStore.getState().loadFolders();
      toast.success(pending.existingFilters ? filtersUpdated(pending.name) : folderAdded(pending.name));
      setPendingFolder(null);
      return true;
    } catch (error) {
      toast.error(shownError(error) || t.addFolderFailed);
      return false;
    }
  };

  return { selectFolder, confirmFolder, cancelFolder: () => setPendingFolder(null), pendingFolder, isSelecting };
}

export function useDeleteFolder() {
  const { loaded, updateConfig } = useConfig();
  const [isDeleting, setIsDeleting] = useState(false);
  const deleteFolder = (path: string) => {
    const run = async () => {
      if (!loaded) throw new Error(t.configUnavailable);
      setIsDeleting(true);
      try {
        await updateConfig((fresh) => ({ ...fresh, folders: foldersOf(fresh).filter((f) => f.path !== path) }));
        const store = useFilesStore.getState();
        if (store.selectedFolder !== null && isInsideFolder(store.selectedFolder, path)) {
          useFilesStore.setState({ selectedFolder: null });
        }
        await store.refresh();
      } finally {
        setIsDeleting(false);
      }
    };
    const done = run();
    toast.promise(done, { loading: t.removingFolder, success: t.folderRemoved, error: t.removeFolderFailed });
    return done;
  };
  return { deleteFolder, isDeleting };
}

/** Writes one folder's filters into the configuration (the sidebar's "Configurar filtros"). */
export function withFolderFilters(fresh: AppConfig, path: string, filters: FolderFilterConfig): AppConfig {
  return { ...fresh, folders: foldersOf(fresh).map((f) => (f.path === path ? { ...f, filters } : f)) };
}
export { foldersOf };
