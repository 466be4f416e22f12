// AutoSyncRoot: mounted once beside the content. Keeps the synchronisation stores in step with the pipeline events
// and counts the changes the folder watchers report; the back end starts the run of local files itself once the
// changes settle, so the page only follows it.
import { useEffect } from "react";
import { useEvents } from "@/lib/useEvents";
import { usePendingChangesStore } from "./pendingChanges";
import { useSyncStore } from "./syncStore";
import { usePipelineEvents } from "./usePipelineEvents";

export function AutoSyncRoot() {
  const store = useSyncStore;

  usePipelineEvents({
    onCompleted: (result) => store.getState().handleSyncCompleted(result),
    onFailed: (integration, error) => store.getState().handleSyncFailed(integration, error),
    onCancelled: (integration) => store.getState().handleSyncCancelled(integration),
  });

  useEvents({
    "files-pending-changes": (payload) => {
      usePendingChangesStore.getState().record(payload as { folder?: string; count?: number });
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
      store.getState().cleanup();
    };
  }, [store]);
  return null;
}
