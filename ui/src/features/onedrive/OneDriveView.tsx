// OneDriveView "OneDrive": the OneDrive files synchronised into the index, searched by name or path, filtered by
// type and indexing state, sorted, shown as a virtualised grid or list that grows as the user scrolls, with each
// file's details and context menu. The list is read again after every OneDrive synchronisation.
import { useEffect, useRef, useState } from "react";
import { ContextMenu } from "radix-ui";
import { toast } from "sonner";
import { CloudOff, ExternalLink, LayoutGrid, List, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { errorLine, footerCounts, footerPending, texts } from "@/texts";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { CategoryIcon } from "@/features/files/FileCard";
import { FileDetailsDialog, type OneDriveItem } from "@/features/files/FileDetailsDialog";
import { extensionOfName, fileCategories, formatFileSize } from "@/features/files/fileModel";
import { FileFilterMenu, FileSortMenu } from "@/features/files/fileMenus";
import { useRowWindow } from "@/features/files/virtualRows";
import { useSyncStore } from "@/features/sync/syncStore";
import { drivePath, processedFiles, useOneDriveStore, type OneDriveIndexing, type OneDriveSort } from "./oneDriveStore";
import { Tooltip, menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";

const t = texts.onedrive;
const f = texts.files;
export const ONEDRIVE_WEB_URL = "https://www.office.com/onedrive";
const LIST_ROW = 48;
const CARD = 176;
const GAP = 8;
const GRID_ROW = CARD + GAP;
const columnsFor = (width: number) => Math.max(1, Math.floor((width + GAP) / GRID_ROW));


let dateFormat: Intl.DateTimeFormat | null = null;
function formatDate(text: string | null | undefined): string {
  const date = text ? new Date(text) : null;
  if (!date || Number.isNaN(date.getTime())) return "-";
  dateFormat ??= new Intl.DateTimeFormat("es-MX", { day: "numeric", month: "short", year: "numeric" });
  return dateFormat.format(date);
}

const openUrl = (url: string, failure: string) =>
  invoke("open_url_in_browser", { url }).catch((error) => toast.error(failure, { description: shownError(error) }));

function useProcessed() {
  const state = useOneDriveStore();
  return processedFiles(state);
}

function FileEntry({ file, layout, onOpen }: { file: OneDriveItem; layout: "grid" | "list"; onOpen(): void }) {
  const inContext = usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === file.remote_id && i.type === "onedrive"));
  const ext = extensionOfName(file.name)?.toLowerCase();
  const icon = (
    <span className={cn("relative flex shrink-0 items-center justify-center rounded-md bg-muted", layout === "grid" ? "size-20" : "size-8")}>
      <CategoryIcon ext={ext} className={layout === "grid" ? "size-10" : "size-4"} />
      {file.has_embeddings !== true && (
        <Tooltip side="top" content={t.noEmbeddings}>
          <span data-no-embeddings className="absolute left-0.5 top-0.5 size-2 rounded-full bg-gray-400" />
        </Tooltip>
      )}
    </span>
  );
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <button
          type="button" data-remote-id={file.remote_id} title={file.name} onClick={onOpen}
          className={cn(
            "flex w-full rounded-lg text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
            layout === "grid" ? "h-44 w-44 flex-col items-center justify-center gap-2 border p-3" : "h-12 items-center gap-3 px-3",
          )}
        >
          {icon}
          <span className={cn("min-w-0 truncate text-sm", layout === "grid" ? "max-w-full text-center" : "flex-1")}>{file.name}</span>
          {layout === "grid" ? (
            <span className="text-xs text-muted-foreground">{formatFileSize(file.size_bytes)}</span>
          ) : (
            <span className="flex shrink-0 items-center gap-4 text-xs text-muted-foreground">
              <span className="w-16 text-right">{formatFileSize(file.size_bytes)}</span>
              <span className="w-24">{formatDate(file.modified_at)}</span>
              {file.web_url ? <ExternalLink className="size-3.5" aria-hidden /> : <span className="size-3.5" />}
            </span>
          )}
        </button>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuContent}>
          {file.web_url && (
            <>
              <ContextMenu.Item className={menuItem} onSelect={() => void openUrl(file.web_url!, t.openFileFailed)}>{f.openInOneDrive}</ContextMenu.Item>
              <ContextMenu.Separator className="-mx-1 my-1 h-px bg-border" />
            </>
          )}
          <ContextMenu.Item
            className={menuItem} disabled={inContext}
            onSelect={() => usePinnedContextStore.getState().addItem({
              id: file.remote_id, type: "onedrive", title: file.name, preview: drivePath(file.remote_path) || t.rootLabel,
            })}
          >
            {inContext ? f.inContext : f.addToContext}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function MoreRow() {
  return <div className="flex justify-center py-3"><Loader2 className="size-4 animate-spin text-muted-foreground" aria-label={texts.integrationSettings.loading} /></div>;
}

function FileList({ files, more, onOpen }: { files: OneDriveItem[]; more: boolean; onOpen(file: OneDriveItem): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const win = useRowWindow(ref, LIST_ROW, files.length, 10);
  useEffect(() => {
    if (more && win.end > 0 && win.end - 1 >= files.length - 10) useOneDriveStore.getState().loadMore();
  }, [win.end, files.length, more]);
  return (
    <div ref={ref} data-testid="onedrive-scroll" className="min-h-0 flex-1 overflow-y-auto" role="list" aria-label={texts.views.onedrive}>
      <div style={{ height: files.length * LIST_ROW, position: "relative" }}>
        {files.slice(win.start, win.end).map((file, i) => (
          <div role="listitem" key={file.remote_id} style={{ position: "absolute", top: (win.start + i) * LIST_ROW, left: 0, right: 0, height: LIST_ROW }}>
            <FileEntry file={file} layout="list" onOpen={() => onOpen(file)} />
          </div>
        ))}
      </div>
      {more && <MoreRow />}
    </div>
  );
}

function FileGrid({ files, more, onOpen }: { files: OneDriveItem[]; more: boolean; onOpen(file: OneDriveItem): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);
  const rows = Math.ceil(files.length / columns);
  const win = useRowWindow(ref, GRID_ROW, rows, 3);
  useEffect(() => setColumns(columnsFor(Math.max(0, win.width - 24))), [win.width]);
  useEffect(() => {
    if (more && win.end > 0 && win.end - 1 >= rows - 3) useOneDriveStore.getState().loadMore();
  }, [win.end, rows, more]);
  const shown = [];
  for (let r = win.start; r < win.end; r++) {
    shown.push(
      <div key={r} role="presentation" style={{ position: "absolute", top: r * GRID_ROW, left: 12, right: 12, height: CARD, display: "flex", gap: GAP }}>
        {files.slice(r * columns, r * columns + columns).map((file) => (
          <div role="listitem" key={file.remote_id}><FileEntry file={file} layout="grid" onOpen={() => onOpen(file)} /></div>
        ))}
      </div>,
    );
  }
  return (
    <div ref={ref} data-testid="onedrive-scroll" className="min-h-0 flex-1 overflow-y-auto" role="list" aria-label={texts.views.onedrive}>
      <div style={{ height: rows * GRID_ROW, position: "relative" }}>{shown}</div>
      {more && <MoreRow />}
    </div>
  );
}

function FilterMenu() {
  const categories = useOneDriveStore((s) => s.selectedCategories);
  const status = useOneDriveStore((s) => s.selectedIndexingStatus);
  const store = useOneDriveStore.getState();
  const statuses: [OneDriveIndexing, string][] = [["indexed", f.statusIndexed], ["not-indexed", f.statusNotIndexed]];
  return (
    <FileFilterMenu
      statuses={statuses} statusChosen={(key) => status.has(key)} onStatus={(key) => store.toggleIndexingStatus(key)}
      categoryChosen={(key) => categories.has(key)} onCategory={(key) => store.toggleCategory(key)} onClear={() => store.clearAllFilters()}
      active={status.size > 0 || (categories.size > 0 && categories.size < fileCategories.length)}
    />
  );
}

function SortMenu() {
  const sortBy = useOneDriveStore((s) => s.sortBy);
  const order = useOneDriveStore((s) => s.sortOrder);
  const fields: [OneDriveSort, string][] = [["name", f.sortName], ["modified_at", f.sortModified], ["size_bytes", t.size]];
  return (
    <FileSortMenu
      fields={fields} sortBy={sortBy} order={order}
      onSortBy={(field) => useOneDriveStore.getState().setSortBy(field)} onToggleOrder={() => useOneDriveStore.getState().toggleSortOrder()}
    />
  );
}

export default function OneDriveView() {
  const store = useOneDriveStore.getState();
  const files = useOneDriveStore((s) => s.files);
  const loading = useOneDriveStore((s) => s.loading);
  const error = useOneDriveStore((s) => s.error);
  const query = useOneDriveStore((s) => s.searchQuery);
  const viewMode = useOneDriveStore((s) => s.viewMode);
  const displayCount = useOneDriveStore((s) => s.displayCount);
  const syncing = useSyncStore((s) => s.status.onedrive.isSyncing);
  const processed = useProcessed();
  const [detail, setDetail] = useState<OneDriveItem | null>(null);

  // At mount and whenever a OneDrive synchronisation ends, however it was started.
  useEffect(() => {
    if (!syncing) void useOneDriveStore.getState().loadFiles();
  }, [syncing]);

  const shown = processed.slice(0, displayCount);
  const more = processed.length > shown.length;
  const indexed = files.filter((file) => file.has_embeddings === true).length;
  const number = (n: number) => n.toLocaleString("es-MX");

  let content: React.ReactNode;
  if (loading) content = <div className="flex flex-1 items-center justify-center"><Loader2 className="size-6 animate-spin text-muted-foreground" /></div>;
  else if (error) content = <p className="p-6 text-sm text-destructive">{errorLine(error)}</p>;
  else if (files.length === 0) content = (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center">
      <CloudOff className="size-10 text-muted-foreground" aria-hidden />
      <p className="font-medium">{t.empty}</p>
      <p className="text-sm text-muted-foreground">{t.emptyHint}</p>
    </div>
  );
  else if (processed.length === 0) content = <p className="p-6 text-center text-sm text-muted-foreground">{query.trim() ? t.noResultsFor(query) : t.noMatch}</p>;
  else if (viewMode === "list") content = <FileList files={shown} more={more} onOpen={setDetail} />;
  else content = <FileGrid files={shown} more={more} onOpen={setDetail} />;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b p-3">
        <SearchField
          className="min-w-48 flex-1" value={query} placeholder={t.search} clearLabel={f.clearSearch}
          onChange={(v) => store.setSearchQuery(v)} onClear={() => store.setSearchQuery("")}
        />
        <Button variant="outline" size="sm" onClick={() => void openUrl(ONEDRIVE_WEB_URL, t.openWebFailed)}>
          <ExternalLink className="size-4" />{t.openWeb}
        </Button>
        <Button variant="outline" size="sm" disabled={syncing} onClick={() => void useSyncStore.getState().triggerSync("onedrive")}>
          {syncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          {syncing ? t.syncing : t.sync}
        </Button>
        <FilterMenu />
        <SortMenu />
        <div role="radiogroup" className="flex gap-0.5">
          <Button variant={viewMode === "grid" ? "secondary" : "ghost"} size="icon" role="radio" aria-checked={viewMode === "grid"} aria-label={f.gridView} onClick={() => store.setViewMode("grid")}><LayoutGrid className="size-4" /></Button>
          <Button variant={viewMode === "list" ? "secondary" : "ghost"} size="icon" role="radio" aria-checked={viewMode === "list"} aria-label={f.listView} onClick={() => store.setViewMode("list")}><List className="size-4" /></Button>
        </div>
      </div>
      <div className="flex min-h-0 flex-1 flex-col">{content}</div>
      {files.length > 0 && (
        <footer className="border-t px-3 py-2 text-xs text-muted-foreground">
          {footerCounts(number(files.length), number(indexed))}
          {files.length > indexed && footerPending(number(files.length - indexed))}
        </footer>
      )}
      <FileDetailsDialog detail={detail ? { source: "onedrive", file: detail } : null} open={detail !== null} onOpenChange={(open) => !open && setDetail(null)} />
    </div>
  );
}
