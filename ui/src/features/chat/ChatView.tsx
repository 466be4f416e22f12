// The chat screen: history sidebar, header, message list and input; the error toast of the thread on screen; and
// the list that follows new content while the user stays at its end.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { ArrowDown, AudioLines, PanelLeftOpen } from "lucide-react";
import { texts } from "@/texts";
import { ModelConfigPopover } from "@/features/models/ModelConfigPopover";
import { useVoiceModeStore } from "@/features/voice/voiceModeStore";
import { VoiceView } from "@/features/voice/VoiceView";
import { ChatInput } from "./ChatInput";
import { useChatStore } from "./chatStore";
import { EmptyView, MessageList } from "./MessageList";
import { ThreadSidebar } from "./ThreadSidebar";
import { useFollowEnd } from "./useFollowEnd";
import type { ChatError } from "./types";

export const LONG_ERROR_CHARS = 80;
export const errorToastDuration = (e: ChatError) => (e.description.length > LONG_ERROR_CHARS ? 15_000 : 5_000);

function ChatHeader({ sidebarOpen, onShowSidebar }: { sidebarOpen: boolean; onShowSidebar: () => void }) {
  const current = useChatStore((s) => s.currentThread);
  const title = useChatStore((s) => s.threads.find((t) => t.id === s.currentThread)?.title);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const commit = () => {
    setEditing(false);
    const next = text.trim();
    if (current !== null && next && next !== title) void useChatStore.getState().renameThread(current, next).catch(() => undefined);
  };
  return (
    <div className="flex h-12 shrink-0 items-center gap-2 px-4">
      {!sidebarOpen && <button type="button" aria-label={texts.chat.sidebar.show} onClick={onShowSidebar} className="rounded p-1.5 hover:bg-accent"><PanelLeftOpen className="size-4" /></button>}
      {current !== null && title ? (
        editing ? (
          <input autoFocus value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} className="h-8 flex-1 rounded-md border bg-background px-2 text-sm" />
        ) : (
          <button type="button" onClick={() => { setText(title); setEditing(true); }} className="truncate text-sm font-medium" data-thread-title>{title}</button>
        )
      ) : (
        <span className="text-sm font-medium">{texts.chat.header.newConversation}</span>
      )}
      <div className="ml-auto flex items-center gap-1">
        {/* The conversation mode's switch: always here, whether or not answers get a speaker button. */}
        <button type="button" aria-label={texts.voice.enterVoiceMode} title={texts.voice.enterVoiceMode} onClick={() => useVoiceModeStore.getState().setVoiceMode(true)} className="flex items-center gap-1.5 rounded px-2 py-1.5 text-xs hover:bg-accent">
          <AudioLines className="size-4" aria-hidden />
          <span>{texts.voice.enterVoiceMode}</span>
        </button>
        <ModelConfigPopover />
      </div>
    </div>
  );
}

function useErrorToasts() {
  const current = useChatStore((s) => s.currentThread);
  const error = useChatStore((s) => (s.currentThread === null ? null : s.threadStates[s.currentThread]?.chatError ?? null));
  const pending = useChatStore((s) => s.pendingError);
  useEffect(() => {
    if (!error || current === null) return;
    toast.error(error.title, { description: error.description, duration: errorToastDuration(error) });
    useChatStore.getState().setChatErrorForThread(current, null);
  }, [error, current]);
  useEffect(() => {
    if (!pending) return;
    toast.error(pending.title, { description: pending.description, duration: errorToastDuration(pending) });
    useChatStore.getState().setPendingError(null);
  }, [pending]);
}

export function ChatView() {
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const current = useChatStore((s) => s.currentThread);
  // Whether the thread is empty, not its state: that changes with every update of a streamed answer, and the whole
  // screen would be drawn again with it.
  const empty = useChatStore((s) => {
    const state = s.currentThread === null ? undefined : s.threadStates[s.currentThread];
    return !state || (!state.messages.length && !state.streamingParts.length && !state.streamingActive);
  });
  const scroller = useRef<HTMLDivElement>(null);
  useErrorToasts();
  const { following, onScroll, toEnd } = useFollowEnd(scroller, current, empty);
  const voiceMode = useVoiceModeStore((s) => s.isVoiceMode);

  return (
    <div className="flex h-full min-h-0 w-full">
      {sidebarOpen && <ThreadSidebar onHide={() => setSidebarOpen(false)} />}
      <div className="flex min-w-0 flex-1 flex-col">
        {voiceMode ? <VoiceView /> : <>
        <ChatHeader sidebarOpen={sidebarOpen} onShowSidebar={() => setSidebarOpen(true)} />
        {empty ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-6 px-4">
            <EmptyView />
            <div className="w-full max-w-3xl"><ChatInput /></div>
          </div>
        ) : (
          <>
            {/* Focusable, so that the keys scroll it whichever message was clicked: a clicked row that is let go would
                otherwise leave the keys with nothing to scroll. */}
            <div ref={scroller} onScroll={onScroll} tabIndex={0} aria-label={texts.chat.messagesArea} className="min-h-0 flex-1 overflow-y-auto px-4 outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring" data-chat-scroller>
              <div className="mx-auto w-full max-w-3xl py-4">{current !== null && <MessageList threadId={current} following={following} />}</div>
            </div>
            <div className="relative mx-auto w-full max-w-3xl px-4 pb-3">
              {!following && (
                <button type="button" aria-label={texts.chat.scrollToEnd} onClick={toEnd} className="absolute -top-12 left-1/2 -translate-x-1/2 rounded-full border bg-background p-2 shadow">
                  <ArrowDown className="size-4" />
                </button>
              )}
              <ChatInput />
            </div>
          </>
        )}
        </>}
      </div>
    </div>
  );
}
