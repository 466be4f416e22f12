// The files view's loads at mount, its event subscriptions and its debounced search.
import { useEffect, useRef, useState } from "react";
import { useEvents } from "@/lib/useEvents";
import { dropScan, useFilesStore } from "./filesStore";

export const SEARCH_DEBOUNCE_MS = 250;

export function useFilesEvents(): void {
  useEffect(() => {
    dropScan();
    const store = useFilesStore.getState();
    void store.loadFolders();
    void store.loadFiles();
    void store.loadRecentFiles();
  }, []);
  useEvents({
    "pipeline://completed": (payload) => {
      if ((payload as { integration?: string } | null)?.integration === "files") void useFilesStore.getState().refresh();
    },
    "folders-cleanup-completed": () => void useFilesStore.getState().refresh(),
    // The storage tab clears the index while this screen stays mounted behind the settings dialog.
    "indexed-files-cleared": () => void useFilesStore.getState().refresh(),
    "embeddings-cleared": () => void useFilesStore.getState().refresh(),
    "file-embeddings-updated": () => {
      dropScan();
      const store = useFilesStore.getState();
      void store.loadFiles();
      void store.loadRecentFiles();
    },
  });
}

export function useDebounced<T>(value: T, ms: number): T {
  const [debounced, setDebounced] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return debounced;
}

export function useFilesSearch(): void {
  const query = useFilesStore((s) => s.searchQuery);
  const semantic = useFilesStore((s) => s.useSemanticSearch);
  const debounced = useDebounced(query, SEARCH_DEBOUNCE_MS);
  const mounted = useRef(false);
  useEffect(() => {
    // The first run is the mount's own load (useFilesEvents); later ones follow the debounced query and the mode.
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    const store = useFilesStore.getState();
    if (debounced.trim() === "") {
      void store.loadFiles();
      return;
    }
    store.setIsLoading(true);
    void store.loadFiles().finally(() => useFilesStore.getState().setIsLoading(false));
  }, [debounced, semantic]);
}
