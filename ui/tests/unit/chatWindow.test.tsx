// The window of a thread's messages the page holds: the newest ones when it opens, older ones read back when the
// list reaches its top, let go again at the end and when another thread is opened.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { EARLIER_PAGE, HELD_MESSAGES, useChatStore } from "@/features/chat/chatStore";
import { MessageList } from "@/features/chat/MessageList";
import type { StoredRow } from "@/features/chat/threadParts";
import { freshThreadState } from "@/features/chat/types";
import { installFakeBridge, threadMessages, type FakeBridge } from "./fakeBridge";
import { installFakeObserver, type FakeObserver } from "./fakeObserver";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const T = 4;
const rowsOf = (count: number, firstId = 1): StoredRow[] =>
  Array.from({ length: count }, (_, i) => ({
    id: firstId + i, role: i % 2 ? "assistant" : "user", content: `mensaje ${firstId + i}`, created_at: 1700000000 + i, metadata: null,
  }));
const held = (thread = T) => useChatStore.getState().threadStates[thread];
const contents = (thread = T) => held(thread).messages.map((m) => m.content);

let bridge: FakeBridge;
let stored: StoredRow[];
const reads = () => bridge.calls.filter((c) => c.cmd === "get_thread_messages").length;

beforeEach(() => {
  stored = rowsOf(100);
  bridge = installFakeBridge({ get_thread_messages: threadMessages(() => stored) });
  useChatStore.setState({ threadStates: {}, threads: [], currentThread: null, draftMessage: "", pendingError: null });
});

describe("the held window of a thread", () => {
  it("opens on the newest messages and reads older pages back until the first one", async () => {
    await useChatStore.getState().loadThread(T);
    expect(held().messages).toHaveLength(HELD_MESSAGES);
    expect(contents().at(-1)).toBe("mensaje 100");
    expect(held().earlier).toBe(100 - HELD_MESSAGES);
    const seen = [held().earlier];
    while (held().earlier > 0) {
      await useChatStore.getState().loadEarlierMessages(T);
      seen.push(held().earlier);
    }
    expect(seen).toEqual([60, 40, 20, 0]);
    // Every stored message once, in order.
    expect(contents()).toEqual(stored.map((r) => r.content));
    const before = reads();
    await useChatStore.getState().loadEarlierMessages(T);
    expect(reads()).toBe(before);
  });

  it("a short thread is held whole and has nothing earlier to read", async () => {
    stored = rowsOf(3);
    await useChatStore.getState().loadThread(T);
    expect(held()).toMatchObject({ earlier: 0 });
    expect(contents()).toEqual(["mensaje 1", "mensaje 2", "mensaje 3"]);
  });

  it.each([
    // The back end holds one message fewer than the page counted (a failed turn stores no question): the window's
    // first message is found by its id, so no message is shown twice or left out.
    ["found by id when the count is off", () => void stored.splice(10, 1)],
    // A message sent while the page runs has a local id: it is found by its text.
    ["found by text for a message with a local id", () => {
      const first = held().messages[0];
      useChatStore.setState((s) => ({ threadStates: { ...s.threadStates, [T]: { ...s.threadStates[T], messages: [{ ...first, id: Date.now() }, ...s.threadStates[T].messages.slice(1)] } } }));
    }],
  ])("the window's start is %s", async (_name, change) => {
    await useChatStore.getState().loadThread(T);
    change();
    await useChatStore.getState().loadEarlierMessages(T);
    const texts = contents();
    expect(new Set(texts).size).toBe(texts.length);
    expect(texts.slice(0, EARLIER_PAGE + 1)).toEqual(stored.slice(stored.length - HELD_MESSAGES - EARLIER_PAGE, stored.length - HELD_MESSAGES + 1).map((r) => r.content));
    expect(held().earlier).toBe(stored.length - HELD_MESSAGES - EARLIER_PAGE);
  });

  it("two reaches of the top read once; a read that ends after the thread was reloaded changes nothing", async () => {
    await useChatStore.getState().loadThread(T);
    const first = reads();
    await Promise.all([useChatStore.getState().loadEarlierMessages(T), useChatStore.getState().loadEarlierMessages(T)]);
    expect(reads() - first).toBe(1);
    expect(held().messages).toHaveLength(HELD_MESSAGES + EARLIER_PAGE);

    let release!: () => void;
    const answer = threadMessages(() => stored);
    bridge.handlers.get_thread_messages = (args) => new Promise((r) => (release = () => r(answer(args))));
    const late = useChatStore.getState().loadEarlierMessages(T);
    bridge.handlers.get_thread_messages = answer;
    await useChatStore.getState().loadThread(T);
    release();
    await late;
    expect(held().messages).toHaveLength(HELD_MESSAGES);
    expect(contents().at(-1)).toBe("mensaje 100");
  });

  it("a page read back is put in front only once its caller is ready (a scroll of the user's is over)", async () => {
    await useChatStore.getState().loadThread(T);
    let ready!: () => void;
    const read = useChatStore.getState().loadEarlierMessages(T, () => new Promise((r) => (ready = r)));
    await vi.waitFor(() => expect(ready).toBeTypeOf("function"));
    expect(held().messages).toHaveLength(HELD_MESSAGES);
    ready();
    await read;
    expect(held().messages).toHaveLength(HELD_MESSAGES + EARLIER_PAGE);
    expect(held().earlier).toBe(100 - HELD_MESSAGES - EARLIER_PAGE);
  });

  it("trimming keeps the newest messages and counts the rest as earlier", async () => {
    await useChatStore.getState().loadThread(T);
    await useChatStore.getState().loadEarlierMessages(T);
    const state = held();
    useChatStore.getState().trimThreadMessages(T);
    expect(held().messages).toEqual(state.messages.slice(-HELD_MESSAGES));
    expect(held().earlier).toBe(100 - HELD_MESSAGES);
    // Nothing to trim: the record is left as it is.
    const same = held();
    useChatStore.getState().trimThreadMessages(T);
    expect(held()).toBe(same);
  });

  it("opening another thread keeps only the newest messages of a busy thread left behind", async () => {
    const many = rowsOf(HELD_MESSAGES + 30).map((r) => ({ id: r.id, role: r.role as "user", content: r.content, timestamp: 0, parts: [] }));
    useChatStore.setState({ threadStates: { 1: { ...freshThreadState(), streamingActive: true, messages: many } } });
    await useChatStore.getState().loadThread(T);
    expect(held(1).messages).toEqual(many.slice(-HELD_MESSAGES));
    expect(held(1).earlier).toBe(30);
    expect(held(1).streamingActive).toBe(true);
  });
});

// The list under a scrolling area, with an observer the test drives: it reports the rows (and the top of the
// list) as near the view when told.
describe("the message list", () => {
  let root: Root | null = null;
  let observer: FakeObserver;
  const reach = (selector: string) => observer.reach(selector);

  beforeEach(() => {
    observer = installFakeObserver();
    const scroller = document.createElement("div");
    scroller.setAttribute("data-chat-scroller", "");
    document.body.appendChild(scroller);
    root = createRoot(scroller);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
    observer.uninstall();
  });

  const render = (thread: number, following: boolean) =>
    act(async () => root!.render(<TooltipProvider><MessageList threadId={thread} following={following} /></TooltipProvider>));
  const rowIds = () => [...document.querySelectorAll("[data-message-id]")].map((el) => Number(el.getAttribute("data-message-id")));

  it("reads older messages back when its top is reached, and lets them go once it is back at its end", async () => {
    await useChatStore.getState().loadThread(T);
    await render(T, false);
    expect(rowIds()).toEqual(stored.slice(-HELD_MESSAGES).map((r) => r.id));
    await reach("[data-earlier-messages]");
    await act(async () => undefined);
    expect(rowIds()).toHaveLength(HELD_MESSAGES + EARLIER_PAGE);
    expect(rowIds()[0]).toBe(100 - HELD_MESSAGES - EARLIER_PAGE + 1);
    // Still reading back (not at the end): nothing is let go.
    await reach("[data-earlier-messages]");
    await act(async () => undefined);
    expect(rowIds()).toHaveLength(HELD_MESSAGES + 2 * EARLIER_PAGE);
    await render(T, true);
    await act(async () => undefined);
    expect(rowIds()).toEqual(stored.slice(-HELD_MESSAGES).map((r) => r.id));
    expect(document.querySelector("[data-earlier-messages]")?.getAttribute("data-earlier-messages")).toBe(String(100 - HELD_MESSAGES));
  });

  it("opening another thread draws only that thread and lets go of the one left behind", async () => {
    await useChatStore.getState().loadThread(T);
    await render(T, true);
    await reach("[data-message-id]");
    expect(document.querySelector("[data-message-role]")).not.toBeNull();
    stored = rowsOf(2, 500);
    await act(() => useChatStore.getState().loadThread(9));
    await render(9, true);
    expect(rowIds()).toEqual([500, 501]);
    expect(useChatStore.getState().threadStates[T]).toBeUndefined();
    expect(document.querySelector("[data-earlier-messages]")).toBeNull();
  });
});
