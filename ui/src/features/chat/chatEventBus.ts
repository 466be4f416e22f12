// The chat event bus: turns the back end's stream events into the streaming parts of each thread, batching text and
// reasoning into one screen update per 50 ms per thread, and closes a turn on "chat-stream-complete" or
// "chat-stream-cancelled". Registered once for the page's life.
import { toast } from "sonner";
import { listen, type UnlistenFn } from "@/lib/bridge";
import { desktop } from "@/lib/desktop";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { sendNativeNotification } from "@/features/notifications/nativeNotifications";
import { speechTextOf } from "@/features/voice/speechText";
import { useSpeechPlaybackStore } from "@/features/voice/speechPlaybackStore";
import { useVoiceModeStore } from "@/features/voice/voiceModeStore";
import { useChatStore } from "./chatStore";
import { applyAssistantMetadata, randomId } from "./threadParts";
import type { DisplayMessage, MessagePart, StageInfo, ToolCallPart } from "./types";

const MODULE = "chat-event-bus";
export const FLUSH_DELAY_MS = 50;
export const TRUNCATION_TOAST_MS = 10_000;

interface StreamBuffer {
  threadId: number;
  chunkBuffer: string;
  reasoningBuffer: string;
  flushTimeout: ReturnType<typeof setTimeout> | null;
  reasoningFlushTimeout: ReturnType<typeof setTimeout> | null;
  activeTextPartIndex: number;
  activeReasoningPartIndex: number;
  currentIteration: number;
}

const buffers = new Map<number, StreamBuffer>();

function bufferOf(threadId: number): StreamBuffer {
  let buffer = buffers.get(threadId);
  if (!buffer) {
    useChatStore.getState().ensureThreadState(threadId);
    buffer = {
      threadId, chunkBuffer: "", reasoningBuffer: "", flushTimeout: null, reasoningFlushTimeout: null,
      activeTextPartIndex: -1, activeReasoningPartIndex: -1, currentIteration: 0,
    };
    buffers.set(threadId, buffer);
  }
  return buffer;
}

const partsOf = (threadId: number): MessagePart[] => useChatStore.getState().threadStates[threadId]?.streamingParts ?? [];

/** The text that may show now: an unfinished tag ("<…" without ">") or citation marker ("[d", "[dd") is held back. */
export function visibleChunk(text: string): string {
  let shown = text;
  const lt = shown.lastIndexOf("<");
  if (lt >= 0 && !shown.includes(">", lt)) shown = shown.slice(0, lt);
  const marker = /\[\d{0,2}$/.exec(shown);
  if (marker) shown = shown.slice(0, marker.index);
  return shown;
}

function flushText(buffer: StreamBuffer) {
  if (buffer.flushTimeout) clearTimeout(buffer.flushTimeout);
  buffer.flushTimeout = null;
  if (!buffer.chunkBuffer) return;
  const text = visibleChunk(buffer.chunkBuffer);
  const store = useChatStore.getState();
  const parts = partsOf(buffer.threadId);
  const last = parts.length - 1;
  if (buffer.activeTextPartIndex >= 0 && buffer.activeTextPartIndex === last && parts[last]?.type === "text") {
    store.updateStreamingPartForThread(buffer.threadId, last, () => ({ type: "text", text }));
  } else {
    store.pushStreamingPartForThread(buffer.threadId, { type: "text", text });
    buffer.activeTextPartIndex = parts.length;
  }
}

function flushReasoning(buffer: StreamBuffer) {
  if (buffer.reasoningFlushTimeout) clearTimeout(buffer.reasoningFlushTimeout);
  buffer.reasoningFlushTimeout = null;
  if (!buffer.reasoningBuffer) return;
  const store = useChatStore.getState();
  const parts = partsOf(buffer.threadId);
  const text = buffer.reasoningBuffer;
  if (parts[buffer.activeReasoningPartIndex]?.type === "reasoning") {
    store.updateStreamingPartForThread(buffer.threadId, buffer.activeReasoningPartIndex, () => ({ type: "reasoning", text }));
  } else {
    store.pushStreamingPartForThread(buffer.threadId, { type: "reasoning", text });
    buffer.activeReasoningPartIndex = parts.length;
  }
}

/** A step or tool start closes the text segment: flush what is pending and start a new text part afterwards. */
function closeTextSegment(buffer: StreamBuffer) {
  if (buffer.flushTimeout) flushText(buffer);
  buffer.chunkBuffer = "";
  buffer.activeTextPartIndex = -1;
}

const sameAgent = (a: string | null | undefined, b: string | null | undefined) => (a ?? undefined) === (b ?? undefined);

function matchingToolIndex(threadId: number, name: string, subAgent: string | null | undefined): number {
  const parts = partsOf(threadId);
  for (let i = parts.length - 1; i >= 0; i--) {
    const p = parts[i];
    if (p.type === "tool-call" && p.name === name && p.stage === "running" && sameAgent(p.subAgent, subAgent)) return i;
  }
  return -1;
}

function updateTool(threadId: number, index: number, change: (p: ToolCallPart) => ToolCallPart) {
  useChatStore.getState().updateStreamingPartForThread(threadId, index, (p) => (p.type === "tool-call" ? change(p) : p));
}

type Payload = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
const threadOf = (payload: Payload | null | undefined): number | null =>
  payload && typeof payload.threadId === "number" ? payload.threadId : null;

/** The model answers again: a wait it asked for is over (nothing changes when there was none). */
function answered(threadId: number) {
  useChatStore.getState().setRetryAtForThread(threadId, null);
}

/** The model service asked the run to wait `seconds` before trying again: the thread shows the wait. */
export function onModelWaiting(p: Payload) {
  const threadId = threadOf(p);
  const seconds = Number(p?.seconds);
  if (threadId === null || !Number.isFinite(seconds) || seconds <= 0) return;
  useChatStore.getState().setRetryAtForThread(threadId, Date.now() + seconds * 1000);
}

export function onChunk(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  answered(threadId);
  const buffer = bufferOf(threadId);
  buffer.chunkBuffer += String(p.content ?? "");
  if (!buffer.flushTimeout) buffer.flushTimeout = setTimeout(() => flushText(buffer), FLUSH_DELAY_MS);
}

export function onReasoning(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  answered(threadId);
  const buffer = bufferOf(threadId);
  buffer.reasoningBuffer += String(p.content ?? "");
  if (!buffer.reasoningFlushTimeout) buffer.reasoningFlushTimeout = setTimeout(() => flushReasoning(buffer), FLUSH_DELAY_MS);
}

export function onStep(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  answered(threadId);
  const buffer = bufferOf(threadId);
  closeTextSegment(buffer);
  buffer.currentIteration = Number(p.iteration ?? 0);
  useChatStore.getState().pushStreamingPartForThread(threadId, { type: "step-start", iteration: buffer.currentIteration });
}

export function onToolStart(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null || p.tool_name === "_agent_iteration") return;
  const buffer = bufferOf(threadId);
  closeTextSegment(buffer);
  const data = p.data ?? {};
  useChatStore.getState().pushStreamingPartForThread(threadId, {
    type: "tool-call",
    id: randomId(),
    name: String(p.tool_name ?? ""),
    stage: "running",
    iteration: typeof data.iteration === "number" ? data.iteration : buffer.currentIteration,
    arguments: data.arguments ?? null,
    subAgent: data.sub_agent ?? undefined,
  });
}

function applyProgress(threadId: number, p: Payload) {
  const data = p.data ?? {};
  const index = matchingToolIndex(threadId, String(p.tool_name ?? ""), data.sub_agent);
  if (index < 0) return;
  updateTool(threadId, index, (part) => ({
    ...part,
    progressMessage: data.message ?? part.progressMessage,
    completedStages: data.stage_info ? [...(part.completedStages ?? []), data.stage_info as StageInfo] : part.completedStages,
  }));
}

export function onToolProgress(p: Payload) {
  const threadId = threadOf(p);
  if (threadId !== null) return applyProgress(threadId, p);
  // Progress from the tool hub carries no thread: it belongs to the main agent's running call of that tool in
  // whichever threads are streaming.
  if (!p) return;
  const states = useChatStore.getState().threadStates;
  for (const [id, state] of Object.entries(states)) {
    if (state.streamingActive) applyProgress(Number(id), { ...p, data: { ...(p.data ?? {}), sub_agent: undefined } });
  }
}

export function onToolComplete(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  const data = p.data ?? {};
  const index = matchingToolIndex(threadId, String(p.tool_name ?? ""), data.sub_agent);
  if (index < 0) return;
  updateTool(threadId, index, (part) => ({
    ...part,
    stage: "complete",
    pipelineMetadata: data.pipeline_metadata ?? null,
    resultCount: data.result_count ?? null,
    resultPreview: data.result_preview ?? null,
    resultText: data.result_text ?? null,
    elapsedMs: data.elapsed_ms ?? null,
  }));
}

export function onToolError(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  const data = p.data ?? {};
  const index = matchingToolIndex(threadId, String(p.tool_name ?? ""), data.sub_agent);
  if (index < 0) return;
  updateTool(threadId, index, (part) => ({ ...part, stage: "error", elapsedMs: data.elapsed_ms ?? null, errorMessage: data.message ?? null }));
}

export function onApprovalRequest(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  bufferOf(threadId);
  const parts = partsOf(threadId);
  for (let i = parts.length - 1; i >= 0; i--) {
    const part = parts[i];
    if (part.type === "tool-call" && part.name === p.toolName && part.stage === "running" && !part.approvalId) {
      updateTool(threadId, i, (t) => ({ ...t, approvalId: p.approvalId, approvalDecision: null, arguments: t.arguments ?? p.arguments ?? null }));
      return;
    }
  }
  useChatStore.getState().pushStreamingPartForThread(threadId, {
    type: "tool-call", id: randomId(), name: String(p.toolName ?? ""), stage: "running", iteration: p.iteration,
    arguments: p.arguments ?? null, approvalId: p.approvalId, approvalDecision: null,
  });
}

function flushAll(threadId: number) {
  const buffer = buffers.get(threadId);
  if (!buffer) return;
  flushText(buffer);
  flushReasoning(buffer);
}

function dropBuffer(threadId: number) {
  const buffer = buffers.get(threadId);
  if (buffer?.flushTimeout) clearTimeout(buffer.flushTimeout);
  if (buffer?.reasoningFlushTimeout) clearTimeout(buffer.reasoningFlushTimeout);
  buffers.delete(threadId);
}

/** The assistant message an end-of-turn payload describes. */
export function messageFromTurnEnd(p: Payload): DisplayMessage {
  const now = Date.now();
  const message: DisplayMessage = { id: now + 1, role: "assistant", content: String(p.fullContent ?? ""), timestamp: now, parts: [] };
  applyAssistantMetadata(message, {
    tool_calls: p.tool_calls,
    numbered_sources: p.citations,
    elapsed_ms: p.elapsed_ms,
    token_usage: p.token_usage,
    context_size_tokens: p.context_size_tokens,
    reasoning_content: p.reasoning_content,
    parts: p.parts,
  });
  return message;
}

export async function onComplete(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  flushAll(threadId);
  const store = useChatStore.getState();
  const background = store.currentThread !== threadId;
  const message = messageFromTurnEnd(p);
  store.setStreamingPartsForThread(threadId, []);
  store.setStreamingActiveForThread(threadId, false);
  // A thread not on screen is read again from the back end when it is opened: its answers are not held here, so
  // a burst of turns in it costs the page the list's update, not a growing thread.
  if (background && !useChatStore.getState().threadStates[threadId]?.chatError) store.clearThreadState(threadId);
  else store.addMessageForThread(threadId, message);
  void store.loadThreads();
  dropBuffer(threadId);
  // A spoken question gets a spoken answer.
  if (!background && useVoiceModeStore.getState().lastMessageWasVoice && message.content.trim()) {
    void useSpeechPlaybackStore.getState().play(message.id, speechTextOf(message.content));
    useVoiceModeStore.getState().clearVoiceFlag();
  }
  if (!background && p.finish_reason === "length") toast.warning(texts.chat.truncated, { duration: TRUNCATION_TOAST_MS });
  let focused = true;
  try {
    focused = await desktop.isFocused();
  } catch {
    focused = true;
  }
  if (background && focused) {
    // One notice per thread, renewed by each answer, not one per answer.
    toast.info(texts.chat.readyElsewhere, { id: `ready-elsewhere-${threadId}`, action: { label: texts.chat.view, onClick: () => void useChatStore.getState().loadThread(threadId) } });
  } else if (!focused) {
    await sendNativeNotification(`chat-complete-${threadId}`, texts.chat.notificationTitle, texts.chat.notificationBody, { force: true });
  }
}

export function onCancelled(p: Payload) {
  const threadId = threadOf(p);
  if (threadId === null) return;
  flushAll(threadId);
  const store = useChatStore.getState();
  store.setStreamingPartsForThread(threadId, []);
  store.setStreamingActiveForThread(threadId, false);
  // A stop the back end stored (some text, or a tool call it ended, as a hanging one) is shown as stored; a stop
  // before anything happened stored nothing and leaves the question alone.
  const stored = String(p.fullContent ?? "").trim() !== "" || (Array.isArray(p.parts) && p.parts.length > 0) || (Array.isArray(p.tool_calls) && p.tool_calls.length > 0);
  if (stored) store.addMessageForThread(threadId, { ...messageFromTurnEnd(p), status: "cancelled" });
  dropBuffer(threadId);
}

const HANDLERS: Record<string, (p: Payload) => unknown> = {
  "chat-stream-chunk": onChunk,
  "chat-stream-reasoning": onReasoning,
  "chat-stream-step": onStep,
  "chat-model-waiting": onModelWaiting,
  "mcp-tool-start": onToolStart,
  "mcp-tool-progress": onToolProgress,
  "mcp-tool-complete": onToolComplete,
  "mcp-tool-error": onToolError,
  "chat-tool-approval-request": onApprovalRequest,
  "chat-stream-complete": onComplete,
  "chat-stream-cancelled": onCancelled,
};

let registration: "idle" | "registering" | "registered" = "idle";
let releases: UnlistenFn[] = [];

/** Registers the listeners once for the page's life; a failed registration may be tried again. */
export async function registerChatEventBus(): Promise<void> {
  if (registration !== "idle") return;
  registration = "registering";
  try {
    releases = await Promise.all(Object.entries(HANDLERS).map(([event, handler]) => listen<Payload>(event, (e) => void handler(e.payload))));
    registration = "registered";
  } catch (error) {
    for (const release of releases) release();
    releases = [];
    registration = "idle";
    logger.error(MODULE, "Failed to register listeners", { error: String(error) });
  }
}

/** Tests only: forget the buffers and the registration. */
export function resetChatEventBus() {
  for (const id of [...buffers.keys()]) dropBuffer(id);
  for (const release of releases) release();
  releases = [];
  registration = "idle";
}
