// The OneDrive settings tab: the integration's switch, the synchronisation interval and the tree of drive folders
// to synchronise (a chosen folder covers its subtree; a folder under a chosen one can be left out once its parent
// has been opened), each chosen folder with its own indexing filters.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { ChevronRight, Filter, Folder, FolderOpen, Loader2 } from "lucide-react";
import { Checkbox } from "radix-ui";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { SettingsRow, SettingsSection } from "@/features/settings/SettingsRow";
import { FolderFilterDialog } from "@/features/files/FolderFilterEditor";
import { useSyncStore } from "@/features/sync/syncStore";
import { useIntegrationToggle } from "../useIntegrationToggle";
import { ChoiceSection, ChoiceSelect, IntegrationSwitch, Settings, Spinner } from "./IntegrationSettingsTabs";
import {
  asSynced, clickedFolder, EMPTY_FOLDER_FILTERS, selectionStateOf, type DriveFolder, type FolderFilters, type SyncedFolder,
} from "./selection";
import { useSyncConfig } from "./useSyncConfig";

const t = texts.integrationSettings;
const ROOT = "root";

interface OneDriveSyncConfig {
  sync_interval_minutes?: number;
  synced_folders?: SyncedFolder[];
  max_file_size_mb?: number;
  /** Chosen folders a synchronisation found deleted in OneDrive: said here until the user chooses again. */
  gone_folders?: string[];
}

const onedriveSource = { load: "onedrive_get_sync_config", update: "onedrive_update_sync_config", event: "onedrive-config-updated", label: "OneDrive" };

export function OneDriveSettingsTab() {
  const toggle = useIntegrationToggle("onedrive");
  const sync = useSyncConfig<OneDriveSyncConfig>(onedriveSource);
  const status = useSyncStore((s) => s.status.onedrive);
  const [children, setChildren] = useState(new Map<string, DriveFolder[]>());
  const [loading, setLoading] = useState(new Set<string>());
  const [open, setOpen] = useState(new Set<string>());
  const [refreshing, setRefreshing] = useState(false);
  const [filtering, setFiltering] = useState<SyncedFolder | null>(null);
  const cache = useRef(children);
  cache.current = children;
  const firstSelection = useRef(true);
  // The automatic root listing is tried once per mount: a failure is shown once, then "Cargar carpetas" retries.
  const rootRequested = useRef(false);

  const synced = sync.config?.synced_folders ?? [];
  // A new choice answers the notice of the deleted folders.
  const saveFolders = useCallback((folders: SyncedFolder[]) => void sync.setFields({ synced_folders: folders, gone_folders: [] }), [sync]);

  const loadChildren = useCallback(async (parent: string) => {
    if (cache.current.has(parent)) return;
    setLoading((s) => new Set(s).add(parent));
    try {
      const listed = await invoke<DriveFolder[]>("list_onedrive_folders", { parentId: parent === ROOT ? null : parent });
      setChildren((m) => new Map(m).set(parent, listed));
      if (parent === ROOT && firstSelection.current) {
        firstSelection.current = false;
        return listed;
      }
    } catch (error) {
      toast.error(t.onedrive.subfoldersFailed, { description: shownError(error) });
    } finally {
      setLoading((s) => {
        const next = new Set(s);
        next.delete(parent);
        return next;
      });
    }
    return undefined;
  }, []);

  // The root is listed once the configuration is known; a fresh configuration then starts with every root folder
  // (not one whose chosen folders were deleted in OneDrive: the user chooses again).
  useEffect(() => {
    if (sync.isLoading || !sync.config || rootRequested.current) return;
    rootRequested.current = true;
    const fresh = (sync.config.synced_folders?.length ?? 0) === 0 && (sync.config.gone_folders?.length ?? 0) === 0;
    void loadChildren(ROOT).then((roots) => {
      if (roots && roots.length > 0 && fresh) saveFolders(roots.map((r) => asSynced(r)));
    });
  }, [sync.isLoading, sync.config, loadChildren, saveFolders]);

  if (toggle.isLoading || sync.isLoading) return <Spinner />;
  const c = sync.config ?? {};
  const gone = c.gone_folders ?? [];
  const off = !toggle.isEnabled || sync.isSaving;
  const roots = children.get(ROOT) ?? [];
  const everyRootChecked = roots.length > 0 && roots.every((r) => selectionStateOf(r, synced) === "checked");

  const click = (folder: DriveFolder) => {
    const change = clickedFolder(folder, synced, children);
    if (change.kind === "expand-parent") toast.info(t.onedrive.expandParent);
    else if (change.kind === "keep-one") toast.error(t.onedrive.keepOne);
    else saveFolders(change.folders);
  };
  const filtersOf = (id: string) => synced.find((s) => s.id === id)?.filters ?? EMPTY_FOLDER_FILTERS;
  const selectAll = () => saveFolders(everyRootChecked ? [asSynced(roots[0], filtersOf(roots[0].id))] : roots.map((r) => asSynced(r, filtersOf(r.id))));
  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      const listed = await invoke<DriveFolder[]>("list_onedrive_folders", { parentId: null });
      setChildren(new Map([[ROOT, listed]]));
      toast.success(t.onedrive.refreshed);
    } catch (error) {
      toast.error(t.onedrive.refreshFailed, { description: shownError(error) });
    } finally {
      setRefreshing(false);
    }
  };
  const openOrClose = (folder: DriveFolder) => {
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(folder.id)) next.delete(folder.id);
      else next.add(folder.id);
      return next;
    });
    if (!open.has(folder.id)) void loadChildren(folder.id);
  };

  const renderNode = (folder: DriveFolder, depth: number): React.ReactNode => {
    const cached = children.get(folder.id);
    const mayHaveChildren = cached ? cached.length > 0 : folder.child_count == null || folder.child_count > 0;
    const state = selectionStateOf(folder, synced);
    const isOpen = open.has(folder.id);
    return (
      <li key={folder.id} role="treeitem" aria-expanded={mayHaveChildren ? isOpen : undefined} aria-selected={state === "checked"}>
        <div className="flex items-center gap-1.5 rounded-md py-1 pr-2 text-sm hover:bg-accent" style={{ paddingLeft: depth * 20 + 8 }}>
          <button
            type="button" aria-label={`${t.onedrive.expand} ${folder.name}`} disabled={!mayHaveChildren}
            onClick={() => openOrClose(folder)}
            className="flex min-w-0 flex-1 items-center gap-1.5 rounded text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
          >
            <ChevronRight className={cn("size-4 shrink-0 transition-transform", isOpen && "rotate-90", !mayHaveChildren && "invisible")} />
            {isOpen ? <FolderOpen className="size-4 shrink-0 text-primary" /> : <Folder className="size-4 shrink-0 text-primary" />}
            <span className="truncate">{folder.name}</span>
            {cached && cached.length > 0 && <span className="text-xs text-muted-foreground">{cached.length}</span>}
          </button>
          {state === "checked" && !off && synced.some((s) => s.id === folder.id) && (
            <button type="button" aria-label={`${t.onedrive.filters} ${folder.name}`} onClick={() => setFiltering(synced.find((s) => s.id === folder.id) ?? null)}
              className="rounded p-0.5 text-muted-foreground outline-none hover:bg-background focus-visible:ring-2 focus-visible:ring-ring">
              <Filter className="size-3.5" />
            </button>
          )}
          <Checkbox.Root
            aria-label={folder.name}
            checked={state === "checked" ? true : state === "indeterminate" ? "indeterminate" : false}
            disabled={off}
            onCheckedChange={() => click(folder)}
            className={cn("flex size-4 shrink-0 items-center justify-center rounded border outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground data-[state=indeterminate]:bg-primary/60", state === "unchecked" && "border-muted-foreground/40")}
          >
            <Checkbox.Indicator className="text-[10px] leading-none">{state === "indeterminate" ? "–" : "✓"}</Checkbox.Indicator>
          </Checkbox.Root>
        </div>
        {isOpen && (loading.has(folder.id) ? (
          <div className="flex items-center gap-2 py-1 text-xs text-muted-foreground" style={{ paddingLeft: (depth + 1) * 20 + 34 }}>
            <Loader2 className="size-3 animate-spin" /> {t.loading}
          </div>
        ) : (
          <ul role="group">{(cached ?? []).map((child) => renderNode(child, depth + 1))}</ul>
        ))}
      </li>
    );
  };

  return (
    <>
      <IntegrationSwitch toggle={toggle} title={t.onedrive.title} description={t.onedrive.description} lastSync={status?.lastSync ?? toggle.lastSync} />
      <Settings enabled={toggle.isEnabled}>
        <SettingsSection title={t.general}>
          <SettingsRow title={t.autoSync} description={t.onedrive.intervalDescription}>
            <ChoiceSelect label={t.autoSync} value={c.sync_interval_minutes ?? 0} choices={t.intervals} disabled={off} onChange={(v) => void sync.setField("sync_interval_minutes", v)} />
          </SettingsRow>
        </SettingsSection>
        {gone.length > 0 && <p role="status" className="mb-4 px-3 text-sm text-destructive">{t.onedrive.gone(gone)}</p>}
        <ChoiceSection
          title={t.onedrive.folders} count={roots.length} allOn={everyRootChecked} disabled={off} enabled={toggle.isEnabled}
          refreshing={refreshing} emptyText={toggle.isEnabled ? t.onedrive.noFolders : t.onedrive.enableToSee}
          loadLabel={t.onedrive.loadFolders} onRefresh={() => void refresh()} onToggleAll={selectAll}
        >
          <ul role="tree" aria-label={t.onedrive.folders}>{roots.map((r) => renderNode(r, 0))}</ul>
        </ChoiceSection>
      </Settings>
      <FolderFilterDialog
        open={filtering !== null}
        name={filtering?.name ?? ""}
        initial={filtering?.filters}
        isNew={false}
        globalMaxFileSizeMb={c.max_file_size_mb}
        onCancel={() => setFiltering(null)}
        onConfirm={async (filters: FolderFilters) => {
          if (!filtering) return;
          saveFolders(synced.map((s) => (s.id === filtering.id ? { ...s, filters } : s)));
          setFiltering(null);
        }}
      />
    </>
  );
}
