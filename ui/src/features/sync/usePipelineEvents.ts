// The five pipeline events, kept in the synchronisation and progress stores, with optional callbacks for the screen
// that mounts the subscription.
import { toast } from "sonner";
import { syncedWithFailures, texts } from "@/texts";
import { useEvents } from "@/lib/useEvents";
import { sourceLabel, useSyncProgressStore, useSyncStore, type PipelineProgress, type SyncRunResult } from "./syncStore";

interface PipelineCallbacks {
  onCompleted?(result: SyncRunResult): void;
  onProgress?(progress: PipelineProgress): void;
  onFailed?(integration: string, error: string): void;
  onCancelled?(integration: string): void;
}

interface CompletedPayload {
  integration: string;
  success: boolean;
  items_failed?: number;
  errors?: string[];
  skipped?: string[];
}

export function usePipelineEvents(callbacks: PipelineCallbacks = {}): void {
  useEvents({
    "pipeline://started": (payload) => {
      const { integration } = payload as { integration: string };
      useSyncStore.getState().markStarted(integration);
    },
    "pipeline://progress": (payload) => {
      const record = payload as PipelineProgress;
      useSyncProgressStore.getState().setProgress(record.integration, record);
      callbacks.onProgress?.(record);
    },
    "pipeline://completed": (payload) => {
      const p = payload as CompletedPayload;
      useSyncProgressStore.getState().clearProgress(p.integration);
      const result: SyncRunResult = { integration: p.integration, status: p.success ? "completed" : "failed" };
      if (p.errors?.length) result.error = p.errors[0];
      if (p.skipped?.length) result.skipped = p.skipped;
      if (p.success && (p.items_failed ?? 0) > 0) {
        toast.warning(syncedWithFailures(sourceLabel(p.integration), p.items_failed!), { description: texts.sync.failedItemsHint });
      }
      callbacks.onCompleted?.(result);
    },
    "pipeline://failed": (payload) => {
      const { integration, error } = payload as { integration: string; error: string };
      useSyncProgressStore.getState().clearProgress(integration);
      callbacks.onFailed?.(integration, error);
    },
    "pipeline://cancelled": (payload) => {
      const { integration } = payload as { integration: string };
      // Before the progress goes: it holds whether the user asked for the cancel.
      callbacks.onCancelled?.(integration);
      useSyncProgressStore.getState().clearProgress(integration);
    },
  });
}
