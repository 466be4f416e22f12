// FilesStore: what "Mis archivos" shows — the root folders, the selected folder, the loaded page(s) of files with
// their filters, search and order, and the recent files. Nothing of it is persisted.
//
// A name search filters a scan of up to 10,000 records on the page. The scan is fetched as soon as a search starts
// (when the search box gets the focus or the first keystroke, before the debounce ends) and reused while the query changes, so a search is on screen right after the last
// keystroke; any reload that is not a search, and every refresh, drops it.
//
// A category selection that includes "Otros" cannot be expressed as an extension list (its files are those whose
// extension no category lists), so such a selection is filtered on the page over the scanned list, as a name search
// is.
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import {
  categoryOfExtension, extensionOfName, fileCategories, isInsideFolder,
  type CategoryKey, type FolderStats, type IndexedFile,
} from "./fileModel";

export type ViewMode = "grid" | "list";
export type SortField = "name" | "modified_at" | "created_at" | "size_bytes";
export type SortOrder = "asc" | "desc";
export type IndexingStatus = "indexed" | "not-indexed" | "error";

export const PAGE_SIZE = 50;
export const SCAN_LIMIT = 10000;
export const SEMANTIC_LIMIT = 100;
export const MIN_RELEVANCE = 0.3;
export const RECENT_LIMIT = 5;

export interface RagHit {
  id: string | number;
  file_path: string;
  file_name: string;
  modified_at?: string | null;
  content_preview?: string | null;
  relevance_score: number;
}

interface FilesState {
  folders: FolderStats[];
  selectedFolder: string | null;
  files: IndexedFile[];
  recentFiles: IndexedFile[];
  totalCount: number;
  pageSize: number;
  isLoading: boolean;
  isLoadingMore: boolean;
  viewMode: ViewMode;
  sortBy: SortField;
  sortOrder: SortOrder;
  selectedCategories: Set<CategoryKey>;
  selectedIndexingStatus: Set<IndexingStatus>;
  searchQuery: string;
  useSemanticSearch: boolean;

  loadFolders(): Promise<void>;
  setSelectedFolder(path: string | null): Promise<void>;
  loadFiles(): Promise<void>;
  loadMoreFiles(): Promise<void>;
  loadRecentFiles(): Promise<void>;
  setViewMode(mode: ViewMode): void;
  setSortBy(field: SortField): void;
  toggleSortOrder(): void;
  toggleCategory(key: CategoryKey): Promise<void>;
  clearAllCategories(): Promise<void>;
  toggleIndexingStatus(status: IndexingStatus): Promise<void>;
  setSearchQuery(query: string): void;
  /** Fetches the records a name search filters, ahead of the first keystroke (the search box got the focus). */
  prefetchSearch(): void;
  setIsLoading(flag: boolean): void;
  toggleSemanticSearch(): void;
  clearSearch(): Promise<void>;
  refresh(): Promise<void>;
}

export function sortFiles(files: readonly IndexedFile[], sortBy: SortField, sortOrder: SortOrder): IndexedFile[] {
  const sign = sortOrder === "asc" ? 1 : -1;
  const collator = new Intl.Collator(undefined);
  const compare =
    sortBy === "name"
      ? (a: IndexedFile, b: IndexedFile) => collator.compare(a.name ?? "", b.name ?? "")
      : (a: IndexedFile, b: IndexedFile) => (a[sortBy] ?? 0) - (b[sortBy] ?? 0);
  return [...files].sort((a, b) => sign * compare(a, b));
}

/** The ISO time of a search hit as Unix seconds; undefined when it cannot be read. */
function isoToSeconds(iso: string | null | undefined): number | undefined {
  if (!iso) return undefined;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? undefined : Math.floor(ms / 1000);
}

export function hitToFile(hit: RagHit): IndexedFile {
  const id = Number.parseInt(String(hit.id), 10);
  return {
    id: Number.isNaN(id) ? 0 : id,
    path: hit.file_path,
    name: hit.file_name,
    ext: extensionOfName(hit.file_name),
    modified_at: isoToSeconds(hit.modified_at),
    text_excerpt: hit.content_preview ?? null,
  };
}

/** Which categories filter the list: none when no or all categories are chosen. */
function activeCategories(selected: Set<CategoryKey>): CategoryKey[] | null {
  if (selected.size === 0 || selected.size === fileCategories.length) return null;
  return fileCategories.filter((c) => selected.has(c.key)).map((c) => c.key);
}

const extensionsOf = (keys: CategoryKey[]): string[] =>
  fileCategories.filter((c) => keys.includes(c.key)).flatMap((c) => c.extensions);

function matchesCategories(file: IndexedFile, keys: CategoryKey[]): boolean {
  return keys.includes(categoryOfExtension(file.ext).key);
}

let scan: { key: string; files: Promise<IndexedFile[]> } | null = null;
/** Forgets the scanned records, so the next search reads them afresh. */
export const dropScan = () => {
  scan = null;
};

export const useFilesStore = create<FilesState>()((set, get) => {
  const filterArgs = () => {
    const { selectedFolder, selectedIndexingStatus } = get();
    const status = [...selectedIndexingStatus][0];
    return status ? { folderFilter: selectedFolder, embeddingStatusFilter: status } : { folderFilter: selectedFolder };
  };

  // Requests answered after a newer load has started are dropped, so the last load always wins.
  let generation = 0;

  const scanned = (): Promise<IndexedFile[]> => {
    const args = { offset: 0, limit: SCAN_LIMIT, ...filterArgs() };
    const key = JSON.stringify(args);
    if (scan?.key !== key) {
      const files = invoke<IndexedFile[]>("get_all_files", args);
      const entry = { key, files };
      scan = entry;
      files.catch(() => {
        if (scan === entry) scan = null;
      });
    }
    return scan.files;
  };

  return {
    folders: [],
    selectedFolder: null,
    files: [],
    recentFiles: [],
    totalCount: 0,
    pageSize: PAGE_SIZE,
    isLoading: false,
    isLoadingMore: false,
    viewMode: "grid",
    sortBy: "modified_at",
    sortOrder: "desc",
    selectedCategories: new Set(),
    selectedIndexingStatus: new Set(),
    searchQuery: "",
    useSemanticSearch: false,

    async loadFolders() {
      try {
        const folders = await invoke<FolderStats[]>("get_root_folders_with_stats");
        const selected = get().selectedFolder;
        if (selected !== null && !folders.some((f) => isInsideFolder(selected, f.path))) set({ selectedFolder: null });
        set({ folders });
      } catch (error) {
        console.error("Failed to load folders:", error);
      }
    },

    async setSelectedFolder(path) {
      set({ selectedFolder: path });
      try {
        await get().loadFiles();
      } catch (error) {
        console.error("Failed to set selected folder:", error);
      }
    },

    async loadFiles() {
      const mine = ++generation;
      set({ isLoading: true, files: [], totalCount: 0 });
      const { searchQuery, useSemanticSearch, selectedCategories, pageSize, sortBy, sortOrder } = get();
      const categories = activeCategories(selectedCategories);
      try {
        let files: IndexedFile[];
        let totalCount: number;
        if (searchQuery.trim() !== "" && useSemanticSearch) {
          const hits = await invoke<RagHit[]>("rag_search", { query: searchQuery.trim(), limit: SEMANTIC_LIMIT });
          files = hits.filter((h) => h.relevance_score >= MIN_RELEVANCE).map(hitToFile);
          if (categories) files = files.filter((f) => matchesCategories(f, categories));
          totalCount = files.length;
        } else if (searchQuery.trim() !== "" || categories?.includes("other")) {
          const needle = searchQuery.toLowerCase();
          files = (await scanned()).filter((f) => (f.name ?? "").toLowerCase().includes(needle));
          if (categories) files = files.filter((f) => matchesCategories(f, categories));
          totalCount = files.length;
        } else if (!categories) {
          dropScan();
          files = await invoke<IndexedFile[]>("get_all_files", { offset: 0, limit: pageSize, ...filterArgs() });
          totalCount = await invoke<number>("get_files_count_filtered", filterArgs());
        } else {
          dropScan();
          const extensions = extensionsOf(categories);
          files = await invoke<IndexedFile[]>("get_files_by_extensions", { offset: 0, limit: pageSize, extensions, ...filterArgs() });
          totalCount = await invoke<number>("get_files_count_by_extensions", { extensions, ...filterArgs() });
        }
        if (mine !== generation) return;
        set({ files: sortFiles(files, sortBy, sortOrder), totalCount, isLoading: false });
      } catch (error) {
        console.error("Failed to load files:", error);
        if (mine === generation) set({ isLoading: false });
      }
    },

    async loadMoreFiles() {
      const { isLoading, isLoadingMore, files, totalCount, searchQuery, selectedCategories, pageSize } = get();
      if (isLoading || isLoadingMore || files.length >= totalCount || searchQuery.trim() !== "") return;
      const categories = activeCategories(selectedCategories);
      // A selection with "Otros" was scanned whole by `loadFiles`.
      if (categories?.includes("other")) return;
      const mine = generation;
      set({ isLoadingMore: true });
      try {
        const page = categories
          ? await invoke<IndexedFile[]>("get_files_by_extensions", { offset: files.length, limit: pageSize, extensions: extensionsOf(categories), ...filterArgs() })
          : await invoke<IndexedFile[]>("get_all_files", { offset: files.length, limit: pageSize, ...filterArgs() });
        if (mine !== generation) return set({ isLoadingMore: false });
        const { sortBy, sortOrder } = get();
        // The back end delivers newest first; another chosen order is kept over the grown list.
        const grown = [...get().files, ...page];
        set({
          files: sortBy === "modified_at" && sortOrder === "desc" ? grown : sortFiles(grown, sortBy, sortOrder),
          isLoadingMore: false,
        });
      } catch (error) {
        console.error("Failed to load more files:", error);
        set({ isLoadingMore: false });
      }
    },

    async loadRecentFiles() {
      try {
        set({ recentFiles: await invoke<IndexedFile[]>("get_recent_files", { limit: RECENT_LIMIT }) });
      } catch (error) {
        console.error("Failed to load recent files:", error);
      }
    },

    setViewMode: (viewMode) => set({ viewMode }),
    setSortBy(sortBy) {
      set({ sortBy, files: sortFiles(get().files, sortBy, get().sortOrder) });
    },
    toggleSortOrder() {
      const sortOrder = get().sortOrder === "asc" ? "desc" : "asc";
      set({ sortOrder, files: sortFiles(get().files, get().sortBy, sortOrder) });
    },
    async toggleCategory(key) {
      const next = new Set(get().selectedCategories);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      set({ selectedCategories: next });
      await get().loadFiles();
    },
    async clearAllCategories() {
      set({ selectedCategories: new Set(), selectedIndexingStatus: new Set() });
      await get().loadFiles();
    },
    async toggleIndexingStatus(status) {
      set({ selectedIndexingStatus: get().selectedIndexingStatus.has(status) ? new Set() : new Set([status]) });
      await get().loadFiles();
    },
    setSearchQuery(searchQuery) {
      set({ searchQuery });
      if (searchQuery.trim() !== "" && !get().useSemanticSearch) void scanned().catch(() => undefined);
    },
    prefetchSearch() {
      if (!get().useSemanticSearch) void scanned().catch(() => undefined);
    },
    setIsLoading: (isLoading) => set({ isLoading }),
    toggleSemanticSearch: () => set({ useSemanticSearch: !get().useSemanticSearch }),
    async clearSearch() {
      set({ searchQuery: "" });
      await get().loadFiles();
    },
    async refresh() {
      dropScan();
      try {
        await invoke("cleanup_deleted_files");
      } catch (error) {
        console.error("cleanup_deleted_files failed:", error);
      }
      await get().loadFolders();
      await get().loadFiles();
      await get().loadRecentFiles();
    },
  };
});
