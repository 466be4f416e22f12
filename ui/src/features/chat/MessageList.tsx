// MessageList: a thread's messages in order, then the answer being streamed. Rows off screen are skipped by the
// browser's layout (content-visibility), which keeps threads of hundreds of messages responsive.
import { memo } from "react";
import { useChatStore } from "./chatStore";
import { MessageView } from "./MessageView";
import { StreamingMessage } from "./StreamingMessage";
import type { DisplayMessage } from "./types";
import { texts } from "@/texts";

const EMPTY: DisplayMessage[] = [];

export const MessageList = memo(function MessageList({ threadId }: { threadId: number }) {
  const messages = useChatStore((s) => s.threadStates[threadId]?.messages ?? EMPTY);
  const streaming = useChatStore((s) => (s.threadStates[threadId]?.streamingParts.length ?? 0) > 0);
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const shown = streaming && messages.at(-1)?.role === "assistant" ? messages.slice(0, -1) : messages;
  return (
    <div className="flex flex-col gap-6" role="log" aria-live="polite">
      {shown.map((m) => (
        <div key={m.id} className="[content-visibility:auto] [contain-intrinsic-size:auto_120px]" data-message-id={m.id}>
          <MessageView message={m} />
        </div>
      ))}
      <StreamingMessage threadId={threadId} />
      {(generating || streaming) && <div className="animate-pulse text-center text-sm font-semibold text-muted-foreground">{texts.alert.brand}</div>}
    </div>
  );
});

export function EmptyView() {
  return <div className="select-none text-center text-4xl font-bold tracking-tight text-foreground dark:text-muted-foreground">{texts.alert.brand}</div>;
}
