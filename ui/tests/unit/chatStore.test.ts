import { beforeEach, describe, expect, it } from "vitest";
import { useChatStore } from "@/features/chat/chatStore";
import { openCitation, openPath } from "@/features/chat/openActions";
import type { DisplayCitation } from "@/features/chat/citations";
import { freshThreadState } from "@/features/chat/types";
import { failWith, installFakeBridge, threadMessages } from "./fakeBridge";

beforeEach(() => useChatStore.setState({ threadStates: {}, threads: [], currentThread: null, draftMessage: "", pendingError: null }));

describe("ChatStore", () => {
  it("opening a generating thread shows it without a reload; a finished one reloads", async () => {
    const bridge = installFakeBridge({ get_thread_messages: threadMessages(() => [{ id: 1, role: "user", content: "hola", created_at: 5, metadata: null }]) });
    useChatStore.setState({ threadStates: { 3: { ...freshThreadState(), streamingActive: true, streamingParts: [{ type: "text", text: "parcial" }] } } });
    await useChatStore.getState().loadThread(3);
    expect(useChatStore.getState().currentThread).toBe(3);
    expect(bridge.calls.some((c) => c.cmd === "get_thread_messages")).toBe(false);
    useChatStore.getState().setStreamingActiveForThread(3, false);
    await useChatStore.getState().loadThread(3);
    expect(useChatStore.getState().threadStates[3].messages.map((m) => m.content)).toEqual(["hola"]);
  });

  it("opening a thread lets go of the messages of threads that are neither on screen nor busy", async () => {
    installFakeBridge({
      get_thread_messages: (args) => threadMessages(() => [{ id: Number(args.threadId) * 10, role: "user", content: `hilo ${args.threadId}`, created_at: 5, metadata: null }])(args),
    });
    const busy = { ...freshThreadState(), streamingActive: true };
    const failed = { ...freshThreadState(), chatError: { code: "STREAM_ERROR" as const, title: "Error", description: "sin conexión" } };
    useChatStore.setState({ threadStates: { 1: busy, 2: failed } });
    await useChatStore.getState().loadThread(3);
    await useChatStore.getState().loadThread(4);
    const states = useChatStore.getState().threadStates;
    expect(Object.keys(states).map(Number).sort()).toEqual([1, 2, 4]);
    expect(states[1]).toBe(busy);
    expect(states[4].messages.map((m) => m.content)).toEqual(["hilo 4"]);
    // Coming back reads the thread again.
    await useChatStore.getState().loadThread(3);
    expect(useChatStore.getState().threadStates[3].messages.map((m) => m.content)).toEqual(["hilo 3"]);
  });

  it("deleting the thread on screen starts a new chat; a failed load keeps what was shown", async () => {
    installFakeBridge({ get_chat_threads: () => [], get_thread_messages: failWith("db locked") });
    useChatStore.setState({ currentThread: 4, draftMessage: "borrador", threadStates: { 4: freshThreadState() } });
    await useChatStore.getState().loadThread(9);
    expect(useChatStore.getState().currentThread).toBe(4);
    await useChatStore.getState().deleteThread(4);
    expect(useChatStore.getState()).toMatchObject({ currentThread: null, draftMessage: "" });
    expect(useChatStore.getState().threadStates[4]).toBeUndefined();
  });

  it("every update copies only the changed thread's record", () => {
    const s = useChatStore.getState();
    s.ensureThreadState(1);
    s.ensureThreadState(2);
    const other = useChatStore.getState().threadStates[2];
    s.pushStreamingPartForThread(1, { type: "text", text: "a" });
    expect(useChatStore.getState().threadStates[2]).toBe(other);
    s.updateStreamingPartForThread(5, 0, (p) => p);
    expect(useChatStore.getState().threadStates[5]).toBeUndefined();
  });
});

describe("opening cited sources and paths", () => {
  const cite = (over: Partial<DisplayCitation>): DisplayCitation => ({ id: "1", type: "file", refNumber: 1, name: "n", path: "", origin: "toolresult", ...over });
  it.each([
    [cite({ path: "/home/ana/a.pdf" }), ["open_file_in_system"]],
    [cite({ id: "77" }), ["get_file_by_id", "open_file_in_system"]],
    [cite({ id: "abc" }), ["resolve_citation_url", "open_url_in_browser"]],
    [cite({ path: "https://contoso.example/a.docx" }), ["open_url_in_browser"]],
    [cite({ type: "web", path: "https://w.example" }), ["open_url_in_browser"]],
    [cite({ type: "email", id: "m1" }), ["resolve_citation_url", "open_url_in_browser"]],
  ])("%j opens through %j", async (c, commands) => {
    const bridge = installFakeBridge({ get_file_by_id: () => ({ path: "/f/77.pdf" }), resolve_citation_url: () => "https://x.example" });
    await openCitation(c);
    expect(bridge.calls.map((x) => x.cmd)).toEqual(commands);
  });
  it("a OneDrive path opens its web address; an unresolvable mail citation opens nothing", async () => {
    let bridge = installFakeBridge({ get_onedrive_file_url: () => "https://od.example/f" });
    await openPath("OneDrive:/Equipo/plan.xlsx");
    expect(bridge.calls.map((c) => c.args)).toEqual([{ remotePath: "/Equipo/plan.xlsx" }, { url: "https://od.example/f" }]);
    bridge = installFakeBridge({ resolve_citation_url: failWith("No URL found for email m1") });
    await openCitation(cite({ type: "email", id: "m1" }));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["resolve_citation_url"]);
  });
});
