// MessageList: a thread's messages in order, then the answer being streamed. Only the messages near the visible part
// of the list are drawn; the others are empty rows of their last measured (or estimated) height, so a long thread
// opens by drawing what is on screen and keeps no rich content alive far off screen.
import { createContext, memo, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useChatStore } from "./chatStore";
import { MessageView } from "./MessageView";
import { useStreamedAnswer, type LiveAnswer } from "./StreamingMessage";
import type { DisplayMessage } from "./types";
import { texts } from "@/texts";
import { preloadMarkdown } from "./MarkdownContent";

const EMPTY: DisplayMessage[] = [];
/** Messages drawn at once when a thread opens (it opens at its end). */
export const LIVE_AT_START = 8;
/** How far above and below the visible part messages stay drawn. */
const MARGIN_PX = 1200;

// Last drawn height of each message, so that an emptied row keeps its place.
const heights = new Map<DisplayMessage["id"], number>();

function estimatedHeight(m: DisplayMessage): number {
  const lines = m.content.split("\n").reduce((n, line) => n + Math.max(1, Math.ceil(line.length / 90)), 0);
  return (m.role === "user" ? 48 : 40) + 24 * Math.min(lines, 400);
}

type Watch = (el: Element, onChange: (near: boolean, height: number) => void) => () => void;
/** `watch` is null where rows cannot be watched (no chat area around the list, no observer): every row is drawn. */
const RowWatch = createContext<{ watch: Watch | null; scroller: HTMLElement | null; anchored: boolean } | null>(null);
const canWatch = () => typeof IntersectionObserver !== "undefined";

/** One observer for the rows of a list, relative to the scrolling chat area. */
function useRowWatch(list: React.RefObject<HTMLDivElement | null>) {
  const [value, setValue] = useState<React.ContextType<typeof RowWatch>>(null);
  useEffect(() => {
    const scroller = list.current?.closest<HTMLElement>("[data-chat-scroller]");
    if (!scroller || !canWatch()) {
      setValue({ watch: null, scroller: null, anchored: true });
      return;
    }
    const callbacks = new Map<Element, (near: boolean, height: number) => void>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) callbacks.get(e.target)?.(e.isIntersecting, e.boundingClientRect.height);
      },
      { root: scroller, rootMargin: `${MARGIN_PX}px 0px` },
    );
    const watch: Watch = (el, onChange) => {
      callbacks.set(el, onChange);
      observer.observe(el);
      return () => {
        observer.unobserve(el);
        callbacks.delete(el);
      };
    };
    // Where the engine keeps the visible content in place by itself, rows need not correct the scroll position.
    const anchored = typeof CSS !== "undefined" && CSS.supports("overflow-anchor", "auto");
    setValue({ watch, scroller, anchored });
    return () => observer.disconnect();
  }, [list]);
  return value;
}

/** A row with `live` holds the answer being streamed: always drawn, whatever its distance from view. */
const MessageRow = memo(function MessageRow({ message, startLive, live: streamed }: { message: DisplayMessage; startLive: boolean; live?: LiveAnswer }) {
  const ref = useRef<HTMLDivElement>(null);
  const rows = useContext(RowWatch);
  const [live, setLive] = useState(startLive || !canWatch());
  const liveNow = useRef(live);
  const before = useRef<number | null>(null);
  const streaming = !!streamed;
  useEffect(() => {
    const el = ref.current;
    if (!rows || !el) return;
    // The answer being streamed is not watched; the stored answer taking over its row starts drawn, as a new row would.
    if (!rows.watch || streaming) {
      liveNow.current = true;
      return setLive(true);
    }
    return rows.watch(el, (near, height) => {
      if (near === liveNow.current) return;
      if (!near && height > 0) heights.set(message.id, height);
      before.current = el.offsetHeight;
      liveNow.current = near;
      setLive(near);
    });
  }, [rows, message.id, streaming]);
  // A row above the visible part that changes height would move what the user reads; keep it in place.
  useLayoutEffect(() => {
    const el = ref.current;
    const old = before.current;
    before.current = null;
    if (!rows?.scroller || rows.anchored || !el || old === null) return;
    if (el.getBoundingClientRect().bottom <= rows.scroller.getBoundingClientRect().top) rows.scroller.scrollTop += el.offsetHeight - old;
  }, [live, rows]);
  const drawn = live || streaming;
  return (
    <div ref={ref} data-message-id={streamed ? undefined : message.id} style={drawn ? undefined : { height: heights.get(message.id) ?? estimatedHeight(message) }}>
      {drawn && <MessageView message={message} live={streamed} />}
    </div>
  );
});

/**
 * Row keys: a message's id, except for the answer that ended a stream in this list, which keeps the key of the row
 * that streamed it so that its drawn blocks are kept rather than drawn again.
 */
function useRowKeys(threadId: number, messages: DisplayMessage[], streaming: boolean) {
  const state = useRef({
    streamed: new Map<DisplayMessage["id"], string>(),
    count: 0,
    thread: threadId,
    wasStreaming: false,
    lastWhileStreaming: undefined as DisplayMessage["id"] | undefined,
  });
  const s = state.current;
  if (s.thread !== threadId) {
    s.thread = threadId;
    s.wasStreaming = false;
  }
  const last = messages.at(-1);
  // The turn's end clears the streamed parts and adds the stored answer in one update.
  if (s.wasStreaming && !streaming && last?.role === "assistant" && last.id !== s.lastWhileStreaming && !s.streamed.has(last.id)) {
    s.streamed.set(last.id, `stream-${s.count}`);
    s.count++;
  }
  useLayoutEffect(() => {
    s.wasStreaming = streaming;
    if (streaming) s.lastWhileStreaming = last?.id;
  });
  return { liveKey: `stream-${s.count}`, keyOf: (m: DisplayMessage) => s.streamed.get(m.id) ?? m.id };
}

export const MessageList = memo(function MessageList({ threadId }: { threadId: number }) {
  const messages = useChatStore((s) => s.threadStates[threadId]?.messages ?? EMPTY);
  const streamed = useStreamedAnswer(threadId);
  const streaming = streamed !== null;
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const list = useRef<HTMLDivElement>(null);
  const rows = useRowWatch(list);
  const { liveKey, keyOf } = useRowKeys(threadId, messages, streaming);
  useEffect(() => void preloadMarkdown(), []);
  // Heights of the messages of threads left behind are not needed again (a thread is read afresh when opened).
  useEffect(() => {
    const ids = new Set(useChatStore.getState().threadStates[threadId]?.messages.map((m) => m.id));
    for (const id of heights.keys()) if (!ids.has(id)) heights.delete(id);
  }, [threadId]);
  const shown = streaming && messages.at(-1)?.role === "assistant" ? messages.slice(0, -1) : messages;
  return (
    <div ref={list} className="flex flex-col gap-6" role="log" aria-live="polite">
      <RowWatch value={rows}>
        {[
          ...shown.map((m, i) => <MessageRow key={keyOf(m)} message={m} startLive={i >= shown.length - LIVE_AT_START} />),
          streamed && <MessageRow key={liveKey} message={streamed.message} live={streamed.live} startLive />,
        ]}
      </RowWatch>
      {(generating || streaming) && <div className="animate-pulse text-center text-sm font-semibold text-muted-foreground">{texts.alert.brand}</div>}
    </div>
  );
});

export function EmptyView() {
  return <div className="select-none text-center text-4xl font-bold tracking-tight text-foreground dark:text-muted-foreground">{texts.alert.brand}</div>;
}
