// Where the mini chat sits on every view but "chat", and its expanded state stored under "lumora_mini_chat_ui".
// Its header, messages and input are the chat's own.
import { lazy, Suspense, useEffect, useRef } from "react";
import { create } from "zustand";
import { platform } from "@/lib/bridge";
import { readStorage, writeStorage } from "@/lib/storage";
import { texts } from "@/texts";
import { useChatStore } from "@/features/chat/chatStore";
import { useToastClearance } from "@/features/notifications/toastClearance";

const MiniChatPanel = lazy(() => import("@/features/voice/MiniChatPanel").then((m) => ({ default: m.MiniChatPanel })));

export const MINI_CHAT_KEY = "lumora_mini_chat_ui";

export function readMiniChatExpanded(text: string | null): boolean {
  try {
    return text ? (JSON.parse(text) as { isExpanded?: unknown }).isExpanded === true : false;
  } catch {
    return false;
  }
}

interface MiniChatUi {
  isExpanded: boolean;
  setExpanded(expanded: boolean): void;
  toggle(): void;
  loadFromStorage(): void;
}

export const useMiniChatUi = create<MiniChatUi>()((set, get) => ({
  isExpanded: readMiniChatExpanded(readStorage(MINI_CHAT_KEY)),
  setExpanded(isExpanded) {
    writeStorage(MINI_CHAT_KEY, JSON.stringify({ isExpanded }));
    set({ isExpanded });
  },
  toggle() {
    get().setExpanded(!get().isExpanded);
  },
  loadFromStorage() {
    set({ isExpanded: readMiniChatExpanded(readStorage(MINI_CHAT_KEY)) });
  },
}));

/** The folded tab at the window's bottom right: toasts are lifted above it, never drawn over it. */
function MiniChatTab({ title, onOpen }: { title: string | undefined; onOpen: () => void }) {
  const tab = useRef<HTMLButtonElement>(null);
  useToastClearance(tab);
  const mac = platform() === "macos";
  return (
    <button
      ref={tab}
      aria-label={texts.miniChat.open}
      onClick={onOpen}
      className="fixed bottom-0 right-4 z-40 flex w-72 min-w-[17.5rem] max-w-[20rem] items-center justify-between gap-2 rounded-t-lg border border-b-0 bg-card px-3 py-2 text-sm shadow-lg"
    >
      <span className="truncate">{title || texts.miniChat.defaultTitle}</span>
      <kbd className="whitespace-nowrap text-xs text-muted-foreground">{mac ? texts.miniChat.hintMac : texts.miniChat.hint}</kbd>
    </button>
  );
}

export function MiniChatDock() {
  const { isExpanded, setExpanded } = useMiniChatUi();
  const title = useChatStore((s) => s.threads.find((t) => t.id === s.currentThread)?.title);
  useEffect(() => useMiniChatUi.getState().loadFromStorage(), []);
  if (!isExpanded) return <MiniChatTab title={title} onOpen={() => setExpanded(true)} />;
  return (
    <section
      aria-label={texts.miniChat.defaultTitle}
      data-testid="mini-chat-panel"
      className="fixed bottom-0 right-4 z-40 flex h-[35rem] w-[27.5rem] flex-col rounded-t-xl border bg-background/80 shadow-2xl backdrop-blur lumora-pop"
    >
      <Suspense fallback={null}>
        <MiniChatPanel onCollapse={() => setExpanded(false)} />
      </Suspense>
    </section>
  );
}
