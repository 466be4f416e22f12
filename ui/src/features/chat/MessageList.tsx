// MessageList: a thread's messages in order, then the answer being streamed. The page holds only a window of the
// thread's newest messages (older ones are read back when the list is scrolled up to them, and let go again once it
// is back at its end); of those, only the messages near the visible part of the list are drawn, the others being
// empty rows of their last measured (or estimated) height, so a long thread opens by drawing what is on screen and
// keeps no rich content alive far off screen.
import { createContext, memo, useContext, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { EARLIER_PAGE, HELD_MESSAGES, useChatStore } from "./chatStore";
import { MessageView } from "./MessageView";
import { useStreamedAnswer, type LiveAnswer } from "./StreamingMessage";
import type { DisplayMessage } from "./types";
import { texts } from "@/texts";
import { preloadMarkdown, releaseRenderings } from "./MarkdownContent";
import { isFollowing, placeScroll, userScrolling, whenStill } from "./scrollKeeper";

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
/** Whether the engine keeps the visible content in place by itself as content around it changes size. */
const anchors = () => typeof CSS !== "undefined" && CSS.supports("overflow-anchor", "auto");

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
    setValue({ watch, scroller, anchored: anchors() });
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
  // A row above the visible part that changes height would move what the user reads; keep it in place. Not while
  // the list follows its end (it is put at the end), nor while the user scrolls: setting the position would end the
  // engine's smooth scroll, and the scroll's own target is where the user goes.
  useLayoutEffect(() => {
    const el = ref.current;
    const old = before.current;
    before.current = null;
    const scroller = rows?.scroller;
    if (!scroller || rows.anchored || !el || old === null) return;
    const change = el.offsetHeight - old;
    if (isFollowing(scroller) || userScrolling(scroller)) return;
    if (change !== 0 && el.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().top) placeScroll(scroller, scroller.scrollTop + change);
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

/**
 * Reads older messages back while the top of the list is near the view (at most `MARGIN_PX` above it); checked
 * again after every change of the window, so a window shorter than the view goes on reading until it fills it.
 */
function useEarlierOnReach(threadId: number, sentinel: React.RefObject<HTMLDivElement | null>, earlier: number, first: DisplayMessage | undefined) {
  useEffect(() => {
    const el = sentinel.current;
    const scroller = el?.closest<HTMLElement>("[data-chat-scroller]");
    if (!el || !scroller || !canWatch() || earlier <= 0) return;
    // Where the engine does not anchor the view, not while the user scrolls: moving the view by the height of the
    // messages put in front would end the engine's smooth scroll; once the scroll is over, if the top is still near,
    // they are read, and put in front once a scroll the user began while they were read is over too (a key pressed
    // then would otherwise be lost). An engine that anchors moves the view itself without ending the scroll, so they
    // are read and put in at once (else a reader paging on would bring them in only at the very top).
    let live = true;
    const near = () => el.getBoundingClientRect().bottom >= scroller.getBoundingClientRect().top - MARGIN_PX;
    const still = () => new Promise<void>((resolve) => whenStill(scroller, resolve));
    const load = () => {
      if (!live || !near()) return;
      if (anchors()) return void useChatStore.getState().loadEarlierMessages(threadId);
      if (userScrolling(scroller)) return whenStill(scroller, load);
      void useChatStore.getState().loadEarlierMessages(threadId, still);
    };
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && load(), {
      root: scroller,
      rootMargin: `${MARGIN_PX}px 0px 0px`,
    });
    observer.observe(el);
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [threadId, sentinel, earlier, first]);
}

/**
 * Messages put in front of the window would push what the user reads down by their height: the scroll position is
 * moved by as much, measured on the row that was first (an engine that anchors the view itself has moved it already,
 * and the measure then finds nothing to move). The place before the change is taken while the list renders, the
 * last moment the old rows are laid out.
 */
function useKeepPlaceOnPrepend(list: React.RefObject<HTMLDivElement | null>, first: DisplayMessage | undefined, following: boolean) {
  const seen = useRef<DisplayMessage | undefined>(first);
  const before = useRef<{ id: DisplayMessage["id"]; top: number; scrollTop: number } | null>(null);
  const scroller = list.current?.closest<HTMLElement>("[data-chat-scroller]");
  if (seen.current !== first && seen.current && scroller && !following) {
    const row = list.current?.querySelector<HTMLElement>(`[data-message-id="${seen.current.id}"]`);
    before.current = row ? { id: seen.current.id, top: row.offsetTop, scrollTop: scroller.scrollTop } : null;
  }
  useLayoutEffect(() => {
    seen.current = first;
    const b = before.current;
    before.current = null;
    const el = list.current?.closest<HTMLElement>("[data-chat-scroller]");
    if (!b || !el) return;
    const row = list.current?.querySelector<HTMLElement>(`[data-message-id="${b.id}"]`);
    if (!row) return;
    placeScroll(el, b.scrollTop + (row.offsetTop - b.top));
    // An engine that anchors the view does not anchor it at position 0 (the top of the list, where a page may be read
    // back once the user's scroll is over), and after the move above it leaves uncorrected the layout in which the
    // rows read back near the view first take their drawn height. Until the user scrolls again, the row that was
    // first is kept where it is (measured after the engine's own adjustment, so only what it left undone is moved);
    // where the engine does not anchor, the rows keep it.
    if (!anchors()) return;
    const wanted = row.getBoundingClientRect().top - el.getBoundingClientRect().top;
    const keep = new ResizeObserver(() => {
      if (!row.isConnected || userScrolling(el) || isFollowing(el)) return keep.disconnect();
      const drift = row.getBoundingClientRect().top - el.getBoundingClientRect().top - wanted;
      if (Math.abs(drift) >= 1) placeScroll(el, el.scrollTop + drift);
    });
    keep.observe(list.current!);
    return () => keep.disconnect();
  }, [first, list]);
}

/**
 * How many rows from the top of `list` lie well above its top reading margin, so that letting go of them does not
 * bring the top of the list near the view (which would read them back at once). Where nothing is laid out, nothing
 * is in view and every row counts.
 */
function farAbove(list: HTMLElement): number {
  const scroller = list.closest<HTMLElement>("[data-chat-scroller]");
  if (!scroller || !scroller.clientHeight) return list.children.length;
  const limit = scroller.getBoundingClientRect().top - 2 * MARGIN_PX;
  let far = 0;
  for (const row of list.querySelectorAll<HTMLElement>(":scope > [data-message-id]")) {
    if (row.getBoundingClientRect().bottom >= limit) break;
    far++;
  }
  return far;
}

const ended = new WeakMap<LiveAnswer, LiveAnswer>();
/** `live` once its turn has ended: no longer generating, its typewriter stopped where it is. */
function endedLive(live: LiveAnswer): LiveAnswer {
  let e = ended.get(live);
  if (!e) ended.set(live, (e = { ...live, generating: false, paused: true }));
  return e;
}

/**
 * The held messages and the streamed answer to draw. The stored answer that takes over from its stream is drawn in
 * a render React may interrupt and spread over several tasks, so that the turn's end is no long frame; until that
 * render is ready the streamed answer stays as it was, its caret and typewriter stopped.
 */
function useTurnEndDeferred(threadId: number) {
  const messages = useChatStore((s) => s.threadStates[threadId]?.messages ?? EMPTY);
  const answer = useStreamedAnswer(threadId);
  const latest = useMemo(() => ({ threadId, messages, streamed: answer }), [threadId, messages, answer?.message, answer?.live]); // eslint-disable-line react-hooks/exhaustive-deps
  // While an answer streams the deferred value stays null, so that stream updates cost no second render.
  const lastStreamed = useRef(latest);
  if (latest.streamed) lastStreamed.current = latest;
  const settled = useDeferredValue(latest.streamed ? null : latest);
  const before = lastStreamed.current;
  if (settled === null && !latest.streamed && before.streamed && before.threadId === threadId) {
    return { messages: before.messages, streamed: { message: before.streamed.message, live: endedLive(before.streamed.live) } };
  }
  return latest;
}

/**
 * `following`: the list is kept at its end. Back at its end, a window grown by reading older messages (or by new
 * turns) lets go of all but the newest messages, and of the renderings kept for drawing messages again.
 */
export const MessageList = memo(function MessageList({ threadId, following = true }: { threadId: number; following?: boolean }) {
  const { messages, streamed } = useTurnEndDeferred(threadId);
  const earlier = useChatStore((s) => s.threadStates[threadId]?.earlier ?? 0);
  const streaming = streamed !== null;
  const generating = useChatStore((s) => !!s.threadStates[threadId]?.streamingActive);
  const list = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const rows = useRowWatch(list);
  const { liveKey, keyOf } = useRowKeys(threadId, messages, streaming);
  useEffect(() => void preloadMarkdown(), []);
  // What was kept for the thread left behind is not needed again (a thread is read afresh when opened): the heights
  // of its rows and the renderings of its texts.
  useEffect(() => {
    const ids = new Set(useChatStore.getState().threadStates[threadId]?.messages.map((m) => m.id));
    for (const id of heights.keys()) if (!ids.has(id)) heights.delete(id);
    return releaseRenderings;
  }, [threadId]);
  useEarlierOnReach(threadId, sentinel, earlier, messages[0]);
  useKeepPlaceOnPrepend(list, messages[0], following);
  const grown = following && !streaming && messages.length > HELD_MESSAGES + EARLIER_PAGE;
  useEffect(() => {
    if (!grown || !list.current) return;
    const held = useChatStore.getState().threadStates[threadId]?.messages ?? EMPTY;
    const keep = Math.max(HELD_MESSAGES, held.length - farAbove(list.current));
    if (keep >= held.length) return;
    const ids = new Set(held.slice(-keep).map((m) => m.id));
    for (const id of heights.keys()) if (!ids.has(id)) heights.delete(id);
    useChatStore.getState().trimThreadMessages(threadId, keep);
    releaseRenderings();
  }, [grown, threadId, messages.length]);
  const shown = streaming && messages.at(-1)?.role === "assistant" ? messages.slice(0, -1) : messages;
  return (
    <div ref={list} className="flex flex-col gap-6" role="log" aria-live="polite">
      {earlier > 0 && <div ref={sentinel} className="h-px" aria-hidden data-earlier-messages={earlier} />}
      <RowWatch value={rows}>
        {[
          ...shown.map((m, i) => <MessageRow key={keyOf(m)} message={m} startLive={i >= shown.length - LIVE_AT_START} />),
          streamed && <MessageRow key={liveKey} message={streamed.message} live={streamed.live} startLive />,
        ]}
      </RowWatch>
      {(generating || streaming) && <div className="animate-pulse text-center text-sm font-semibold text-muted-foreground">{texts.alert.brand}</div>}
      {generating && <RetryWait threadId={threadId} />}
    </div>
  );
});

/** The wait the model service asked for, counted down each second until the run tries again. */
function RetryWait({ threadId }: { threadId: number }) {
  const retryAt = useChatStore((s) => s.threadStates[threadId]?.retryAt ?? null);
  // The clock of the last tick and the wait it was read for: a new wait reads the clock as it is drawn, since the
  // one read when the row appeared would show it longer than the service asked.
  const [tick, setTick] = useState<{ retryAt: number | null; at: number }>({ retryAt: null, at: 0 });
  const now = tick.retryAt === retryAt ? tick.at : Date.now();
  const [said, setSaid] = useState("");
  useEffect(() => {
    if (retryAt === null) return;
    // Read out once; the count itself changes every second and is not.
    setSaid(texts.chat.message.retryIn(Math.max(0, Math.ceil((retryAt - Date.now()) / 1000))));
    const timer = setInterval(() => {
      const at = Date.now();
      setTick({ retryAt, at });
      if (at >= retryAt) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [retryAt]);
  if (retryAt === null) return null;
  const left = Math.max(0, Math.ceil((retryAt - now) / 1000));
  return (
    <div className="text-center text-sm text-muted-foreground" data-retry-wait={left}>
      <p aria-hidden>{texts.chat.message.retryIn(left)}</p>
      <span className="sr-only">{said}</span>
    </div>
  );
}

export function EmptyView() {
  return <div className="select-none text-center text-4xl font-bold tracking-tight text-foreground dark:text-muted-foreground">{texts.alert.brand}</div>;
}
