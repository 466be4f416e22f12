// ChatStore: every conversation the page knows, which one is on screen, the text being typed, and one state record
// per thread, so that several threads can generate at once without touching each other's record.
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { messageFromRow, type StoredRow } from "./threadParts";
import { freshThreadState, type ChatError, type ChatThread, type DisplayMessage, type MessagePart, type ThreadState } from "./types";

const MODULE = "chat-store";

export interface ChatStoreState {
  threadStates: Record<number, ThreadState>;
  threads: ChatThread[];
  currentThread: number | null;
  draftMessage: string;
  /** An error of a send that has no thread to hold it (the thread could not be created). */
  pendingError: ChatError | null;
  setPendingError(error: ChatError | null): void;
  ensureThreadState(thread: number): void;
  clearThreadState(thread: number): void;
  addMessageForThread(thread: number, message: DisplayMessage): void;
  setStreamingPartsForThread(thread: number, parts: MessagePart[]): void;
  pushStreamingPartForThread(thread: number, part: MessagePart): void;
  updateStreamingPartForThread(thread: number, index: number, change: (part: MessagePart) => MessagePart): void;
  setStreamingActiveForThread(thread: number, active: boolean): void;
  /** The run waits for the model service until `at` (ms since the epoch), or no longer (null). */
  setRetryAtForThread(thread: number, at: number | null): void;
  setChatErrorForThread(thread: number, error: ChatError | null): void;
  setCurrentThread(thread: number | null): void;
  setDraftMessage(text: string): void;
  loadThreads(): Promise<void>;
  loadThread(thread: number): Promise<void>;
  /**
   * Reads back the stored messages just before the held window of `thread` (a page of them); once read, they are put
   * in front of the window when `ready` (if given) resolves.
   */
  loadEarlierMessages(thread: number, ready?: () => Promise<void>): Promise<void>;
  /** Lets go of all but the newest `keep` held messages of `thread`. */
  trimThreadMessages(thread: number, keep?: number): void;
  deleteThread(thread: number): Promise<void>;
  renameThread(thread: number, title: string): Promise<void>;
  createNewChat(): void;
}

/** Messages of a thread the page holds when it is opened or brought back to its end: its newest ones. */
export const HELD_MESSAGES = 40;
/** Older messages read back at a time when the list reaches the top of what is held. */
export const EARLIER_PAGE = 20;

/** `state` holding only its newest `keep` messages; the same record when it holds no more. */
function trimmed(state: ThreadState, keep: number): ThreadState {
  const drop = state.messages.length - keep;
  return drop > 0 ? { ...state, messages: state.messages.slice(drop), earlier: state.earlier + drop } : state;
}

/**
 * The thread states worth keeping when `opened` is shown: a thread that is not on screen and has nothing going on
 * is read again from the back end when it is opened, so its messages would only take memory; a busy one left
 * behind keeps only its newest messages.
 */
function keptThreadStates(states: Record<number, ThreadState>, opened: number): Record<number, ThreadState> {
  const kept: Record<number, ThreadState> = {};
  for (const [key, state] of Object.entries(states)) {
    const id = Number(key);
    if (id === opened) kept[id] = state;
    else if (state.streamingActive || state.streamingParts.length || state.chatError) kept[id] = trimmed(state, HELD_MESSAGES);
  }
  return kept;
}

/**
 * Where the held window starts among the stored `rows`: the row of its first message, found by id (a message
 * loaded from the back end) or else by role and text nearest to the count held before it (a message sent while
 * the page runs has a local id); the count itself when neither is found.
 */
function windowStart(rows: StoredRow[], first: DisplayMessage | undefined, earlier: number): number {
  if (!first) return Math.min(earlier, rows.length);
  const byId = rows.findIndex((r) => r.id === first.id);
  if (byId >= 0) return byId;
  let best = -1;
  rows.forEach((r, i) => {
    if (r.role === first.role && r.content === first.content && (best < 0 || Math.abs(i - earlier) < Math.abs(best - earlier))) best = i;
  });
  return best >= 0 ? best : Math.min(earlier, rows.length);
}

/** A window of a thread as the back end answers a read with a limit. */
interface StoredWindow {
  messages: StoredRow[];
  earlier: number;
}
const rowsOf = (window: StoredWindow | null | undefined): StoredRow[] => (Array.isArray(window?.messages) ? window.messages : []);
const earlierOf = (window: StoredWindow | null | undefined): number =>
  typeof window?.earlier === "number" && window.earlier > 0 ? window.earlier : 0;

// Threads whose earlier messages are being read, so that a list reaching its top twice reads them once.
const readingEarlier = new Set<number>();

export const useChatStore = create<ChatStoreState>()((set, get) => {
  // Every change copies the thread's record only, so screens that show other threads keep their references.
  let threadsRead: Promise<void> | null = null;
  let threadsReadAgain: Promise<void> | null = null;
  const readThreads = (): Promise<void> => {
    const read: Promise<void> = invoke<ChatThread[]>("get_chat_threads")
      .then((threads) => set({ threads: Array.isArray(threads) ? threads : [] }))
      .catch((error) => logger.error(MODULE, "Failed to load threads", { error: String(error) }))
      .finally(() => {
        if (threadsRead === read) threadsRead = null;
      });
    threadsRead = read;
    return read;
  };
  const patch = (thread: number, change: (state: ThreadState) => Partial<ThreadState>) =>
    set((s) => {
      const current = s.threadStates[thread] ?? freshThreadState();
      return { threadStates: { ...s.threadStates, [thread]: { ...current, ...change(current) } } };
    });

  return {
    threadStates: {},
    threads: [],
    currentThread: null,
    draftMessage: "",
    pendingError: null,
    setPendingError: (pendingError) => set({ pendingError }),
    ensureThreadState: (thread) => {
      if (!get().threadStates[thread]) patch(thread, () => ({}));
    },
    clearThreadState: (thread) =>
      set((s) => {
        const { [thread]: _dropped, ...rest } = s.threadStates;
        return { threadStates: rest };
      }),
    addMessageForThread: (thread, message) => patch(thread, (st) => ({ messages: [...st.messages, message] })),
    setStreamingPartsForThread: (thread, parts) => patch(thread, () => ({ streamingParts: parts })),
    pushStreamingPartForThread: (thread, part) => patch(thread, (st) => ({ streamingParts: [...st.streamingParts, part] })),
    updateStreamingPartForThread: (thread, index, change) => {
      const state = get().threadStates[thread];
      if (!state || index < 0 || index >= state.streamingParts.length) return;
      patch(thread, (st) => ({ streamingParts: st.streamingParts.map((p, i) => (i === index ? change(p) : p)) }));
    },
    // A turn that ends waits for nothing any more.
    setStreamingActiveForThread: (thread, active) => patch(thread, () => (active ? { streamingActive: true } : { streamingActive: false, retryAt: null })),
    setRetryAtForThread: (thread, at) => {
      if ((get().threadStates[thread]?.retryAt ?? null) === at) return;
      patch(thread, () => ({ retryAt: at }));
    },
    setChatErrorForThread: (thread, error) => patch(thread, () => ({ chatError: error })),
    setCurrentThread: (thread) => set({ currentThread: thread }),
    setDraftMessage: (text) => set({ draftMessage: text }),
    // Asked again while a read is under way (a burst of turns ending), the list is read once more after it, not
    // once per ask: every caller sees a list read after its ask.
    loadThreads: () => {
      if (threadsRead) {
        threadsReadAgain ??= threadsRead.then(() => {
          threadsReadAgain = null;
          return readThreads();
        });
        return threadsReadAgain;
      }
      return readThreads();
    },
    loadThread: async (thread) => {
      if (get().threadStates[thread]?.streamingActive) {
        set({ currentThread: thread });
        return;
      }
      try {
        // Only the window the page holds crosses the bridge: a long thread is megabytes of text.
        const window = await invoke<StoredWindow>("get_thread_messages", { threadId: thread, limit: HELD_MESSAGES });
        const messages = rowsOf(window).map(messageFromRow);
        const earlier = earlierOf(window);
        set((s) => ({
          currentThread: thread,
          threadStates: { ...keptThreadStates(s.threadStates, thread), [thread]: { ...(s.threadStates[thread] ?? freshThreadState()), messages, earlier } },
        }));
      } catch (error) {
        logger.error(MODULE, "Failed to load thread", { threadId: thread, error: String(error) });
      }
    },
    loadEarlierMessages: async (thread, ready) => {
      const state = get().threadStates[thread];
      if (!state || state.earlier <= 0 || readingEarlier.has(thread)) return;
      readingEarlier.add(thread);
      try {
        const first = state.messages[0];
        // The page just before the oldest message held, when that one is a stored row; a window that starts with
        // a message of this session (no stored id yet) is placed within the whole thread instead.
        if (typeof first?.storedId === "number") {
          const window = await invoke<StoredWindow>("get_thread_messages", { threadId: thread, limit: EARLIER_PAGE, beforeId: first.storedId });
          await ready?.();
          set((s) => {
            const now = s.threadStates[thread];
            // The window moved meanwhile (the thread was reloaded, trimmed or deleted): what was read no longer fits.
            if (!now || now.messages[0] !== state.messages[0] || now.earlier !== state.earlier) return {};
            const older = rowsOf(window).map(messageFromRow);
            return { threadStates: { ...s.threadStates, [thread]: { ...now, messages: [...older, ...now.messages], earlier: earlierOf(window) } } };
          });
          return;
        }
        const rows = await invoke<StoredRow[]>("get_thread_messages", { threadId: thread });
        const all = Array.isArray(rows) ? rows : [];
        await ready?.();
        set((s) => {
          const now = s.threadStates[thread];
          if (!now || now.messages[0] !== state.messages[0] || now.earlier !== state.earlier) return {};
          const end = windowStart(all, now.messages[0], now.earlier);
          const start = Math.max(0, end - EARLIER_PAGE);
          const older = all.slice(start, end).map(messageFromRow);
          return { threadStates: { ...s.threadStates, [thread]: { ...now, messages: [...older, ...now.messages], earlier: start } } };
        });
      } catch (error) {
        logger.error(MODULE, "Failed to load earlier messages", { threadId: thread, error: String(error) });
      } finally {
        readingEarlier.delete(thread);
      }
    },
    trimThreadMessages: (thread, keep = HELD_MESSAGES) =>
      set((s) => {
        const state = s.threadStates[thread];
        const next = state && trimmed(state, keep);
        return next && next !== state ? { threadStates: { ...s.threadStates, [thread]: next } } : {};
      }),
    deleteThread: async (thread) => {
      await invoke("delete_chat_thread", { threadId: thread });
      get().clearThreadState(thread);
      if (get().currentThread === thread) get().createNewChat();
      await get().loadThreads();
    },
    renameThread: async (thread, title) => {
      await invoke("rename_chat_thread", { threadId: thread, newTitle: title });
      await get().loadThreads();
    },
    createNewChat: () => set({ currentThread: null, draftMessage: "" }),
  };
});

/** Whether `thread` has a turn running. */
export function isThreadStreaming(state: Pick<ChatStoreState, "threadStates">, thread: number | null): boolean {
  return thread !== null && !!state.threadStates[thread]?.streamingActive;
}
