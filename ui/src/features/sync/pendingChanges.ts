// Pending changes on disk as the watcher reports them: each event carries one folder's count, so the counts are kept
// per folder and shown summed. A synchronisation of local files starting empties them.
import { create } from "zustand";

interface PendingChangesState {
  byFolder: Record<string, number>;
  record(payload: { folder?: string; count?: number }): void;
  clear(): void;
  total(): number;
}

export const usePendingChangesStore = create<PendingChangesState>()((set, get) => ({
  byFolder: {},
  record: ({ folder = "", count = 0 }) => set((s) => ({ byFolder: { ...s.byFolder, [folder]: Math.max(0, count) } })),
  clear: () => set({ byFolder: {} }),
  total: () => Object.values(get().byFolder).reduce((a, b) => a + b, 0),
}));
