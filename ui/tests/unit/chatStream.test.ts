import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "@/features/chat/chatStore";
import { registerChatEventBus, resetChatEventBus, visibleChunk } from "@/features/chat/chatEventBus";
import { rebuildParts, messageFromRow, toolCallFromEntry } from "@/features/chat/threadParts";
import { sendMessage, threadTitleFor, pinnedContextText } from "@/features/chat/useSendMessage";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { freshThreadState, type ToolCallPart } from "@/features/chat/types";
import { failWith, installFakeBridge, threadMessages, type FakeBridge } from "./fakeBridge";

const T = 7;
let bridge: FakeBridge;
const parts = (thread = T) => useChatStore.getState().threadStates[thread]?.streamingParts ?? [];

beforeEach(async () => {
  vi.useFakeTimers();
  bridge = installFakeBridge({ "plugin:window|is_focused": () => true, get_chat_threads: () => [] });
  useChatStore.setState({ threadStates: {}, threads: [], currentThread: T, draftMessage: "", pendingError: null });
  localStorage.clear();
  await registerChatEventBus();
});
afterEach(() => {
  resetChatEventBus();
  vi.useRealTimers();
});

describe("rebuilding an answer's parts", () => {
  const call = (name: string, iteration?: number) => ({ ...toolCallFromEntry({ name, iteration }), id: name });
  it("splits at tool breaks: each segment's calls then a step boundary, the last without one", () => {
    const content = "uno <!-- tool_break --> dos <!-- tool_break --> tres";
    const got = rebuildParts(content, [call("a", 0), call("b", 1), call("c", 2), call("lost", 5)], "pienso");
    expect(got.map((p) => (p.type === "tool-call" ? `tool:${p.name}@${p.iteration}` : p.type === "step-start" ? `step@${p.iteration}` : `${p.type}:${"text" in p ? p.text : ""}`))).toEqual([
      "reasoning:pienso", "text:uno", "tool:a@0", "step@0", "text:dos", "tool:b@1", "step@1", "text:tres", "tool:c@2",
    ]);
  });
  it("without a marker the calls follow the text with iteration 0", () => {
    const got = rebuildParts(" hola ", [call("a")]);
    expect(got).toMatchObject([{ type: "text", text: "hola" }, { type: "tool-call", name: "a", iteration: 0 }]);
  });
  it("metadata that is not JSON leaves the row as plain text; stored parts are taken as they are", () => {
    expect(messageFromRow({ id: 1, role: "assistant", content: "x", created_at: 2, metadata: "{oops" }).parts).toEqual([{ type: "text", text: "x" }]);
    const stored = [{ type: "text", text: "guardado" }];
    const m = messageFromRow({ id: 1, role: "assistant", content: "x", created_at: 2, metadata: JSON.stringify({ parts: stored, status: "cancelled", elapsed_ms: 0 }) });
    expect(m.parts).toEqual(stored);
    expect(m.status).toBe("cancelled");
    expect(m.elapsedMs).toBeUndefined();
    expect(m.timestamp).toBe(2000);
  });
});

describe("the stream", () => {
  it("batches chunks into one text part per 50 ms and holds back an unfinished tag or citation marker", () => {
    bridge.fire("chat-stream-chunk", { threadId: T, content: "Hola " });
    bridge.fire("chat-stream-chunk", { threadId: T, content: "mundo [1" });
    expect(parts()).toEqual([]);
    vi.advanceTimersByTime(50);
    expect(parts()).toEqual([{ type: "text", text: "Hola mundo " }]);
    bridge.fire("chat-stream-chunk", { threadId: T, content: "] y <b" });
    vi.advanceTimersByTime(50);
    expect(parts()).toEqual([{ type: "text", text: "Hola mundo [1] y " }]);
    expect(visibleChunk("a <think>b")).toBe("a <think>b");
  });

  it("a tool start closes the text segment; progress, completion and error reach the later running call", () => {
    bridge.fire("chat-stream-chunk", { threadId: T, content: "antes" });
    bridge.fire("mcp-tool-start", { threadId: T, tool_name: "_agent_iteration", data: {} });
    bridge.fire("mcp-tool-start", { threadId: T, tool_name: "read_file", data: { iteration: 0, arguments: "{}", sub_agent: null } });
    bridge.fire("mcp-tool-start", { threadId: T, tool_name: "read_file", data: { iteration: 0, arguments: "{\"path\":\"/b\"}", sub_agent: null } });
    bridge.fire("mcp-tool-progress", { tool_name: "read_file", data: { message: "Leyendo b" } });
    expect(parts()[0]).toEqual({ type: "text", text: "antes" });
    useChatStore.getState().setStreamingActiveForThread(T, true);
    bridge.fire("mcp-tool-progress", { tool_name: "read_file", data: { message: "Leyendo b" } });
    bridge.fire("mcp-tool-complete", { threadId: T, tool_name: "read_file", data: { sub_agent: null, result_text: "ok", elapsed_ms: 12 } });
    bridge.fire("mcp-tool-error", { threadId: T, tool_name: "read_file", data: { sub_agent: null, message: "fallo", elapsed_ms: 3 } });
    const [, first, second] = parts() as ToolCallPart[];
    expect(first).toMatchObject({ stage: "error", errorMessage: "fallo", elapsedMs: 3 });
    expect(second).toMatchObject({ stage: "complete", resultText: "ok", elapsedMs: 12, progressMessage: "Leyendo b" });
    bridge.fire("chat-stream-chunk", { threadId: T, content: "después" });
    vi.advanceTimersByTime(50);
    expect(parts().at(-1)).toEqual({ type: "text", text: "después" });
  });

  it("a wait the model service asked for lasts until the model answers again or the turn ends", () => {
    const retryAt = () => useChatStore.getState().threadStates[T]?.retryAt ?? null;
    useChatStore.getState().setStreamingActiveForThread(T, true);
    vi.setSystemTime(1_000_000);
    for (const seconds of [0, -3, "x"]) bridge.fire("chat-model-waiting", { threadId: T, seconds });
    expect(retryAt()).toBeNull();
    bridge.fire("chat-model-waiting", { threadId: T, seconds: 20 });
    expect(retryAt()).toBe(1_020_000);
    bridge.fire("chat-stream-chunk", { threadId: T, content: "Ya" });
    expect(retryAt()).toBeNull();
    bridge.fire("chat-model-waiting", { threadId: T, seconds: 5 });
    useChatStore.getState().setStreamingActiveForThread(T, false);
    expect(retryAt()).toBeNull();
  });

  it("an approval request marks the waiting call, or adds one when its start was not seen", () => {
    bridge.fire("mcp-tool-start", { threadId: T, tool_name: "shell_exec", data: { iteration: 0, arguments: "{\"command\":\"ls\"}" } });
    bridge.fire("chat-tool-approval-request", { threadId: T, approvalId: "a1", toolName: "shell_exec", arguments: "{}", iteration: 0 });
    bridge.fire("chat-tool-approval-request", { threadId: T, approvalId: "a2", toolName: "fs_write_file", arguments: "{\"path\":\"/x\"}", iteration: 1 });
    expect(parts()).toMatchObject([
      { name: "shell_exec", approvalId: "a1", approvalDecision: null, arguments: "{\"command\":\"ls\"}" },
      { name: "fs_write_file", approvalId: "a2", stage: "running", iteration: 1 },
    ]);
  });

  it("the end of a turn flushes, appends the answer and stops streaming; a stopped turn without text adds nothing", async () => {
    useChatStore.getState().setStreamingActiveForThread(T, true);
    bridge.fire("chat-stream-chunk", { threadId: T, content: "Respuesta" });
    bridge.fire("chat-stream-complete", { threadId: T, fullContent: "Respuesta", citations: [], tool_calls: [], parts: [], finish_reason: "stop", elapsed_ms: 900 });
    await vi.runAllTimersAsync();
    const st = useChatStore.getState().threadStates[T];
    expect(st.streamingActive).toBe(false);
    expect(st.streamingParts).toEqual([]);
    expect(st.messages.at(-1)).toMatchObject({ role: "assistant", content: "Respuesta", elapsedMs: 900, parts: [{ type: "text", text: "Respuesta" }] });

    useChatStore.getState().setStreamingActiveForThread(T, true);
    bridge.fire("chat-stream-cancelled", { threadId: T, fullContent: "  " });
    expect(useChatStore.getState().threadStates[T].messages).toHaveLength(1);
    bridge.fire("chat-stream-cancelled", { threadId: T, fullContent: "parcial" });
    expect(useChatStore.getState().threadStates[T].messages.at(-1)).toMatchObject({ status: "cancelled", content: "parcial" });
    // A stop while a tool hung: no text, the tool call the back end ended and stored, shown as stored.
    const toolCall = { name: "get_event_details", stage: "error", iteration: 0, arguments: "{}", error_message: "cancelled by user", elapsed_ms: 5 };
    bridge.fire("chat-stream-cancelled", { threadId: T, fullContent: "", tool_calls: [toolCall],
      parts: [{ type: "tool-call", id: "c1", name: "get_event_details", stage: "error", iteration: 0, arguments: "{}", errorMessage: "cancelled by user" }] });
    expect(useChatStore.getState().threadStates[T].messages).toHaveLength(3);
    expect(useChatStore.getState().threadStates[T].messages.at(-1)).toMatchObject({ status: "cancelled", content: "" });
  });

  it("events of two threads never touch each other's state", () => {
    bridge.fire("chat-stream-chunk", { threadId: 1, content: "uno" });
    bridge.fire("chat-stream-chunk", { threadId: 2, content: "dos" });
    bridge.fire("chat-stream-chunk", { content: "sin hilo" });
    vi.advanceTimersByTime(50);
    expect(parts(1)).toEqual([{ type: "text", text: "uno" }]);
    expect(parts(2)).toEqual([{ type: "text", text: "dos" }]);
  });
});

describe("sending", () => {
  it("a first message creates a thread titled with its first 50 characters, then sends with the pinned context", async () => {
    useChatStore.setState({ currentThread: null });
    bridge.handlers.create_chat_thread = () => 42;
    bridge.handlers.fetch_context_items = () => [
      { id: "m1", item_type: "email", title: "Correo", content: "cuerpo" },
      { id: "f1", item_type: "file", title: "Doc", content: "", local_path: "/tmp/doc.pdf" },
    ];
    usePinnedContextStore.setState({ pinnedItems: [] });
    usePinnedContextStore.getState().addItem({ id: "m1", type: "email", title: "Correo" });
    usePinnedContextStore.getState().addItem({ id: "f1", type: "file", title: "Doc", path: "/tmp/doc.pdf" });
    const text = "x".repeat(60);
    await sendMessage(`  ${text}  `);
    expect(bridge.calls.find((c) => c.cmd === "create_chat_thread")?.args).toEqual({ title: "x".repeat(50) + "..." });
    const send = bridge.calls.find((c) => c.cmd === "send_chat")!.args;
    expect(send).toMatchObject({ threadId: 42, message: text, attachedFiles: ["/tmp/doc.pdf"], pinnedContext: "### EMAIL [ID:m1]: Correo\ncuerpo", generationConfig: { temperature: 0.7 } });
    expect(usePinnedContextStore.getState().pinnedItems).toEqual([]);
    expect(useChatStore.getState().threadStates[42].messages[0]).toMatchObject({ role: "user", content: text });
    expect(threadTitleFor("corto")).toBe("corto");
    expect(pinnedContextText([{ id: "a", item_type: "note", title: "t", content: "c" }, { id: "b", item_type: "teams", title: "u", content: "d" }])).toBe("### NOTE [ID:a]: t\nc\n\n---\n\n### TEAMS [ID:b]: u\nd");
  });

  it.each([
    ["an emoji across the cut stays whole", "a".repeat(49) + "😀" + "b".repeat(5), "a".repeat(49) + "😀..."],
    ["an emoji sequence is one character", "👩‍💻".repeat(60), "👩‍💻".repeat(50) + "..."],
    ["fifty emoji need no cut", "😀".repeat(50), "😀".repeat(50)],
    ["accented letters count once", "é".repeat(51), "é".repeat(50) + "..."],
  ])("the new thread's title: %s", (_, text, title) => {
    const got = threadTitleFor(text);
    expect(got).toBe(title);
    expect(got).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });

  it("a thread already generating ignores the send; a failing send reloads the thread and records the error", async () => {
    useChatStore.setState({ threadStates: { [T]: { ...freshThreadState(), streamingActive: true } } });
    await sendMessage("hola");
    expect(bridge.calls.some((c) => c.cmd === "send_chat")).toBe(false);

    useChatStore.setState({ threadStates: {} });
    bridge.handlers.send_chat = failWith("modelo caído");
    bridge.handlers.get_thread_messages = threadMessages(() => [{ id: 1, role: "user", content: "hola", created_at: 1, metadata: null }]);
    await sendMessage("hola");
    const st = useChatStore.getState().threadStates[T];
    expect(st.streamingActive).toBe(false);
    expect(st.chatError).toEqual({ code: "SEND_FAILED", title: "Error al enviar mensaje", description: "modelo caído" });
    expect(st.messages).toHaveLength(1);

    // The user went to another thread while the turn ran: the failed thread is reloaded, the screen stays.
    bridge.handlers.send_chat = () => {
      useChatStore.getState().setCurrentThread(99);
      throw "caído";
    };
    await sendMessage("otra");
    expect(useChatStore.getState().currentThread).toBe(99);
    expect(useChatStore.getState().threadStates[T].chatError?.description).toBe("caído");
  });
});
