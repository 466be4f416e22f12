// OneNoteStore: the notebooks, sections and pages the back end synchronised into the local database, the selected
// page's content, the search, the filters and the order. It lives as long as the page: selection, filters, order
// and search are found again when the user comes back to the view. Failures are kept in `error` (with the
// operation's prefix) and leave the previous data in place.
import { create } from "zustand";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { useSyncStore } from "@/features/sync/syncStore";
import { hitToPage, sortPages, type EmbeddingsKey, type Notebook, type NotebookTree, type NotebookTypeKey, type OneNoteStats, type Page, type PageHit, type PageSort, type Section, type SortOrder } from "./onenoteModel";

const MODULE = "onenote-store";
const e = texts.onenote.errors;

interface OneNoteState {
  notebooks: Notebook[];
  notebookTrees: NotebookTree[];
  expandedNotebooks: Set<string>;
  pages: Page[];
  selectedNotebookId: string | null;
  selectedSectionId: string | null;
  selectedPageId: string | null;
  selectedPageContent: string | null;
  loading: boolean;
  isLoadingNotebooks: boolean;
  isLoadingPages: boolean;
  isLoadingContent: boolean;
  isSyncing: boolean;
  isSearching: boolean;
  searchQuery: string;
  useSemanticSearch: boolean;
  searchResults: Page[];
  stats: OneNoteStats | null;
  selectedNotebookTypes: Set<NotebookTypeKey>;
  selectedEmbeddingsStatus: Set<EmbeddingsKey>;
  sortBy: PageSort;
  sortOrder: SortOrder;
  error: string | null;
  loadNotebooks(): Promise<void>;
  loadSections(notebookId: string): Promise<void>;
  loadPages(notebookId?: string | null, sectionId?: string | null): Promise<void>;
  loadPageContent(pageId: string): Promise<void>;
  loadStats(): Promise<void>;
  selectNotebook(notebookId: string | null): Promise<void>;
  selectSection(notebookId: string | null, sectionId: string | null): Promise<void>;
  selectPage(pageId: string | null): Promise<void>;
  toggleNotebookExpanded(notebookId: string): Promise<void>;
  setSearchQuery(query: string): void;
  toggleSemanticSearch(): void;
  clearSearch(): void;
  executeSearch(): Promise<void>;
  syncAll(): Promise<void>;
  refreshAll(): Promise<void>;
  toggleNotebookType(key: NotebookTypeKey): void;
  toggleEmbeddingsStatus(key: EmbeddingsKey): void;
  clearAllFilters(): void;
  hasActiveFilters(): boolean;
  setSortBy(key: PageSort): void;
  toggleSortOrder(): void;
  openPageInBrowser(pageId: string): Promise<void>;
}

const toggled = <K,>(set: Set<K>, key: K): Set<K> => {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
};

// Page lists, page contents and searches are numbered: an answer overtaken by a newer request is dropped, so a slow
// answer never replaces what the user chose after it.
let pagesRun = 0;
let contentRun = 0;
let searchRun = 0;

export const useOneNoteStore = create<OneNoteState>()((set, get) => {
  const patchTree = (id: string, change: Partial<NotebookTree>) =>
    set((s) => ({ notebookTrees: s.notebookTrees.map((n) => (n.id === id ? { ...n, ...change } : n)) }));

  return {
    notebooks: [],
    notebookTrees: [],
    expandedNotebooks: new Set(),
    pages: [],
    selectedNotebookId: null,
    selectedSectionId: null,
    selectedPageId: null,
    selectedPageContent: null,
    loading: false,
    isLoadingNotebooks: false,
    isLoadingPages: false,
    isLoadingContent: false,
    isSyncing: false,
    isSearching: false,
    searchQuery: "",
    useSemanticSearch: false,
    searchResults: [],
    stats: null,
    selectedNotebookTypes: new Set(),
    selectedEmbeddingsStatus: new Set(),
    sortBy: "modified",
    sortOrder: "desc",
    error: null,

    async loadNotebooks() {
      set({ isLoadingNotebooks: true });
      try {
        const notebooks = (await invoke<Notebook[]>("onenote_list_notebooks")) ?? [];
        set({
          notebooks,
          notebookTrees: notebooks.map((n) => ({ ...n, sections: [], isExpanded: false, isLoading: false })),
          expandedNotebooks: new Set(),
          isLoadingNotebooks: false,
        });
      } catch (error) {
        set({ error: e.notebooks + shownError(error), isLoadingNotebooks: false });
      }
    },

    async loadSections(notebookId) {
      patchTree(notebookId, { isLoading: true });
      set((s) => ({ expandedNotebooks: new Set(s.expandedNotebooks).add(notebookId) }));
      try {
        const sections = (await invoke<Omit<Section, "pages_count">[]>("onenote_get_sections", { notebookId })) ?? [];
        patchTree(notebookId, { sections: sections.map((x) => ({ ...x, pages_count: 0 })), isExpanded: true, isLoading: false });
      } catch (error) {
        patchTree(notebookId, { isLoading: false });
        set({ error: e.sections + shownError(error) });
      }
    },

    async loadPages(notebookId, sectionId) {
      const run = ++pagesRun;
      set({ isLoadingPages: true });
      try {
        const pages = (await invoke<Page[]>("onenote_get_all_pages", {
          notebookIds: notebookId ? [notebookId] : null,
          sectionIds: sectionId ? [sectionId] : null,
        })) ?? [];
        if (run !== pagesRun) return;
        set({ pages: sortPages(pages, get().sortBy, get().sortOrder), isLoadingPages: false });
      } catch (error) {
        if (run !== pagesRun) return;
        set({ error: e.pages + shownError(error), isLoadingPages: false });
      }
    },

    async loadPageContent(pageId) {
      const run = ++contentRun;
      set({ isLoadingContent: true });
      try {
        const content = await invoke<string | null>("onenote_get_page_content", { pageId });
        if (run !== contentRun) return;
        set({ selectedPageContent: content ?? "", isLoadingContent: false });
      } catch (error) {
        if (run !== contentRun) return;
        set({ error: e.content + shownError(error), isLoadingContent: false });
      }
    },

    async loadStats() {
      try {
        set({ stats: await invoke<OneNoteStats>("onenote_get_stats") });
      } catch (error) {
        logger.error(MODULE, "Error loading OneNote stats:", errorText(error));
      }
    },

    async selectNotebook(notebookId) {
      set({ selectedNotebookId: notebookId, selectedSectionId: null, selectedPageId: null, selectedPageContent: null });
      if (!notebookId) {
        await get().loadPages(null, null);
        return;
      }
      await Promise.all([get().loadSections(notebookId), get().loadPages(notebookId, null)]);
    },

    async selectSection(notebookId, sectionId) {
      set({ selectedNotebookId: notebookId, selectedSectionId: sectionId, selectedPageId: null, selectedPageContent: null });
      await get().loadPages(notebookId, sectionId);
    },

    async selectPage(pageId) {
      set({ selectedPageId: pageId, selectedPageContent: null });
      if (pageId) await get().loadPageContent(pageId);
      else set({ isLoadingContent: false });
    },

    async toggleNotebookExpanded(notebookId) {
      const tree = get().notebookTrees.find((n) => n.id === notebookId);
      if (!tree) return;
      if (tree.isExpanded) {
        patchTree(notebookId, { isExpanded: false });
        set((s) => {
          const expanded = new Set(s.expandedNotebooks);
          expanded.delete(notebookId);
          return { expandedNotebooks: expanded };
        });
      } else if (tree.sections.length === 0) {
        await get().loadSections(notebookId);
      } else {
        patchTree(notebookId, { isExpanded: true });
        set((s) => ({ expandedNotebooks: new Set(s.expandedNotebooks).add(notebookId) }));
      }
    },

    setSearchQuery: (searchQuery) => set({ searchQuery }),
    toggleSemanticSearch: () => set((s) => ({ useSemanticSearch: !s.useSemanticSearch })),
    clearSearch: () => {
      searchRun++;
      set({ searchQuery: "", searchResults: [], isSearching: false });
    },

    async executeSearch() {
      const run = ++searchRun;
      const query = get().searchQuery.trim();
      if (!query) {
        set({ searchResults: [], isSearching: false });
        return;
      }
      set({ isSearching: true });
      try {
        const hits = (await invoke<PageHit[]>(get().useSemanticSearch ? "onenote_rag_search" : "onenote_fts_search", { query })) ?? [];
        if (run !== searchRun) return;
        set({ searchResults: hits.map(hitToPage), isSearching: false });
      } catch (error) {
        if (run !== searchRun) return;
        set({ error: e.search + shownError(error), isSearching: false });
      }
    },

    async syncAll() {
      set({ isSyncing: true });
      try {
        await useSyncStore.getState().triggerSync("onenote");
        await get().refreshAll();
      } catch (error) {
        set({ error: e.sync + shownError(error) });
      } finally {
        set({ isSyncing: false });
      }
    },

    async refreshAll() {
      await Promise.all([get().loadNotebooks(), get().loadPages(null, null), get().loadStats()]);
    },

    toggleNotebookType: (key) => set((s) => ({ selectedNotebookTypes: toggled(s.selectedNotebookTypes, key) })),
    toggleEmbeddingsStatus: (key) => set((s) => ({ selectedEmbeddingsStatus: toggled(s.selectedEmbeddingsStatus, key) })),
    clearAllFilters: () => set({ selectedNotebookTypes: new Set(), selectedEmbeddingsStatus: new Set() }),
    hasActiveFilters: () => get().selectedNotebookTypes.size > 0 || get().selectedEmbeddingsStatus.size > 0,
    setSortBy: (sortBy) => set((s) => ({ sortBy, pages: sortPages(s.pages, sortBy, s.sortOrder) })),
    toggleSortOrder: () =>
      set((s) => {
        const sortOrder = s.sortOrder === "asc" ? "desc" : "asc";
        return { sortOrder, pages: sortPages(s.pages, s.sortBy, sortOrder) };
      }),

    async openPageInBrowser(pageId) {
      try {
        await invoke("onenote_open_page", { pageId });
      } catch (error) {
        set({ error: e.open + shownError(error) });
      }
    },
  };
});
