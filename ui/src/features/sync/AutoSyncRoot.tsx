// AutoSyncRoot: mounted once beside the content. Keeps the synchronisation stores in step with the pipeline events
// and synchronises local files 5 seconds after the last reported change on disk.
import { useEffect, useRef } from "react";
import { texts } from "@/texts";
import { useEvents } from "@/lib/useEvents";
import { usePendingChangesStore } from "./pendingChanges";
import { useSyncStore } from "./syncStore";
import { usePipelineEvents } from "./usePipelineEvents";

export const AUTO_SYNC_DELAY_MS = 5000;

export function AutoSyncRoot() {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const store = useSyncStore;

  const arm = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (!store.getState().status.files.isSyncing) void store.getState().triggerSync("files");
    }, AUTO_SYNC_DELAY_MS);
  };

  usePipelineEvents({
    onCompleted: (result) => {
      store.getState().handleSyncCompleted(result);
      // Changes reported while the run was going on found it busy; they get a run of their own.
      if (result.integration === "files" && usePendingChangesStore.getState().total() > 0) arm();
    },
    onFailed: (integration, error) => store.getState().handleSyncFailed(integration, error),
    onCancelled: (integration) => store.getState().handleSyncFailed(integration, texts.sync.cancelled),
  });

  useEvents({
    "files-pending-changes": (payload) => {
      usePendingChangesStore.getState().record(payload as { folder?: string; count?: number });
      arm();
    },
  });

  useEffect(() => {
    void store.getState().initialize();
    // A run of local files empties the pending counts as it starts.
    const unsubscribe = store.subscribe((s, prev) => {
      if (s.status.files.isSyncing && !prev.status.files.isSyncing) usePendingChangesStore.getState().clear();
    });
    return () => {
      unsubscribe();
      clearTimeout(timer.current);
      store.getState().cleanup();
    };
  }, [store]);
  return null;
}
