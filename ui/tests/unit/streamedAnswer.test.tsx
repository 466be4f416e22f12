import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, Profiler } from "react";
import { toast } from "sonner";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { useChatStore } from "@/features/chat/chatStore";
import { registerChatEventBus, resetChatEventBus } from "@/features/chat/chatEventBus";
import { preloadMarkdown } from "@/features/chat/MarkdownContent";
import { MessageList } from "@/features/chat/MessageList";
import { useTypewriter } from "@/features/chat/StreamingMessage";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { installFakeObserver, type FakeObserver } from "./fakeObserver";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const T = 7;
const ANSWER = "## Título\n\nUn párrafo con **negrita** y $x^2$.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nFin de la respuesta.";

let bridge: FakeBridge;
let observer: FakeObserver;
let root: Root | null = null;
let host: HTMLElement;

beforeAll(() => preloadMarkdown({ math: true }));
beforeEach(async () => {
  vi.useFakeTimers();
  // Unless a test says otherwise, the whole list is in view.
  observer = installFakeObserver({ everythingNear: true });
  bridge = installFakeBridge({ "plugin:window|is_focused": () => true, get_chat_threads: () => [] });
  useChatStore.setState({ threadStates: {}, threads: [], currentThread: T, draftMessage: "", pendingError: null });
  await registerChatEventBus();
  useChatStore.getState().ensureThreadState(T);
  useChatStore.getState().addMessageForThread(T, { id: 1, role: "user", content: "Pregunta", timestamp: 0, parts: [{ type: "text", text: "Pregunta" }] });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider><MessageList threadId={T} /></TooltipProvider>));
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  resetChatEventBus();
  observer.uninstall();
  vi.useRealTimers();
});

/** Streams `text` as the back end does and lets the typewriter show all of it. */
function stream(text: string) {
  act(() => {
    useChatStore.getState().setStreamingActiveForThread(T, true);
    bridge.fire("chat-stream-chunk", { threadId: T, content: text });
    vi.advanceTimersByTime(50);
  });
  act(() => vi.advanceTimersByTime(16 * Math.ceil(text.length / 8) + 100));
}

const end = (event: string, fullContent: string) =>
  act(async () => {
    bridge.fire(event, { threadId: T, fullContent, citations: [], tool_calls: [], parts: [], finish_reason: "stop" });
  });

describe("an answer that ends its stream", () => {
  it.each([
    ["completed", "chat-stream-complete"],
    ["stopped", "chat-stream-cancelled"],
  ])("%s: the stored answer keeps the blocks the stream drew, with its footer and no caret", async (_name, event) => {
    stream(ANSWER);
    const streamed = host.querySelector("[data-streaming]")!;
    expect(streamed.querySelector("[data-caret]")).not.toBeNull();
    const heading = streamed.querySelector("h2")!;
    const table = streamed.querySelector("table")!;
    expect(heading.textContent).toBe("Título");
    expect(streamed.querySelector(".katex")).not.toBeNull();

    await end(event, ANSWER);
    expect(host.querySelector("[data-streaming]")).toBeNull();
    const stored = host.querySelectorAll("[data-message-role=assistant]");
    expect(stored).toHaveLength(1);
    expect(stored[0].querySelector("h2")).toBe(heading);
    expect(stored[0].querySelector("table")).toBe(table);
    expect(heading.isConnected).toBe(true);
    expect(stored[0].querySelector("[data-caret]")).toBeNull();
    expect(stored[0].querySelector("button[aria-label]")).not.toBeNull();
    expect(stored[0].textContent).toContain("Fin de la respuesta.");
  });

  it("a wait the model service asked for is shown and counted down each second until the model answers", () => {
    vi.setSystemTime(1_000_000);
    act(() => useChatStore.getState().setStreamingActiveForThread(T, true));
    act(() => bridge.fire("chat-model-waiting", { threadId: T, seconds: 3 }));
    const wait = () => host.querySelector("[data-retry-wait]");
    expect(wait()?.getAttribute("data-retry-wait")).toBe("3");
    expect(wait()?.textContent).toContain("El servicio del modelo recibió demasiadas solicitudes. Se vuelve a intentar en 3 s.");
    act(() => vi.advanceTimersByTime(1000));
    expect(wait()?.getAttribute("data-retry-wait")).toBe("2");
    act(() => vi.advanceTimersByTime(2000));
    expect(wait()?.textContent).toContain("Volviendo a intentar…");
    act(() => bridge.fire("chat-stream-chunk", { threadId: T, content: "Ya" }));
    expect(wait()).toBeNull();
  });

  it("a wait that comes a while after the turn started is never drawn longer than the service asked", () => {
    vi.setSystemTime(1_000_000);
    act(() => useChatStore.getState().setStreamingActiveForThread(T, true));
    // The turn has been waiting for its first answer when the service asks for 30 s.
    act(() => vi.advanceTimersByTime(1500));
    // Every value the count took, the ones a render replaced at once included: each change's old value, then the last.
    const watch = new MutationObserver(() => undefined);
    watch.observe(host, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ["data-retry-wait"] });
    act(() => bridge.fire("chat-model-waiting", { threadId: T, seconds: 30 }));
    act(() => vi.advanceTimersByTime(1000));
    const drawn = [...watch.takeRecords().map((r) => r.oldValue), host.querySelector("[data-retry-wait]")?.getAttribute("data-retry-wait")];
    watch.disconnect();
    expect(drawn.filter((v, i) => v !== drawn[i - 1])).toEqual(["30", "29"]);
  });

  it("the next turn streams in a row of its own and leaves the previous answer in place", async () => {
    stream(ANSWER);
    await end("chat-stream-complete", ANSWER);
    const first = host.querySelector("[data-message-role=assistant] h2")!;
    act(() => useChatStore.getState().addMessageForThread(T, { id: 2, role: "user", content: "Otra", timestamp: 0, parts: [{ type: "text", text: "Otra" }] }));
    stream("## Segunda\n\nOtra respuesta.");
    const answers = host.querySelectorAll("[data-message-role=assistant]");
    expect(answers).toHaveLength(2);
    expect(answers[0].querySelector("h2")).toBe(first);
    expect(answers[1].hasAttribute("data-streaming")).toBe(true);
    expect(answers[1].textContent).toContain("Otra respuesta.");
    await end("chat-stream-complete", "## Segunda\n\nOtra respuesta.");
    expect([...host.querySelectorAll("[data-message-role]")].map((m) => m.getAttribute("data-message-role"))).toEqual(["user", "assistant", "user", "assistant"]);
    expect(host.querySelector("[data-streaming]")).toBeNull();
  });
});

describe("the turn's end", () => {
  it("keeps the streamed answer on screen, its typewriter stopped, until the stored answer's render is done", async () => {
    const text = Array.from({ length: 20 }, (_, i) => `Párrafo ${i} ${"con texto ".repeat(10)}`).join("\n\n");
    act(() => {
      useChatStore.getState().setStreamingActiveForThread(T, true);
      bridge.fire("chat-stream-chunk", { threadId: T, content: text });
      vi.advanceTimersByTime(50);
    });
    act(() => vi.advanceTimersByTime(16 * 20));
    const streamed = host.querySelector("[data-streaming]")!;
    const typed = streamed.textContent;
    // Outside act, so that the urgent update commits alone and the deferred one waits for the scheduler.
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    env.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      bridge.fire("chat-stream-complete", { threadId: T, fullContent: text, citations: [], tool_calls: [], parts: [{ type: "text", text }], finish_reason: "stop" });
      for (let i = 0; i < 5; i++) await Promise.resolve();
      expect(useChatStore.getState().threadStates[T].streamingParts).toHaveLength(0);
      expect(host.querySelector("[data-streaming]")).toBe(streamed);
      expect(streamed.textContent).toBe(typed);
      // The scheduler's tasks: timers (faked) and messages (real).
      const task = () => new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (channel.port1.close(), resolve());
        channel.port2.postMessage(0);
      });
      for (let i = 0; i < 200 && host.querySelector("[data-streaming]"); i++) {
        vi.advanceTimersByTime(1);
        await task();
        if (host.querySelector("[data-streaming]")) expect(streamed.textContent).toBe(typed);
      }
      expect(host.querySelector("[data-streaming]")).toBeNull();
    } finally {
      env.IS_REACT_ACT_ENVIRONMENT = true;
    }
    const stored = host.querySelectorAll("[data-message-role=assistant]");
    expect(stored).toHaveLength(1);
    for (let i = 0; i < 200 && !stored[0].textContent!.includes("Párrafo 19"); i++) await act(async () => void vi.advanceTimersByTime(20));
    expect(stored[0].textContent).toContain("Párrafo 19");
  });
});

describe("the typewriter", () => {
  it("types 8 characters at once and 8 more per 16 ms, again from the start when the text gets shorter; a stored text shows whole", () => {
    const renders: number[] = [];
    function Probe({ text, typing }: { text: string; typing: boolean }) {
      renders.push(useTypewriter(text, typing));
      return null;
    }
    const probe = createRoot(document.createElement("div"));
    // Drawn whole for even one render, a long text would be parsed and laid out whole in that update.
    act(() => probe.render(<Probe text={"a".repeat(10)} typing />));
    expect(renders[0]).toBe(8);
    act(() => probe.render(<Probe text={"a".repeat(1000)} typing />));
    act(() => vi.advanceTimersByTime(16 * 10));
    expect(renders.at(-1)).toBe(88);
    act(() => vi.advanceTimersByTime(16 * 110));
    expect(renders.at(-1)).toBe(968);
    act(() => vi.advanceTimersByTime(16 * 10));
    expect(renders.at(-1)).toBe(1000);
    expect(Math.max(...renders)).toBe(1000);
    act(() => probe.render(<Probe text={"b".repeat(20)} typing />));
    expect(renders.at(-1)).toBe(8);
    act(() => vi.advanceTimersByTime(16));
    expect(renders.at(-1)).toBe(16);
    act(() => probe.render(<Probe text={"b".repeat(20)} typing={false} />));
    expect(renders.at(-1)).toBe(20);
    act(() => probe.unmount());
  });
});

describe("an answer whose stream ends far ahead of the typewriter", () => {
  it("draws nothing new in the update that ends the turn; the rest follows in steps until all of it shows", async () => {
    const paragraphs = Array.from({ length: 60 }, (_, i) => `Párrafo ${i} ${"con texto ".repeat(12)}`);
    const text = paragraphs.join("\n\n");
    const first = paragraphs[0] + "\n\n";
    act(() => {
      useChatStore.getState().setStreamingActiveForThread(T, true);
      bridge.fire("chat-stream-chunk", { threadId: T, content: first });
      vi.advanceTimersByTime(50);
    });
    act(() => {
      bridge.fire("chat-stream-chunk", { threadId: T, content: text.slice(first.length) });
      vi.advanceTimersByTime(50);
    });
    // About 400 characters typed out of some 8,000.
    act(() => vi.advanceTimersByTime(16 * 50));
    const drawnWhileTyping = host.querySelectorAll("[data-streaming] p").length;
    expect(drawnWhileTyping).toBeGreaterThan(0);
    expect(drawnWhileTyping).toBeLessThan(10);

    // The turn's end as one update, nothing after it run yet.
    act(() => bridge.fire("chat-stream-complete", { threadId: T, fullContent: text, citations: [], tool_calls: [], parts: [{ type: "text", text }], finish_reason: "stop" }));
    const answer = host.querySelector("[data-message-role=assistant]")!;
    expect(answer.hasAttribute("data-streaming")).toBe(false);
    // The typed paragraphs stay; the one being typed is completed; no new paragraph is parsed in this update.
    expect(answer.querySelectorAll("p").length).toBeLessThanOrEqual(drawnWhileTyping);

    for (let i = 0; i < 200 && !answer.textContent!.includes("Párrafo 59"); i++) await act(async () => void vi.advanceTimersByTime(20));
    expect(answer.querySelectorAll("p")).toHaveLength(60);
  });
});

describe("a long stored answer", () => {
  it("draws its blocks away from the view only once they come near it", async () => {
    act(() => root!.unmount());
    observer.uninstall();
    observer = installFakeObserver();
    const text = Array.from({ length: 60 }, (_, i) => `Párrafo ${i} con $x_{${i}}^2$ ${"y texto ".repeat(12)}`).join("\n\n");
    act(() => useChatStore.getState().addMessageForThread(T, { id: 2, role: "assistant", content: text, timestamp: 0, parts: [{ type: "text", text }] }));
    root = createRoot(host);
    await act(async () => root!.render(<TooltipProvider><MessageList threadId={T} /></TooltipProvider>));
    await act(async () => void vi.advanceTimersByTime(2000));
    const answer = host.querySelector("[data-message-role=assistant]")!;
    const drawn = () => answer.querySelectorAll("p").length;
    const typeset = () => answer.querySelectorAll(".katex").length;
    // Its start is drawn at once; the rest waits as boxes of about its height, neither parsed nor typeset: the
    // blocks of the first group each in a box, the 28 of the second group, far from view, in one box.
    const first = drawn();
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(15);
    expect(typeset()).toBe(first);
    expect(answer.querySelectorAll("[data-block-waiting]")).toHaveLength(32 - first);
    expect([...answer.querySelectorAll<HTMLElement>("[data-blocks-waiting]")].map((b) => b.dataset.blocksWaiting)).toEqual(["28"]);
    // The user scrolls to the answer's end: the group's box opens into its blocks, and only those that come near
    // are drawn.
    await observer.reach("[data-blocks-waiting]");
    expect(answer.querySelectorAll("[data-blocks-waiting]")).toHaveLength(0);
    expect(answer.querySelectorAll("[data-block-waiting]")).toHaveLength(60 - first);
    await observer.reach("[data-block-waiting]:nth-last-child(-n+5)");
    for (let i = 0; i < 50 && drawn() < first + 5; i++) await act(async () => void vi.advanceTimersByTime(20));
    expect(drawn()).toBe(first + 5);
    expect(typeset()).toBe(first + 5);
    expect(answer.textContent).toContain("Párrafo 59");
    expect(answer.querySelectorAll("[data-block-waiting]")).toHaveLength(55 - first);
  });
});

describe("a burst of turns in a thread not shown", () => {
  it("650 background turns cost the shown thread no render, hold nothing of the other thread, and one list read at a time", async () => {
    let commits = 0;
    act(() => root!.render(<TooltipProvider><Profiler id="shown" onRender={() => void commits++}><MessageList threadId={T} /></Profiler></TooltipProvider>));
    commits = 0;
    const notices = vi.spyOn(toast, "info");
    const other = T + 1;
    const reads = () => bridge.calls.filter((c) => c.cmd === "get_chat_threads").length;
    const before = reads();
    await act(async () => {
      for (let turn = 0; turn < 650; turn++) {
        bridge.fire("chat-stream-step", { threadId: other, iteration: 0 });
        bridge.fire("chat-stream-chunk", { threadId: other, content: `Respuesta ${turn}` });
        bridge.fire("chat-stream-complete", { threadId: other, fullContent: `Respuesta ${turn}`, parts: [{ type: "text", text: `Respuesta ${turn}` }] });
      }
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(commits).toBe(0);
    expect(useChatStore.getState().threadStates[other]).toBeUndefined();
    expect(reads() - before).toBeLessThanOrEqual(2);
    // One notice for the thread, renewed by each answer.
    expect(new Set(notices.mock.calls.map(([, options]) => (options as { id?: string })?.id))).toEqual(new Set([`ready-elsewhere-${other}`]));
    notices.mockRestore();
  });
});
