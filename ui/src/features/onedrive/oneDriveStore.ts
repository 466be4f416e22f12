// OneDriveStore: the OneDrive files the back end synchronised into the index, and the view's search, filters, sort
// and layout (kept when the view is left). Only the first `displayCount` processed files are drawn; more are
// added as the user scrolls to the end.
import { create } from "zustand";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { shownError } from "@/lib/backendText";
import type { OneDriveItem } from "@/features/files/FileDetailsDialog";
import { categoryOfExtension, extensionOfName, fileCategories, type CategoryKey } from "@/features/files/fileModel";

export type OneDriveSort = "name" | "modified_at" | "size_bytes";
export type OneDriveIndexing = "indexed" | "not-indexed";
export const PAGE = 50;

interface OneDriveState {
  files: OneDriveItem[];
  loading: boolean;
  error: string | null;
  searchQuery: string;
  viewMode: "grid" | "list";
  sortBy: OneDriveSort;
  sortOrder: "asc" | "desc";
  selectedCategories: Set<CategoryKey>;
  selectedIndexingStatus: Set<OneDriveIndexing>;
  displayCount: number;
  loadFiles(): Promise<void>;
  /** Reads the files again without the loading state: the list stays in view (and as it was, on a failure). */
  refreshFiles(): Promise<void>;
  setSearchQuery(text: string): void;
  setSortBy(key: OneDriveSort): void;
  toggleSortOrder(): void;
  toggleCategory(key: CategoryKey): void;
  toggleIndexingStatus(key: OneDriveIndexing): void;
  clearAllFilters(): void;
  setViewMode(mode: "grid" | "list"): void;
  loadMore(): void;
}

export const useOneDriveStore = create<OneDriveState>()((set) => ({
  files: [],
  loading: false,
  error: null,
  searchQuery: "",
  viewMode: "grid",
  sortBy: "modified_at",
  sortOrder: "desc",
  selectedCategories: new Set(),
  selectedIndexingStatus: new Set(),
  displayCount: PAGE,
  async loadFiles() {
    set({ loading: true, error: null });
    try {
      set({ files: await invoke<OneDriveItem[]>("onedrive_get_files"), loading: false });
    } catch (error) {
      set({ error: shownError(error), loading: false });
    }
  },
  async refreshFiles() {
    try {
      set({ files: (await invoke<OneDriveItem[]>("onedrive_get_files")) ?? [], error: null });
    } catch (error) {
      logger.error("onedrive-store", "Failed to refresh files:", errorText(error));
    }
  },
  setSearchQuery: (searchQuery) => set({ searchQuery, displayCount: PAGE }),
  setSortBy: (sortBy) => set({ sortBy, displayCount: PAGE }),
  toggleSortOrder: () => set((s) => ({ sortOrder: s.sortOrder === "asc" ? "desc" : "asc", displayCount: PAGE })),
  toggleCategory: (key) =>
    set((s) => {
      const next = new Set(s.selectedCategories);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return { selectedCategories: next, displayCount: PAGE };
    }),
  toggleIndexingStatus: (key) =>
    set((s) => ({ selectedIndexingStatus: s.selectedIndexingStatus.has(key) ? new Set() : new Set([key]), displayCount: PAGE })),
  clearAllFilters: () => set({ selectedCategories: new Set(), selectedIndexingStatus: new Set(), displayCount: PAGE }),
  setViewMode: (viewMode) => set({ viewMode }),
  loadMore: () => set((s) => ({ displayCount: s.displayCount + PAGE })),
}));

export const categoryOfItem = (item: OneDriveItem) => categoryOfExtension(extensionOfName(item.name)?.toLowerCase());

type Processing = Pick<OneDriveState, "files" | "searchQuery" | "selectedCategories" | "selectedIndexingStatus" | "sortBy" | "sortOrder">;

/** The files the view lists, filtered and sorted (all of them; the view draws the first `displayCount`). */
export function processedFiles(state: Processing): OneDriveItem[] {
  const query = state.searchQuery.trim().toLowerCase();
  let out = state.files;
  if (query) out = out.filter((f) => f.name.toLowerCase().includes(query) || (f.remote_path ?? "").toLowerCase().includes(query));
  const categories = state.selectedCategories;
  if (categories.size > 0 && categories.size < fileCategories.length) out = out.filter((f) => categories.has(categoryOfItem(f).key));
  if (state.selectedIndexingStatus.has("indexed")) out = out.filter((f) => f.has_embeddings === true);
  if (state.selectedIndexingStatus.has("not-indexed")) out = out.filter((f) => f.has_embeddings !== true);
  const collator = new Intl.Collator("es-MX");
  const compare = (a: OneDriveItem, b: OneDriveItem): number => {
    if (state.sortBy === "name") return collator.compare(a.name, b.name);
    if (state.sortBy === "size_bytes") return (a.size_bytes ?? 0) - (b.size_bytes ?? 0);
    const x = a.modified_at ?? "";
    const y = b.modified_at ?? "";
    return x < y ? -1 : x > y ? 1 : 0;
  };
  const sign = state.sortOrder === "asc" ? 1 : -1;
  return [...out].sort((a, b) => sign * compare(a, b));
}

export { drivePath } from "@/lib/drivePath";
