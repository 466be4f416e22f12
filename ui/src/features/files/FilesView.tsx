// FilesView "Mis archivos": the toolbar, the content (recent strip, breadcrumb, the virtualised grid or list) and the
// footer in the main column, and the folder sidebar on the right.
import { useEffect, useRef, useState } from "react";
import { ChevronRight, FolderPlus, FilePlus, Home, LayoutGrid, List, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { cn } from "@/lib/utils";
import { useConfig } from "@/features/shell/ConfigProvider";
import { usePendingChangesStore } from "@/features/sync/pendingChanges";
import { useSyncStore } from "@/features/sync/syncStore";
import { footerCounts, footerFailed, footerPending, footerWithoutModel, noResultsFor, texts } from "@/texts";
import { FileCard, FileMenuHost, useFileDialogs } from "./FileCard";
import { FileFilterMenu, FileSortMenu } from "./fileMenus";
import { DeleteFromIndexDialog } from "./fileActions";
import { FileDetailsDialog } from "./FileDetailsDialog";
import { useEmbeddingStats } from "./embeddingStats";
import { useFilesEvents, useFilesSearch } from "./filesHooks";
import { useFilesStore, type IndexingStatus, type SortField } from "./filesStore";
import { isInsideFolder } from "./fileModel";
import { addFilesWithToast, useAddFiles, useAddFolder } from "./folderActions";
import { WatchNotice, useWatcherStates } from "./WatchNotice";
import { FolderFilterDialog } from "./FolderFilterEditor";
import { FolderSidebar } from "./FolderSidebar";
import { useRowWindow } from "./virtualRows";
import { SearchModelNotice, useSearchModelStore } from "./searchModel";

const t = texts.files;

export const LIST_ROW = 48;
export const LIST_OVERSCAN = 10;
export const CARD = 176;
export const GAP = 8;
export const GRID_ROW = CARD + GAP;
export const GRID_OVERSCAN = 3;
export const gridColumns = (width: number) => Math.max(1, Math.floor((width + GAP) / GRID_ROW));


type FolderFlows = ReturnType<typeof useAddFolder>;
type FilesFlows = ReturnType<typeof useAddFiles>;

function SyncButton() {
  const syncing = useSyncStore((s) => s.status.files.isSyncing);
  const loading = useFilesStore((s) => s.isLoading);
  const pending = usePendingChangesStore((s) => Object.values(s.byFolder).reduce((a, b) => a + b, 0));
  return (
    <Button
      variant="outline" size="sm" disabled={loading || syncing}
      onClick={() => void useSyncStore.getState().triggerSync("files").then(() => useFilesStore.getState().refresh())}
    >
      {syncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
      {syncing ? t.syncing : t.sync}
      {!syncing && pending > 0 && <span className="text-muted-foreground">{`(${pending})`}</span>}
    </Button>
  );
}

function FilterMenu() {
  const categories = useFilesStore((s) => s.selectedCategories);
  const status = useFilesStore((s) => s.selectedIndexingStatus);
  const store = useFilesStore.getState();
  const statuses: [IndexingStatus, string][] = [["indexed", t.statusIndexed], ["not-indexed", t.statusNotIndexed], ["error", t.statusError]];
  return (
    <FileFilterMenu
      statuses={statuses} statusChosen={(key) => status.has(key)} onStatus={(key) => void store.toggleIndexingStatus(key)}
      categoryChosen={(key) => categories.has(key)} onCategory={(key) => void store.toggleCategory(key)}
      onClear={() => void store.clearAllCategories()} active={categories.size > 0 || status.size > 0}
    />
  );
}

function SortMenu() {
  const sortBy = useFilesStore((s) => s.sortBy);
  const order = useFilesStore((s) => s.sortOrder);
  const fields: [SortField, string][] = [["name", t.sortName], ["modified_at", t.sortModified], ["created_at", t.sortCreated], ["size_bytes", t.sortSize]];
  return (
    <FileSortMenu
      fields={fields} sortBy={sortBy} order={order}
      onSortBy={(field) => useFilesStore.getState().setSortBy(field)} onToggleOrder={() => useFilesStore.getState().toggleSortOrder()}
    />
  );
}

function FilesToolbar({ folderFlow, filesFlow }: { folderFlow: FolderFlows; filesFlow: FilesFlows }) {
  const query = useFilesStore((s) => s.searchQuery);
  const semantic = useFilesStore((s) => s.useSemanticSearch);
  const viewMode = useFilesStore((s) => s.viewMode);
  const store = useFilesStore.getState();
  return (
    <div className="flex flex-col gap-2 border-b p-3">
      <SearchField
        value={query} onChange={store.setSearchQuery} onFocus={store.prefetchSearch} onClear={() => void store.clearSearch()} semantic={semantic} onToggleSemantic={store.toggleSemanticSearch}
        placeholder={t.searchPlaceholder} semanticPlaceholder={t.semanticPlaceholder} normalLabel={t.modeNormal} semanticLabel={t.modeSemantic} clearLabel={t.clearSearch}
      />
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="outline" size="sm" disabled={folderFlow.isSelecting} onClick={() => void folderFlow.selectFolder()}>
          {folderFlow.isSelecting ? <Loader2 className="size-4 animate-spin" /> : <FolderPlus className="size-4" />}
          {t.addFolder}
        </Button>
        <Button variant="outline" size="sm" disabled={filesFlow.isAdding} onClick={() => addFilesWithToast(filesFlow.addFiles)}>
          {filesFlow.isAdding ? <Loader2 className="size-4 animate-spin" /> : <FilePlus className="size-4" />}
          {t.addFile}
        </Button>
        <SyncButton />
        <div className="flex-1" />
        <FilterMenu />
        <SortMenu />
        <div role="radiogroup" className="flex gap-0.5">
          <Button variant={viewMode === "grid" ? "secondary" : "ghost"} size="icon" role="radio" aria-checked={viewMode === "grid"} aria-label={t.gridView} onClick={() => store.setViewMode("grid")}><LayoutGrid className="size-4" /></Button>
          <Button variant={viewMode === "list" ? "secondary" : "ghost"} size="icon" role="radio" aria-checked={viewMode === "list"} aria-label={t.listView} onClick={() => store.setViewMode("list")}><List className="size-4" /></Button>
        </div>
      </div>
    </div>
  );
}

export function breadcrumbOf(selected: string | null, roots: { path: string; name: string }[]): { name: string; path: string | null }[] {
  const crumbs: { name: string; path: string | null }[] = [{ name: t.allFiles, path: null }];
  if (selected === null) return crumbs;
  const root = roots.find((r) => isInsideFolder(selected, r.path));
  if (!root) return [...crumbs, { name: selected.split("/").filter(Boolean).pop() ?? selected, path: selected }];
  crumbs.push({ name: root.name, path: root.path });
  let path = root.path;
  for (const segment of selected.slice(root.path.length).split("/").filter(Boolean)) {
    path = `${path}/${segment}`;
    crumbs.push({ name: segment, path });
  }
  return crumbs;
}

function FilesBreadcrumb() {
  const selected = useFilesStore((s) => s.selectedFolder);
  const folders = useFilesStore((s) => s.folders);
  const crumbs = breadcrumbOf(selected, folders);
  return (
    <nav aria-label={t.breadcrumb} className="flex min-w-0 items-center gap-1 px-3 py-2 text-sm">
      {crumbs.map((c, i) => {
        const last = i === crumbs.length - 1;
        return (
          <span key={`${c.path}`} className="flex min-w-0 items-center gap-1">
            {i > 0 && <ChevronRight className="size-3 shrink-0 text-muted-foreground" />}
            {last ? (
              <span className="flex items-center gap-1 truncate font-medium" aria-current="page">{i === 0 && <Home className="size-3.5" />}{c.name}</span>
            ) : (
              <button type="button" className="flex items-center gap-1 truncate rounded text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring" onClick={() => void useFilesStore.getState().setSelectedFolder(c.path)}>
                {i === 0 && <Home className="size-3.5" />}{c.name}
              </button>
            )}
          </span>
        );
      })}
    </nav>
  );
}

function LoadingMoreRow() {
  const more = useFilesStore((s) => s.isLoadingMore);
  return more ? <div className="flex justify-center py-3"><Loader2 className="size-5 animate-spin text-muted-foreground" /></div> : null;
}

function FileList() {
  const files = useFilesStore((s) => s.files);
  const total = useFilesStore((s) => s.totalCount);
  const ref = useRef<HTMLDivElement>(null);
  const win = useRowWindow(ref, LIST_ROW, files.length, LIST_OVERSCAN);
  useEffect(() => {
    if (win.end > 0 && win.end - 1 >= files.length - 10 && files.length < total) void useFilesStore.getState().loadMoreFiles();
  }, [win.end, files.length, total]);
  return (
    <div ref={ref} data-testid="files-scroll" className="min-h-0 flex-1 overflow-y-auto" role="list" aria-label={texts.views.files}>
      <div style={{ height: files.length * LIST_ROW, position: "relative" }}>
        {files.slice(win.start, win.end).map((file, i) => (
          <div role="listitem" key={`${file.id}:${file.path}`} style={{ position: "absolute", top: (win.start + i) * LIST_ROW, left: 0, right: 0, height: LIST_ROW }}>
            <FileCard file={file} size="list" />
          </div>
        ))}
      </div>
      <LoadingMoreRow />
    </div>
  );
}

function FileGrid() {
  const files = useFilesStore((s) => s.files);
  const total = useFilesStore((s) => s.totalCount);
  const ref = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);
  const rows = Math.ceil(files.length / columns);
  const win = useRowWindow(ref, GRID_ROW, rows, GRID_OVERSCAN);
  useEffect(() => setColumns(gridColumns(Math.max(0, win.width - 24))), [win.width]);
  useEffect(() => {
    if (win.end > 0 && win.end - 1 >= rows - 3 && files.length < total) void useFilesStore.getState().loadMoreFiles();
  }, [win.end, rows, files.length, total]);
  const shown = [];
  for (let r = win.start; r < win.end; r++) {
    shown.push(
      <div key={r} role="presentation" style={{ position: "absolute", top: r * GRID_ROW, left: 12, right: 12, height: CARD, display: "flex", gap: GAP }}>
        {files.slice(r * columns, r * columns + columns).map((file) => (
          <div role="listitem" key={`${file.id}:${file.path}`}><FileCard file={file} size="lg" /></div>
        ))}
      </div>,
    );
  }
  return (
    <div ref={ref} data-testid="files-scroll" className="min-h-0 flex-1 overflow-y-auto" role="list" aria-label={texts.views.files}>
      <div style={{ height: rows * GRID_ROW, position: "relative" }}>{shown}</div>
      <LoadingMoreRow />
    </div>
  );
}

function LoadingPlaceholder({ mode }: { mode: "grid" | "list" }) {
  return (
    <div data-testid="files-loading" className="flex min-h-0 flex-1 flex-col overflow-hidden">
      <div className="mx-3 my-2 h-5 w-48 animate-pulse rounded bg-muted" />
      {mode === "grid" ? (
        <div className="flex flex-wrap gap-2 px-3">{Array.from({ length: 16 }, (_, i) => <div key={i} className="size-44 animate-pulse rounded-lg bg-muted" />)}</div>
      ) : (
        <div className="flex flex-col gap-1 px-3">{Array.from({ length: 12 }, (_, i) => <div key={i} className="h-11 animate-pulse rounded bg-muted" />)}</div>
      )}
    </div>
  );
}

function RecentStrip() {
  const recent = useFilesStore((s) => s.recentFiles);
  const query = useFilesStore((s) => s.searchQuery);
  if (query.trim() !== "" || recent.length === 0) return null;
  return (
    <section aria-label={t.recent} className="border-b px-3 py-2">
      <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t.recent}</h2>
      <div className="flex gap-2 overflow-x-auto pb-1">{recent.map((f) => <FileCard key={`${f.id}:${f.path}`} file={f} size="sm" />)}</div>
    </section>
  );
}

function FilesContent({ folderFlow, filesFlow }: { folderFlow: FolderFlows; filesFlow: FilesFlows }) {
  const loading = useFilesStore((s) => s.isLoading);
  const files = useFilesStore((s) => s.files);
  const query = useFilesStore((s) => s.searchQuery);
  const mode = useFilesStore((s) => s.viewMode);
  if (loading) return <LoadingPlaceholder mode={mode} />;
  if (files.length === 0 && query.trim() !== "") {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-1 text-center">
        <h2 className="text-lg font-semibold">{t.noResultsTitle}</h2>
        <p className="text-sm text-muted-foreground">{noResultsFor(query)}</p>
      </div>
    );
  }
  if (files.length === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
        <h2 className="text-lg font-semibold">{t.emptyTitle}</h2>
        <p className="text-sm text-muted-foreground">{t.emptyBody}</p>
        <div className="flex gap-2">
          <Button onClick={() => void folderFlow.selectFolder()} disabled={folderFlow.isSelecting}><FolderPlus className="size-4" />{t.addFolder}</Button>
          <Button variant="outline" onClick={() => addFilesWithToast(filesFlow.addFiles)} disabled={filesFlow.isAdding}><FilePlus className="size-4" />{t.addFiles}</Button>
        </div>
      </div>
    );
  }
  return (
    <>
      <FilesBreadcrumb />
      {mode === "grid" ? <FileGrid /> : <FileList />}
    </>
  );
}

function FilesFooter() {
  const { stats } = useEmbeddingStats();
  const errorActive = useFilesStore((s) => s.selectedIndexingStatus.has("error"));
  const modelMissing = useSearchModelStore((s) => s.installed === false);
  const n = (v: number) => v.toLocaleString("es-MX");
  return (
    <footer className="flex h-9 shrink-0 items-center gap-2 border-t px-3 text-xs text-muted-foreground">
      {!stats ? (
        t.footerLoading
      ) : (
        <>
          {/* Without the model a read file is still found by its words; only the search by meaning waits. */}
          <span>{modelMissing && stats.pending > 0
            ? footerWithoutModel(n(stats.total), n(stats.total - stats.failed - stats.unsupported), n(stats.pending))
            : <>{footerCounts(n(stats.total), n(stats.indexed))}{stats.pending > 0 && footerPending(n(stats.pending))}</>}</span>
          {stats.failed > 0 && (
            <button type="button" className={cn("rounded text-red-600 outline-none hover:underline focus-visible:ring-2 focus-visible:ring-ring", errorActive && "underline")} onClick={() => void useFilesStore.getState().toggleIndexingStatus("error")}>
              {footerFailed(n(stats.failed))}
            </button>
          )}
        </>
      )}
    </footer>
  );
}

function FileDialogs() {
  const details = useFileDialogs((s) => s.details);
  const deleting = useFileDialogs((s) => s.deleting);
  const files = useFilesStore((s) => s.files);
  // The open record follows reloads of the list (an embedding regenerated elsewhere, for example).
  const current = details ? files.find((f) => f.path === details.path) ?? details : null;
  return (
    <>
      <FileDetailsDialog detail={current ? { source: "local", file: current } : null} open={details !== null} onOpenChange={(o) => !o && useFileDialogs.getState().closeDetails()} />
      {deleting && <DeleteFromIndexDialog file={deleting} open onOpenChange={(o) => !o && useFileDialogs.getState().closeDelete()} />}
    </>
  );
}

/** Folders whose watcher does not see them whole or that are away, read again as the folders change. */
function FilesWatchNotice() {
  const folders = useFilesStore((s) => s.folders);
  return <WatchNotice states={useWatcherStates(folders.length)} className="mx-3 mt-2" />;
}

export function FilesView() {
  useFilesEvents();
  useFilesSearch();
  const folderFlow = useAddFolder();
  const filesFlow = useAddFiles();
  const { config } = useConfig();
  useEffect(() => () => {
    useFileDialogs.getState().closeDetails();
    useFileDialogs.getState().closeDelete();
    useFileDialogs.getState().closeMenu();
  }, []);
  return (
    <div className="flex h-full min-h-0">
      <div className="flex min-w-0 flex-1 flex-col">
        <FilesToolbar folderFlow={folderFlow} filesFlow={filesFlow} />
        <SearchModelNotice />
        <FilesWatchNotice />
        <RecentStrip />
        <div className="flex min-h-0 flex-1 flex-col">
          <FilesContent folderFlow={folderFlow} filesFlow={filesFlow} />
        </div>
        <FilesFooter />
      </div>
      <FolderSidebar />
      <FileDialogs />
      <FileMenuHost />
      <FolderFilterDialog
        open={folderFlow.pendingFolder !== null}
        name={folderFlow.pendingFolder?.name ?? ""}
        initial={folderFlow.pendingFolder?.existingFilters}
        isNew={!folderFlow.pendingFolder?.existingFilters}
        globalMaxFileSizeMb={config.max_file_size_mb as number | undefined}
        globalIgnoredExtensions={config.ignored_extensions as string[] | undefined}
        onCancel={folderFlow.cancelFolder}
        onConfirm={(filters) => folderFlow.confirmFolder(filters)}
      />
    </div>
  );
}

export default FilesView;
