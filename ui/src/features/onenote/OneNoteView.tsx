// OneNoteView "OneNote": the notebooks, sections and pages synchronised into the local database — the notebook
// tree, the page list with its indexing state, the reader of the selected page — with a search by words or by
// meaning, filters, order, the synchronisation button and a link to OneNote on the web.
import { useEffect, useRef } from "react";
import { DropdownMenu } from "radix-ui";
import { toast } from "sonner";
import { ArrowDownUp, ExternalLink, Filter, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { menuCheckIndicator as indicator, menuContentClass as menuContent, menuItemClass as menuItem, menuLabelClass as menuLabel } from "@/components/ui/menu";
import { errorText, invoke } from "@/lib/bridge";
import { texts } from "@/texts";
import { useSyncStore } from "@/features/sync/syncStore";
import { OneNoteSidebar } from "./OneNoteSidebar";
import { PageColumn, PageReader } from "./OneNotePages";
import type { EmbeddingsKey, NotebookTypeKey, PageSort } from "./onenoteModel";
import { useOneNoteStore } from "./onenoteStore";

const t = texts.onenote;
export const ONENOTE_WEB_URL = "https://www.onenote.com/notebooks";
export const ONENOTE_SEARCH_DELAY_MS = 300;

function FilterMenu() {
  const types = useOneNoteStore((s) => s.selectedNotebookTypes);
  const embeddings = useOneNoteStore((s) => s.selectedEmbeddingsStatus);
  const store = useOneNoteStore.getState();
  const active = types.size > 0 || embeddings.size > 0;
  const check = <K extends string>(key: K, label: string, chosen: Set<K>, toggle: (key: K) => void) => (
    <DropdownMenu.CheckboxItem key={key} className={menuItem} checked={chosen.has(key)} onSelect={(e) => e.preventDefault()} onCheckedChange={() => toggle(key)}>
      {indicator}{label}
    </DropdownMenu.CheckboxItem>
  );
  const separator = <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />;
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="outline" size="sm" aria-label={t.filter}>
          {active && <span data-filter-active className="size-1.5 rounded-full bg-primary" />}
          <Filter className="size-4" /><span className="hidden md:inline">{t.filter}</span>
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={menuContent}>
          <DropdownMenu.Label className={menuLabel}>{t.notebookType}</DropdownMenu.Label>
          {([["personal", t.personal], ["shared", t.shared]] as [NotebookTypeKey, string][]).map(([k, l]) => check(k, l, types, store.toggleNotebookType))}
          {separator}
          <DropdownMenu.Label className={menuLabel}>{t.indexStatus}</DropdownMenu.Label>
          {([["indexed", t.withEmbeddings], ["not-indexed", t.withoutEmbeddings]] as [EmbeddingsKey, string][]).map(([k, l]) => check(k, l, embeddings, store.toggleEmbeddingsStatus))}
          {active && (
            <>
              {separator}
              <DropdownMenu.Item className={menuItem} onSelect={() => store.clearAllFilters()}>{t.clearFilters}</DropdownMenu.Item>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function SortMenu() {
  const sortBy = useOneNoteStore((s) => s.sortBy);
  const order = useOneNoteStore((s) => s.sortOrder);
  const fields: [PageSort, string][] = [["modified", t.sortModified], ["name", t.sortName], ["created", t.sortCreated]];
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="outline" size="sm" aria-label={t.sort}><ArrowDownUp className="size-4" /><span className="hidden md:inline">{t.sort}</span></Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={menuContent}>
          <DropdownMenu.Label className={menuLabel}>{t.sortBy}</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={sortBy} onValueChange={(v) => useOneNoteStore.getState().setSortBy(v as PageSort)}>
            {fields.map(([key, label]) => <DropdownMenu.RadioItem key={key} value={key} className={menuItem}>{indicator}{label}</DropdownMenu.RadioItem>)}
          </DropdownMenu.RadioGroup>
          <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
          <DropdownMenu.Item className={menuItem} onSelect={() => useOneNoteStore.getState().toggleSortOrder()}>{order === "asc" ? t.ascending : t.descending}</DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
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
  const openOneNote = () => invoke("open_url_in_browser", { url: ONENOTE_WEB_URL }).catch((error) => toast.error(t.openOneNoteFailed, { description: errorText(error) }));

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
        <FilterMenu />
        <SortMenu />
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
