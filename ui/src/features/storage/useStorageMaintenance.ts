// useStorageMaintenance: the storage statistics of the "Almacenamiento" tab and its maintenance actions. One action
// runs at a time (`isClearing`); each refreshes the numbers afterwards, as do the clearing events of the back end.
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { invoke } from "@/lib/bridge";
import { useConfig } from "@/features/shell/ConfigProvider";
import { useEvents } from "@/lib/useEvents";
import { embeddingsCleared, indexedCleared, texts } from "@/texts";

const t = texts.storage;
export const RESTART_DELAY_MS = 1500;

export interface StorageStats {
  dataPath: string;
  logsPath: string;
  databasePath: string;
  databaseSizeBytes: number;
  logsSizeBytes: number;
  modelsSizeBytes: number;
  fastembedCacheSizeBytes: number;
  totalAllDataBytes: number;
  totalFiles: number;
  totalEmbeddings: number;
  totalThreads: number;
  totalMessages: number;
  filesWithEmbeddings: number;
}

type RawStats = Record<string, unknown>;
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export function toStorageStats(raw: RawStats): StorageStats {
  return {
    dataPath: str(raw.data_path),
    logsPath: str(raw.logs_path),
    databasePath: str(raw.database_path),
    databaseSizeBytes: num(raw.database_size_bytes),
    logsSizeBytes: num(raw.logs_size_bytes),
    modelsSizeBytes: num(raw.models_size_bytes),
    fastembedCacheSizeBytes: num(raw.fastembed_cache_size_bytes),
    totalAllDataBytes: num(raw.total_all_data_bytes),
    totalFiles: num(raw.total_files),
    totalEmbeddings: num(raw.total_embeddings),
    totalThreads: num(raw.total_threads),
    totalMessages: num(raw.total_messages),
    filesWithEmbeddings: num(raw.files_with_embeddings),
  };
}

const UNITS = ["B", "KB", "MB", "GB"];
/** 0 → "0 B"; else powers of 1,024 up to GB, one decimal with a trailing ".0" dropped (1,536 → "1.5 KB"). */
export function formatBytes(bytes: number): string {
  if (!bytes || bytes <= 0) return "0 B";
  const power = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = (bytes / 1024 ** power).toFixed(1).replace(/\.0$/, "");
  return `${value} ${UNITS[power]}`;
}

export const formatCount = (n: number) => n.toLocaleString("es-MX");

export function useStorageMaintenance() {
  const { reloadConfig } = useConfig();
  const [stats, setStats] = useState<StorageStats | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [isClearing, setIsClearing] = useState(false);

  const refresh = useCallback(async () => {
    try {
      setStats(toStorageStats(await invoke<RawStats>("get_storage_stats")));
    } catch (error) {
      console.error("Failed to load storage stats:", error);
    } finally {
      setIsLoading(false);
    }
  }, []);

  useEffect(() => void refresh(), [refresh]);
  useEvents({
    "embeddings-cleared": () => void refresh(),
    "indexed-files-cleared": () => void refresh(),
    "folders-cleanup-completed": () => void refresh(),
  });

  const openFolder = async (pathCommand: string, consoleText: string, toastText: string) => {
    try {
      const path = await invoke<string>(pathCommand);
      await invoke("open_path_in_system", { path });
    } catch (error) {
      console.error(consoleText, error);
      toast.error(toastText);
    }
  };

  /** Runs one maintenance action; `keepDisabled` leaves the buttons off after success (reset, uninstall). */
  const action = async (run: () => Promise<string | null>, consoleText: string, toastText: string, keepDisabled = false) => {
    setIsClearing(true);
    try {
      const message = await run();
      if (message) toast.success(message);
      if (!keepDisabled) setIsClearing(false);
    } catch (error) {
      console.error(consoleText, error);
      toast.error(toastText);
      setIsClearing(false);
    }
  };

  return {
    stats, isLoading, isClearing, refresh,
    openDataFolder: () => openFolder("get_app_data_path", "Failed to open data folder:", t.openDataFailed),
    openLogsFolder: () => openFolder("get_logs_path", "Failed to open logs folder:", t.openLogsFailed),
    clearLogs: () =>
      action(async () => {
        await invoke("clear_logs");
        await refresh();
        return t.logsCleared;
      }, "Failed to clear logs:", t.clearLogsFailed),
    clearEmbeddings: () =>
      action(async () => {
        const deleted = await invoke<number>("clear_all_embeddings");
        await reloadConfig();
        await refresh();
        return embeddingsCleared(formatCount(num(deleted)));
      }, "Failed to clear embeddings:", t.clearEmbeddingsFailed),
    clearIndexedFiles: () =>
      action(async () => {
        const r = await invoke<{ files_deleted?: number; embeddings_deleted?: number }>("clear_indexed_files");
        await reloadConfig();
        await refresh();
        return indexedCleared(formatCount(num(r?.files_deleted)), formatCount(num(r?.embeddings_deleted)));
      }, "Failed to clear indexed files:", t.clearIndexedFailed),
    resetApplication: () =>
      action(async () => {
        await invoke("clear_all_data");
        // The reset stops the background workers for good; a new process brings them back, a page reload would not.
        setTimeout(() => {
          void invoke("plugin:process|restart").catch(() => window.location.reload());
        }, RESTART_DELAY_MS);
        return t.resetDone;
      }, "Failed to reset application:", t.resetFailed, true),
    uninstallApp: () =>
      action(async () => {
        await invoke("uninstall_app");
        return null;
      }, "Failed to uninstall:", t.uninstallFailed, true),
  };
}
