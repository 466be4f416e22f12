// Reads a source's stored items while its synchronisation runs, not only once it ends: the pipeline writes them as it
// goes, so a screen that waits for the end shows an empty list over items the database already holds. The reads
// follow that source's progress reports, spaced so that a burst of reports costs one read (and the last report is
// never left unread), and once more when the run ends, however it was started.
import { useEffect, useRef } from "react";
import { useSyncProgressStore, useSyncStore, type SyncSource } from "./syncStore";

export const READ_SPACING_MS = 2000;

export function useReadWhileSyncing(source: SyncSource, read: () => void, spacingMs = READ_SPACING_MS): boolean {
  const syncing = useSyncStore((s) => s.status[source].isSyncing);
  const readRef = useRef(read);
  readRef.current = read;
  const wasSyncing = useRef(syncing);

  useEffect(() => {
    if (wasSyncing.current && !syncing) readRef.current();
    wasSyncing.current = syncing;
  }, [syncing]);

  useEffect(() => {
    if (!syncing) return;
    let last = -Infinity;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fire = () => {
      timer = undefined;
      last = Date.now();
      readRef.current();
    };
    const unsubscribe = useSyncProgressStore.subscribe((state, previous) => {
      const report = state.progress[source];
      if (!report || report === previous.progress[source] || timer !== undefined) return;
      const wait = last + spacingMs - Date.now();
      if (wait <= 0) fire();
      else timer = setTimeout(fire, wait);
    });
    return () => {
      unsubscribe();
      // The end of the run reads once more (above); a read still waiting here would only repeat it.
      clearTimeout(timer);
    };
  }, [syncing, source, spacingMs]);

  return syncing;
}
