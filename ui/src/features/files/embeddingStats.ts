// The footer's counts of files and of their embedding states, reloaded when a run of local files ends, when a
// file's embeddings change, when the index or the embeddings are cleared and when a background task completes.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { useEvents } from "@/lib/useEvents";

export interface EmbeddingStats {
  total: number;
  indexed: number;
  pending: number;
  unsupported: number;
  failed: number;
}

interface TotalEmbeddingInfo {
  total_files: number;
  total_files_with_embeddings: number;
  total_failed_files?: number;
  total_unsupported_files?: number;
}

export function toStats(info: TotalEmbeddingInfo): EmbeddingStats {
  const total = info.total_files ?? 0;
  const indexed = info.total_files_with_embeddings ?? 0;
  const failed = info.total_failed_files ?? 0;
  const unsupported = info.total_unsupported_files ?? 0;
  return { total, indexed, failed, unsupported, pending: Math.max(0, total - indexed - failed - unsupported) };
}

export function useEmbeddingStats() {
  const [stats, setStats] = useState<EmbeddingStats | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const refresh = useCallback(async () => {
    try {
      setStats(toStats(await invoke<TotalEmbeddingInfo>("get_total_embedding_info")));
    } catch (error) {
      console.error("Error loading embedding stats:", error);
    } finally {
      setIsLoading(false);
    }
  }, []);
  useEffect(() => void refresh(), [refresh]);
  useEvents({
    "pipeline://completed": (p) => (p as { integration?: string } | null)?.integration === "files" && void refresh(),
    "file-embeddings-updated": () => void refresh(),
    "indexed-files-cleared": () => void refresh(),
    "embeddings-cleared": () => void refresh(),
    "task-status-update": (p) => (p as { status?: string } | null)?.status === "completed" && void refresh(),
  });
  return { stats, isLoading, refresh };
}
