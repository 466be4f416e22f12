// The answer being streamed, as the message it becomes: its parts as they arrive, drawn by the same component as a
// stored answer (MessageView), so that when the turn ends the stored message keeps the blocks already drawn instead
// of drawing them again. The last text is revealed like a typewriter (8 characters every 16 ms).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useChatStore } from "./chatStore";
import type { ApprovalDecision, DisplayMessage, MessagePart } from "./types";

export const TYPEWRITER_CHARS = 8;
export const TYPEWRITER_TICK_MS = 16;

/**
 * How much of `target` shows while `typing`: its first 8 characters at once, then 8 more per 16 ms tick; starts
 * again when the text gets shorter. When not typing (a stored answer, or the stream has ended) all of it shows.
 */
export function useTypewriter(target: string, typing = true, paused = false): number {
  // A text typed from its start never shows whole at first: drawn whole and then hidden, its first update would
  // parse and lay out all of it for one frame.
  const fromStart = (text: string) => Math.min(text.length, TYPEWRITER_CHARS);
  const [shown, setShown] = useState(typing ? fromStart(target) : target.length);
  const shownRef = useRef(shown);
  const first = useRef(true);
  useEffect(() => {
    if (!typing) return;
    if (first.current || target.length < shownRef.current) {
      first.current = false;
      shownRef.current = fromStart(target);
      setShown(shownRef.current);
    }
    if (shownRef.current >= target.length || paused) return;
    const timer = setInterval(() => {
      shownRef.current = Math.min(target.length, shownRef.current + TYPEWRITER_CHARS);
      setShown(shownRef.current);
      if (shownRef.current >= target.length) clearInterval(timer);
    }, TYPEWRITER_TICK_MS);
    return () => clearInterval(timer);
  }, [target, typing, paused]);
  return typing ? Math.min(shown, target.length) : target.length;
}

/** What a streamed answer shows beyond a stored one: the caret while it grows, and approval decisions. */
export interface LiveAnswer {
  generating: boolean;
  onDecide: (callId: string, decision: ApprovalDecision) => void;
  /** The turn has ended and its text is all shown: the streamed parts are dropped. */
  onSettled: () => void;
  /** The turn has ended and its stored answer is being drawn: the typewriter stays where it is. */
  paused?: boolean;
}

const EMPTY: MessagePart[] = [];

/** The thread's streamed answer as a message, or null when nothing streams. */
export function useStreamedAnswer(threadId: number): { message: DisplayMessage; live: LiveAnswer } | null {
  const parts = useChatStore((s) => s.threadStates[threadId]?.streamingParts ?? EMPTY);
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const onDecide = useCallback(
    (callId: string, decision: ApprovalDecision) => {
      const index = (useChatStore.getState().threadStates[threadId]?.streamingParts ?? []).findIndex((p) => p.type === "tool-call" && p.id === callId);
      useChatStore.getState().updateStreamingPartForThread(threadId, index, (p) => (p.type === "tool-call" ? { ...p, approvalDecision: decision } : p));
    },
    [threadId],
  );
  const onSettled = useCallback(() => {
    if (useChatStore.getState().threadStates[threadId]?.streamingParts.length) useChatStore.getState().setStreamingPartsForThread(threadId, []);
  }, [threadId]);
  const live = useMemo(() => ({ generating, onDecide, onSettled }), [generating, onDecide, onSettled]);
  const message = useMemo<DisplayMessage>(() => ({ id: -1, role: "assistant", content: "", timestamp: 0, parts }), [parts]);
  return parts.length ? { message, live } : null;
}
