// FilesSettingsTab "Mis Archivos": how local folders are indexed. Every change writes the configuration with the
// one field changed; switching automatic indexing also starts or stops the watcher of every configured folder.
import { useEffect, useState } from "react";
import { Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { useConfig, type AppConfig } from "@/features/shell/ConfigProvider";
import { normalizeExtensionList, foldersOf } from "@/features/files/folderActions";
import { useSyncStore } from "@/features/sync/syncStore";
import { megabytes, seconds, texts } from "@/texts";
import { SettingsRow, SettingsSection, Toggle, selectClass } from "./SettingsRow";
import { DATE_AND_TIME, formatSpanishDate } from "@/lib/dates";

const t = texts.filesSettings;

/** A started folder as `get_watcher_states` answers it. */
interface WatcherState {
  folder: string;
  watching: boolean;
  /** False while the folder is gone (deleted, moved, its disk unmounted); absent from older answers. */
  available?: boolean;
  complete: boolean;
  unwatched_folders: number;
  reason: string;
  limit_reached: boolean;
}

/** Folders their watcher does not see whole: what they miss is found by walking, and the user may raise the limit.
 * A folder that is away (deleted, moved, its disk unmounted) is watched again on its own once it is back. */
function WatchNotice({ states }: { states: WatcherState[] }) {
  const away = states.filter((s) => s.available === false);
  const partial = states.filter((s) => !s.complete && s.available !== false);
  if (partial.length === 0 && away.length === 0) return null;
  return (
    <div role="alert" className="rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-100">
      {away.map((s) => (
        <p key={s.folder}>{t.watchAway(s.folder)}</p>
      ))}
      {partial.map((s) => (
        <p key={s.folder}>{s.watching ? t.watchPartial(s.folder, s.unwatched_folders) : t.watchNone(s.folder)} {t.watchFallback}</p>
      ))}
      {partial.length > 0 && (
        <p className="mt-1">{partial.some((s) => s.limit_reached) ? t.watchLimitHelp : t.watchOtherHelp(partial[0].reason)}</p>
      )}
    </div>
  );
}

export function FilesSettingsTab() {
  const { config, updateConfig } = useConfig();
  const files = useSyncStore((s) => s.status.files);
  const [ignored, setIgnored] = useState("");
  const stored = (config.ignored_extensions as string[] | undefined) ?? [];
  const storedText = stored.join(", ");
  useEffect(() => setIgnored(storedText), [storedText]);

  const write = (change: (fresh: AppConfig) => AppConfig) => updateConfig(change).catch(() => undefined);
  const set = (field: string, v: unknown) => write((fresh) => ({ ...fresh, [field]: v }));

  const [watchStates, setWatchStates] = useState<WatcherState[]>([]);
  const loadWatchStates = () =>
    invoke<WatcherState[]>("get_watcher_states").then((states) => setWatchStates(Array.isArray(states) ? states : []), () => setWatchStates([]));
  useEffect(() => void loadWatchStates(), []);

  const autoIndexing = config.auto_indexing_enabled !== false;
  const rag = (config.rag as Record<string, unknown> | undefined) ?? {};

  const switchAutoIndexing = async (on: boolean) => {
    const saved = await updateConfig((fresh) => ({ ...fresh, auto_indexing_enabled: on })).catch(() => null);
    if (!saved) return;
    for (const folder of foldersOf(saved)) {
      try {
        await invoke(on ? "start_file_watcher" : "stop_file_watcher", { folderPath: folder.path });
      } catch (error) {
        console.error(`${on ? "Failed to start watcher for" : "Failed to stop watcher for"} ${folder.path}:`, error);
      }
    }
    await loadWatchStates();
  };

  return (
    <SettingsSection>
      <WatchNotice states={watchStates} />
      <SettingsRow
        title={t.syncTitle}
        description={<>{t.syncDescription}{files.lastSync && <span className="block">{t.lastSync}{formatSpanishDate(files.lastSync, DATE_AND_TIME)}</span>}</>}
      >
        <Button variant="outline" size="sm" disabled={files.isSyncing} onClick={() => void useSyncStore.getState().triggerSync("files")}>
          {files.isSyncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          {files.isSyncing ? t.syncing : t.sync}
        </Button>
      </SettingsRow>
      <SettingsRow title={t.autoIndexing} description={t.autoIndexingDescription}>
        <Toggle label={t.autoIndexing} checked={autoIndexing} onChange={(v) => void switchAutoIndexing(v)} />
      </SettingsRow>
      <SettingsRow title={t.autoEmbeddings} description={t.autoEmbeddingsDescription}>
        <Toggle label={t.autoEmbeddings} checked={config.auto_generate_embeddings !== false} onChange={(v) => void set("auto_generate_embeddings", v)} />
      </SettingsRow>
      <SettingsRow title={t.priority} description={t.priorityDescription}>
        <select aria-label={t.priority} className={selectClass} value={String(config.background_priority ?? "normal").toLowerCase()} onChange={(e) => void set("background_priority", e.target.value)}>
          <option value="" disabled>{t.priorityPlaceholder}</option>
          <option value="low">{t.low}</option>
          <option value="normal">{t.normal}</option>
          <option value="high">{t.high}</option>
        </select>
      </SettingsRow>
      <SettingsRow title={t.maxSize} description={t.maxSizeDescription}>
        <select aria-label={t.maxSize} className={selectClass} value={Number(config.max_file_size_mb ?? 50)} onChange={(e) => void set("max_file_size_mb", Number(e.target.value))}>
          {[10, 25, 50, 100].map((n) => <option key={n} value={n}>{megabytes(n)}</option>)}
          <option value={0}>{t.noLimit}</option>
        </select>
      </SettingsRow>
      <SettingsRow title={t.timeout} description={t.timeoutDescription}>
        <select
          aria-label={t.timeout} className={selectClass} value={Number(rag.embedding_timeout_secs ?? 120)}
          onChange={(e) => void write((fresh) => ({ ...fresh, rag: { ...((fresh.rag as object) ?? {}), embedding_timeout_secs: Number(e.target.value) } }))}
        >
          {[30, 60, 120, 300].map((n) => <option key={n} value={n}>{seconds(n)}</option>)}
        </select>
      </SettingsRow>
      <SettingsRow title={t.hidden} description={t.hiddenDescription}>
        <Toggle label={t.hidden} checked={config.include_hidden_files === true} onChange={(v) => void set("include_hidden_files", v)} />
      </SettingsRow>
      <SettingsRow title={t.ignored} description={t.ignoredDescription}>
        <input
          aria-label={t.ignored} className={`${selectClass} w-48 px-3`} placeholder={t.ignoredPlaceholder} value={ignored}
          onChange={(e) => setIgnored(e.target.value)}
          onBlur={() => {
            const list = normalizeExtensionList(ignored);
            setIgnored(list.join(", "));
            if (list.join(", ") !== storedText) void set("ignored_extensions", list);
          }}
        />
      </SettingsRow>
    </SettingsSection>
  );
}
