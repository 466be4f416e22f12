// PinnedContextStore: items of the other views pinned as context for the next turn; kept in local storage.
import { create } from "zustand";
import { readStorage, writeStorage } from "@/lib/storage";

export const PINNED_STORAGE_KEY = "lumora_chat_context";
export const MAX_PINNED_ITEMS = 10;

// Calendar events are not offered: the back end refuses them as context and the turn would go on without them.
export type PinnedType = "email" | "teams" | "teams_chat" | "onenote" | "onedrive" | "file";

export interface PinnedItem {
  id: string;
  type: PinnedType;
  title: string;
  preview?: string;
  path?: string;
  addedAt: number;
}

interface PinnedContextState {
  pinnedItems: PinnedItem[];
  maxItems: number;
  addItem(item: Omit<PinnedItem, "addedAt">): boolean;
  removeItem(id: string, type: PinnedType): void;
  clearItems(): void;
  hasItem(id: string, type: PinnedType): boolean;
  loadFromStorage(): void;
  saveToStorage(): void;
}

export const usePinnedContextStore = create<PinnedContextState>()((set, get) => {
  const change = (pinnedItems: PinnedItem[]) => {
    set({ pinnedItems });
    get().saveToStorage();
  };
  return {
    pinnedItems: [],
    maxItems: MAX_PINNED_ITEMS,
    addItem: (item) => {
      const { pinnedItems, maxItems, hasItem } = get();
      if (hasItem(item.id, item.type) || pinnedItems.length >= maxItems) return false;
      change([...pinnedItems, { ...item, addedAt: Date.now() }]);
      return true;
    },
    removeItem: (id, type) => change(get().pinnedItems.filter((i) => !(i.id === id && i.type === type))),
    clearItems: () => change([]),
    hasItem: (id, type) => get().pinnedItems.some((i) => i.id === id && i.type === type),
    loadFromStorage: () => {
      const raw = readStorage(PINNED_STORAGE_KEY);
      if (!raw) return;
      try {
        const parsed = JSON.parse(raw);
        if (Array.isArray(parsed)) set({ pinnedItems: parsed.filter((i) => i && i.type !== "calendar") });
      } catch {
        // An unreadable value leaves the list as it is.
      }
    },
    saveToStorage: () => writeStorage(PINNED_STORAGE_KEY, JSON.stringify(get().pinnedItems)),
  };
});
