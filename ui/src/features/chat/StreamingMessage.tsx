// The answer being streamed: its parts as they arrive, the last text revealed like a typewriter (8 characters every
// 16 ms), and the approval controls of calls that wait for the user.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { useChatStore } from "./chatStore";
import { MarkdownContent } from "./MarkdownContent";
import { ReasoningBlock } from "./MessageView";
import { bodyBlocks, splitThink } from "./messageBody";
import { ToolActivityCard } from "./ToolActivityCard";
import type { ApprovalDecision, MessagePart } from "./types";

export const TYPEWRITER_CHARS = 8;
export const TYPEWRITER_TICK_MS = 16;
const EMPTY: MessagePart[] = [];
const STREAM_MARKER = / ?\[\d{1,2}\](?!\()/g;

/** How much of `target` shows: grows by 8 characters per 16 ms tick; starts again when the text gets shorter. */
export function useTypewriter(target: string): number {
  const [shown, setShown] = useState(target.length);
  const shownRef = useRef(shown);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      shownRef.current = 0;
      setShown(0);
    }
    if (target.length < shownRef.current) {
      shownRef.current = 0;
      setShown(0);
    }
    if (shownRef.current >= target.length) return;
    const timer = setInterval(() => {
      shownRef.current = Math.min(target.length, shownRef.current + TYPEWRITER_CHARS);
      setShown(shownRef.current);
      if (shownRef.current >= target.length) clearInterval(timer);
    }, TYPEWRITER_TICK_MS);
    return () => clearInterval(timer);
  }, [target]);
  return Math.min(shown, target.length);
}

function TypedText({ text, onCaughtUp }: { text: string; onCaughtUp: (done: boolean) => void }) {
  const shown = useTypewriter(text);
  const done = shown >= text.length;
  useEffect(() => onCaughtUp(done), [done, onCaughtUp]);
  return <MarkdownContent text={text.slice(0, shown)} streaming />;
}

export const StreamingMessage = memo(function StreamingMessage({ threadId }: { threadId: number }) {
  const parts = useChatStore((s) => s.threadStates[threadId]?.streamingParts ?? EMPTY);
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const [typedUp, setCaughtUp] = useState(false);
  const onCaughtUp = useCallback((done: boolean) => setCaughtUp(done), []);
  const hasText = parts.some((p) => p.type === "text");
  const caughtUp = !hasText || typedUp;
  useEffect(() => {
    if (!generating && caughtUp && parts.length) useChatStore.getState().setStreamingPartsForThread(threadId, []);
  }, [generating, caughtUp, parts.length, threadId]);
  const onDecide = useCallback(
    (callId: string, decision: ApprovalDecision) => {
      const index = (useChatStore.getState().threadStates[threadId]?.streamingParts ?? []).findIndex((p) => p.type === "tool-call" && p.id === callId);
      useChatStore.getState().updateStreamingPartForThread(threadId, index, (p) => (p.type === "tool-call" ? { ...p, approvalDecision: decision } : p));
    },
    [threadId],
  );
  if (!parts.length) return null;
  const blocks = bodyBlocks(parts);
  const hasReasoning = blocks.some((b) => b.kind === "reasoning");
  const lastText = [...blocks].reverse().find((b) => b.kind === "text")?.index;
  return (
    <div className="flex flex-col gap-1" data-message-role="assistant" data-streaming>
      {blocks.map((b) => {
        if (b.kind === "reasoning") return <ReasoningBlock key={b.index} text={b.text} thinking open />;
        if (b.kind === "tools") return <ToolActivityCard key={b.index} calls={b.calls} onDecide={onDecide} />;
        const think = splitThink(b.text);
        const text = think.visible.replace(STREAM_MARKER, "");
        if (!text && b.index !== lastText && !think.reasoning) return null;
        return (
          <div key={b.index}>
            {think.reasoning && !hasReasoning && <ReasoningBlock text={think.reasoning} thinking={think.thinking} open />}
            {b.index === lastText ? <TypedText text={text} onCaughtUp={onCaughtUp} /> : <MarkdownContent text={text} />}
          </div>
        );
      })}
      {(generating || !caughtUp) && <span className="inline-block h-4 w-2 animate-pulse bg-foreground/60" aria-hidden data-caret />}
    </div>
  );
});
