// NotificationStore: the entries of the notification centre (newest first) and the tasks whose entry is running.
// Entries survive restarts for seven days in local storage; progress reports change memory only.
import { create } from "zustand";

export const STORAGE_KEY = "lumora_notifications";
export const RETENTION_MS = 604_800_000;

export interface NotificationProgress {
  current: number;
  total: number;
  percentage: number;
}

export interface NotificationEntry {
  id: string;
  timestamp: number;
  read: boolean;
  type: string;
  title: string;
  message: string;
  taskId?: string;
  threadId?: number | string;
  actionLabel?: string;
  progress?: NotificationProgress;
  isActive?: boolean;
}

export type NewNotification = Omit<NotificationEntry, "id" | "timestamp" | "read">;

interface NotificationState {
  notifications: NotificationEntry[];
  activeTaskIds: Set<string>;
  addNotification(entry: NewNotification): string;
  updateByTaskId(taskId: string, changes: Partial<NotificationEntry>): void;
  removeNotification(id: string): void;
  hasActiveTask(taskId: string): boolean;
  hasNotificationForTask(taskId: string): boolean;
  markTaskActive(taskId: string): void;
  markTaskInactive(taskId: string): void;
  markAsRead(id: string): void;
  markAllAsRead(): void;
  clearAll(): void;
  loadFromStorage(): void;
  saveToStorage(): void;
}

function storedForm(entries: NotificationEntry[]): NotificationEntry[] {
  return entries.map((entry) => {
    const { progress: _progress, ...rest } = entry;
    return { ...rest, isActive: false };
  });
}

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export const useNotificationStore = create<NotificationState>()((set, get) => {
  const commit = (notifications: NotificationEntry[], extra: Partial<NotificationState> = {}) => {
    set({ notifications, ...extra });
    get().saveToStorage();
  };
  return {
    notifications: [],
    activeTaskIds: new Set(),

    addNotification(entry) {
      const id = newId();
      commit([{ ...entry, id, timestamp: Date.now(), read: false }, ...get().notifications]);
      return id;
    },
    updateByTaskId(taskId, changes) {
      const notifications = get().notifications.map((n) => (n.taskId === taskId ? { ...n, ...changes } : n));
      if (changes.type !== undefined || changes.isActive === false) commit(notifications);
      else set({ notifications });
    },
    removeNotification(id) {
      const removed = get().notifications.find((n) => n.id === id);
      const activeTaskIds = new Set(get().activeTaskIds);
      if (removed?.taskId) activeTaskIds.delete(removed.taskId);
      commit(get().notifications.filter((n) => n.id !== id), { activeTaskIds });
    },
    hasActiveTask: (taskId) => get().activeTaskIds.has(taskId),
    hasNotificationForTask: (taskId) => get().notifications.some((n) => n.taskId === taskId),
    markTaskActive(taskId) {
      set({ activeTaskIds: new Set(get().activeTaskIds).add(taskId) });
    },
    markTaskInactive(taskId) {
      const activeTaskIds = new Set(get().activeTaskIds);
      activeTaskIds.delete(taskId);
      set({ activeTaskIds });
    },
    markAsRead(id) {
      commit(get().notifications.map((n) => (n.id === id ? { ...n, read: true } : n)));
    },
    markAllAsRead() {
      commit(get().notifications.map((n) => (n.read ? n : { ...n, read: true })));
    },
    clearAll() {
      commit([], { activeTaskIds: new Set() });
    },
    loadFromStorage() {
      let stored: NotificationEntry[] = [];
      try {
        const text = localStorage.getItem(STORAGE_KEY);
        const parsed: unknown = text ? JSON.parse(text) : [];
        if (Array.isArray(parsed)) stored = parsed as NotificationEntry[];
      } catch {
        stored = [];
      }
      const cutoff = Date.now() - RETENTION_MS;
      set({
        notifications: storedForm(stored.filter((n) => typeof n?.timestamp === "number" && n.timestamp > cutoff)),
        activeTaskIds: new Set(),
      });
    },
    saveToStorage() {
      try {
        localStorage.setItem(STORAGE_KEY, JSON.stringify(storedForm(get().notifications)));
      } catch {
        // A full or unavailable storage keeps the entries for this page's life only.
      }
    },
  };
});
