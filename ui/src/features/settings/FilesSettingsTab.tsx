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
import { WatchNotice, useWatcherStates } from "@/features/files/WatchNotice";

const t = texts.filesSettings;

export function FilesSettingsTab() {
  const { config, updateConfig } = useConfig();
  const files = useSyncStore((s) => s.status.files);
  const [ignored, setIgnored] = useState("");
  const stored = (config.ignored_extensions as string[] | undefined) ?? [];
  const storedText = stored.join(", ");
  useEffect(() => setIgnored(storedText), [storedText]);

  const write = (change: (fresh: AppConfig) => AppConfig) => updateConfig(change).catch(() => undefined);
  const set = (field: string, v: unknown) => write((fresh) => ({ ...fresh, [field]: v }));

  // Read again once the watchers are started or stopped, and as the files view reads them.
  const [watchersSwitched, setWatchersSwitched] = useState(0);
  const watchStates = useWatcherStates(watchersSwitched);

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
    setWatchersSwitched((n) => n + 1);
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
