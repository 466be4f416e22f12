// OneNoteView "OneNote": the notebooks, sections and pages synchronised into the local database — the notebook
// tree, the page list with its indexing state, the reader of the selected page — with a search by words or by
// meaning, filters, order, the synchronisation button and a link to OneNote on the web.
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { ExternalLink, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { FilterMenu, SortMenu, filterGroup } from "@/components/ui/listMenus";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { texts } from "@/texts";
import { useSyncStore } from "@/features/sync/syncStore";
import { OneNoteSidebar } from "./OneNoteSidebar";
import { PageColumn, PageReader } from "./OneNotePages";
import type { EmbeddingsKey, NotebookTypeKey, PageSort } from "./onenoteModel";
import { useOneNoteStore } from "./onenoteStore";

const t = texts.onenote;
export const ONENOTE_WEB_URL = "https://www.onenote.com/notebooks";
export const ONENOTE_SEARCH_DELAY_MS = 300;

function OneNoteFilterMenu() {
  const types = useOneNoteStore((s) => s.selectedNotebookTypes);
  const embeddings = useOneNoteStore((s) => s.selectedEmbeddingsStatus);
  const store = useOneNoteStore.getState();
  return (
    <FilterMenu narrow label={t.filter} clearLabel={t.clearFilters} onClear={store.clearAllFilters} groups={[
      filterGroup<NotebookTypeKey>(t.notebookType, [["personal", t.personal], ["shared", t.shared]], types, store.toggleNotebookType),
      filterGroup<EmbeddingsKey>(t.indexStatus, [["indexed", t.withEmbeddings], ["not-indexed", t.withoutEmbeddings]], embeddings, store.toggleEmbeddingsStatus),
    ]} />
  );
}

function OneNoteSortMenu() {
  const sortBy = useOneNoteStore((s) => s.sortBy);
  const order = useOneNoteStore((s) => s.sortOrder);
  const store = useOneNoteStore.getState();
  return (
    <SortMenu<PageSort> narrow label={t.sort} title={t.sortBy} fields={[["modified", t.sortModified], ["name", t.sortName], ["created", t.sortCreated]]}
      sortBy={sortBy} onSortBy={store.setSortBy} orderLabel={order === "asc" ? t.ascending : t.descending} onToggleOrder={store.toggleSortOrder} />
  );
}

/** Runs the store's search once the text has rested, and at once when the mode changes. */
function useDebouncedSearch() {
  const query = useOneNoteStore((s) => s.searchQuery);
  const semantic = useOneNoteStore((s) => s.useSemanticSearch);
  const lastMode = useRef(semantic);
  useEffect(() => {
    const modeChanged = lastMode.current !== semantic;
    lastMode.current = semantic;
    if (!query.trim()) return;
    if (modeChanged) {
      void useOneNoteStore.getState().executeSearch();
      return;
    }
    const timer = setTimeout(() => void useOneNoteStore.getState().executeSearch(), ONENOTE_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, semantic]);
}

export default function OneNoteView() {
  const query = useOneNoteStore((s) => s.searchQuery);
  const semantic = useOneNoteStore((s) => s.useSemanticSearch);
  const isSyncing = useOneNoteStore((s) => s.isSyncing);
  const pipelineSyncing = useSyncStore((s) => s.status.onenote.isSyncing);
  const wasSyncing = useRef(pipelineSyncing);
  useDebouncedSearch();

  // At mount, when nothing is loaded yet (the sidebar reads the notebooks itself).
  useEffect(() => {
    const store = useOneNoteStore.getState();
    if (store.notebooks.length === 0) {
      void store.loadPages(null, null);
      void store.loadStats();
    }
  }, []);
  // A synchronisation started elsewhere (the scheduler, the title bar) is followed by a reload too; the view's own
  // button reloads through the store.
  useEffect(() => {
    if (wasSyncing.current && !pipelineSyncing && !useOneNoteStore.getState().isSyncing) void useOneNoteStore.getState().refreshAll();
    wasSyncing.current = pipelineSyncing;
  }, [pipelineSyncing]);

  const store = useOneNoteStore.getState();
  const syncing = isSyncing || pipelineSyncing;
  const openOneNote = () => invoke("open_url_in_browser", { url: ONENOTE_WEB_URL }).catch((error) => toast.error(t.openOneNoteFailed, { description: shownError(error) }));

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b p-3">
        <SearchField
          className="min-w-56 flex-1" value={query} onChange={store.setSearchQuery} onClear={store.clearSearch}
          semantic={semantic} onToggleSemantic={store.toggleSemanticSearch}
          placeholder={t.search} semanticPlaceholder={t.searchSemantic} normalLabel={t.normal} semanticLabel={t.semantic} clearLabel={t.clearSearch}
        />
        <Button variant="ghost" size="sm" aria-label={t.openOneNote} title={t.openOneNote} onClick={() => void openOneNote()}>
          <ExternalLink className="size-4" /><span className="hidden lg:inline">{t.openOneNote}</span>
        </Button>
        <Button variant="ghost" size="sm" aria-label={syncing ? t.syncing : t.sync} title={syncing ? t.syncing : t.sync} disabled={syncing} onClick={() => void store.syncAll()}>
          {syncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          <span className="hidden lg:inline">{syncing ? t.syncing : t.sync}</span>
        </Button>
        <OneNoteFilterMenu />
        <OneNoteSortMenu />
      </div>
      <div className="flex min-h-0 flex-1">
        <OneNoteSidebar />
        <PageColumn />
        <div className="flex min-w-0 flex-1 flex-col">
          <PageReader />
        </div>
      </div>
    </div>
  );
}
