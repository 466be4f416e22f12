// The expanded mini chat: the chat of the chat screen (same current thread, draft, attachments and pinned items) in
// a small panel — a header to start a chat, pick one from the history, open the chat screen or close the panel; the
// thread's texts in compact form with the answer being streamed; and the compact chat input.
import { useEffect, useRef } from "react";
import { History, Maximize2, Plus, X } from "lucide-react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useAuth } from "@/features/auth/AuthProvider";
import { ChatInput } from "@/features/chat/ChatInput";
import { useChatStore } from "@/features/chat/chatStore";
import { MessageView } from "@/features/chat/MessageView";
import { useStreamedAnswer } from "@/features/chat/StreamingMessage";
import type { DisplayMessage } from "@/features/chat/types";
import { useViewStore } from "@/features/shell/viewStore";

const NO_MESSAGES: DisplayMessage[] = [];
const t = texts.voice.miniChat;

function HeaderButton({ label, onClick, children }: { label: string; onClick?: () => void; children: React.ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className="rounded p-1.5 hover:bg-primary-foreground/15">
      {children}
    </button>
  );
}

function ThreadHistory() {
  const threads = useChatStore((s) => s.threads);
  const current = useChatStore((s) => s.currentThread);
  return (
    <DropdownMenu onOpenChange={(open) => open && void useChatStore.getState().loadThreads()}>
      <DropdownMenuTrigger asChild>
        <button type="button" aria-label={t.history} title={t.history} className="rounded p-1.5 hover:bg-primary-foreground/15">
          <History className="size-4" />
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="z-50 max-h-72 w-64 overflow-y-auto">
        {threads.length === 0 ? (
          <div className="px-2 py-1.5 text-sm text-muted-foreground">{t.noThreads}</div>
        ) : (
          threads.map((thread) => (
            <DropdownMenuItem key={thread.id} onSelect={() => void useChatStore.getState().loadThread(thread.id)} className={cn(thread.id === current && "bg-accent font-medium")}>
              <span className="truncate">{thread.title}</span>
            </DropdownMenuItem>
          ))
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function MiniThread({ threadId }: { threadId: number }) {
  const messages = useChatStore((s) => s.threadStates[threadId]?.messages ?? NO_MESSAGES);
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const streamed = useStreamedAnswer(threadId);
  const scroller = useRef<HTMLDivElement>(null);
  const shown = streamed && messages.at(-1)?.role === "assistant" ? messages.slice(0, -1) : messages;
  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  });
  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto px-3 py-2 text-sm" data-mini-chat-messages>
      <div className="flex flex-col gap-3">
        {shown.map((m) => <MessageView key={m.id} message={m} compact />)}
        {streamed && <MessageView message={streamed.message} live={streamed.live} compact />}
        {(generating || streamed) && <div className="animate-pulse text-center text-xs font-semibold text-muted-foreground">{texts.alert.brand}</div>}
      </div>
    </div>
  );
}

export function MiniChatPanel({ onCollapse }: { onCollapse: () => void }) {
  const current = useChatStore((s) => s.currentThread);
  const empty = useChatStore((s) => {
    const state = s.currentThread === null ? undefined : s.threadStates[s.currentThread];
    return !state || (!state.messages.length && !state.streamingParts.length);
  });
  const { user } = useAuth();
  const given = user?.given_name?.trim().split(" ")[0];
  return (
    <>
      <header className="flex items-center gap-1 rounded-t-xl bg-primary px-2 py-1.5 text-primary-foreground">
        <HeaderButton label={t.newChat} onClick={() => useChatStore.getState().createNewChat()}>
          <Plus className="size-4" />
        </HeaderButton>
        <ThreadHistory />
        <div className="ml-auto flex items-center gap-1">
          <HeaderButton
            label={t.expand}
            onClick={() => {
              useViewStore.getState().setActiveView("chat");
              onCollapse();
            }}
          >
            <Maximize2 className="size-4" />
          </HeaderButton>
          <HeaderButton label={t.close} onClick={onCollapse}>
            <X className="size-4" />
          </HeaderButton>
        </div>
      </header>
      {current === null || empty ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-4 text-center">
          <div className="select-none text-3xl font-bold tracking-tight text-muted-foreground/60">{texts.alert.brand}</div>
          <div className="text-sm text-muted-foreground">{given ? t.greeting(given) : t.greetingNoName}</div>
        </div>
      ) : (
        <MiniThread threadId={current} />
      )}
      <div className="p-2">
        <ChatInput compact />
      </div>
    </>
  );
}
