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
  setChatErrorForThread(thread: number, error: ChatError | null): void;
  setCurrentThread(thread: number | null): void;
  setDraftMessage(text: string): void;
  loadThreads(): Promise<void>;
  loadThread(thread: number): Promise<void>;
  deleteThread(thread: number): Promise<void>;
  renameThread(thread: number, title: string): Promise<void>;
  createNewChat(): void;
}

/**
 * The thread states worth keeping when `opened` is shown: a thread that is not on screen and has nothing going on
 * is read again from the back end when it is opened, so its messages would only take memory.
 */
function keptThreadStates(states: Record<number, ThreadState>, opened: number): Record<number, ThreadState> {
  const kept: Record<number, ThreadState> = {};
  for (const [key, state] of Object.entries(states)) {
    const id = Number(key);
    if (id === opened || state.streamingActive || state.streamingParts.length || state.chatError) kept[id] = state;
  }
  return kept;
}

export const useChatStore = create<ChatStoreState>()((set, get) => {
  // Every change copies the thread's record only, so screens that show other threads keep their references.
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
    setStreamingActiveForThread: (thread, active) => patch(thread, () => ({ streamingActive: active })),
    setChatErrorForThread: (thread, error) => patch(thread, () => ({ chatError: error })),
    setCurrentThread: (thread) => set({ currentThread: thread }),
    setDraftMessage: (text) => set({ draftMessage: text }),
    loadThreads: async () => {
      try {
        const threads = await invoke<ChatThread[]>("get_chat_threads");
        set({ threads: Array.isArray(threads) ? threads : [] });
      } catch (error) {
        logger.error(MODULE, "Failed to load threads", { error: String(error) });
      }
    },
    loadThread: async (thread) => {
      if (get().threadStates[thread]?.streamingActive) {
        set({ currentThread: thread });
        return;
      }
      try {
        const rows = await invoke<StoredRow[]>("get_thread_messages", { threadId: thread });
        const messages = (Array.isArray(rows) ? rows : []).map(messageFromRow);
        set((s) => ({
          currentThread: thread,
          threadStates: { ...keptThreadStates(s.threadStates, thread), [thread]: { ...(s.threadStates[thread] ?? freshThreadState()), messages } },
        }));
      } catch (error) {
        logger.error(MODULE, "Failed to load thread", { threadId: thread, error: String(error) });
      }
    },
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

/** The state of the thread on screen; undefined for a new conversation. */
export const useCurrentThreadState = () => useChatStore((s) => (s.currentThread === null ? undefined : s.threadStates[s.currentThread]));

/** Whether `thread` has a turn running. */
export function isThreadStreaming(state: Pick<ChatStoreState, "threadStates">, thread: number | null): boolean {
  return thread !== null && !!state.threadStates[thread]?.streamingActive;
}
