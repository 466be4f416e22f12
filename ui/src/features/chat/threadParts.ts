// Turning stored rows and end-of-turn payloads into displayed messages: the metadata mapping and the rebuilding of
// an answer's parts from its content, tool calls and reasoning when the row holds no parts.
import type { ApprovalDecision, DisplayMessage, MessagePart, ToolCallPart } from "./types";

export const TOOL_BREAK = "<!-- tool_break -->";

let localIds = 0;
/** A fresh identifier for a tool call that has none of its own. */
export function randomId(): string {
  localIds += 1;
  const random = globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
  return `${random}-${localIds}`;
}

type Raw = Record<string, unknown>;

/** A stored or streamed tool-call entry (snake_case keys) as a "tool-call" part. */
export function toolCallFromEntry(entry: Raw): ToolCallPart {
  return {
    type: "tool-call",
    id: randomId(),
    name: String(entry.name ?? ""),
    stage: typeof entry.stage === "string" && entry.stage ? entry.stage : "complete",
    iteration: typeof entry.iteration === "number" ? entry.iteration : undefined,
    arguments: (entry.arguments as string | null | undefined) ?? null,
    pipelineMetadata: (entry.pipeline_metadata as ToolCallPart["pipelineMetadata"]) ?? null,
    resultPreview: (entry.result_preview as unknown[] | null | undefined) ?? null,
    resultCount: (entry.result_count as number | null | undefined) ?? null,
    resultText: (entry.result_text as string | null | undefined) ?? null,
    errorMessage: (entry.error_message as string | null | undefined) ?? null,
    elapsedMs: (entry.elapsed_ms as number | null | undefined) ?? null,
    ...(isDecision(entry.approval_decision) ? { approvalDecision: entry.approval_decision } : {}),
  };
}

function isDecision(value: unknown): value is ApprovalDecision {
  return value === "reject" || value === "allow_once" || value === "allow_turn";
}

/** The parts of an answer rebuilt from its content, tool calls and reasoning text. */
export function rebuildParts(content: string, toolCalls: ToolCallPart[], reasoning?: string): MessagePart[] {
  const parts: MessagePart[] = [];
  if (reasoning) parts.push({ type: "reasoning", text: reasoning });
  if (toolCalls.length === 0) {
    const text = content.trim();
    if (text) parts.push({ type: "text", text });
    return parts;
  }
  if (!content.includes(TOOL_BREAK)) {
    const text = content.trim();
    if (text) parts.push({ type: "text", text });
    for (const call of toolCalls) parts.push({ ...call, iteration: call.iteration ?? 0 });
    return parts;
  }
  const segments = content.split(TOOL_BREAK);
  const byIteration = new Map<number, ToolCallPart[]>();
  for (const call of toolCalls) {
    const it = call.iteration ?? 0;
    byIteration.set(it, [...(byIteration.get(it) ?? []), call]);
  }
  segments.forEach((segment, d) => {
    const text = segment.trim();
    if (text) parts.push({ type: "text", text });
    for (const call of byIteration.get(d) ?? []) parts.push({ ...call, iteration: d });
    if (d < segments.length - 1) parts.push({ type: "step-start", iteration: d });
  });
  return parts;
}

export interface StoredRow {
  id: number;
  role: string;
  content: string;
  created_at: number;
  metadata: string | null;
}

function nonEmptyList(value: unknown): value is unknown[] {
  return Array.isArray(value) && value.length > 0;
}

/** One stored row as a displayed message; metadata that does not parse leaves the row as plain text. */
export function messageFromRow(row: StoredRow): DisplayMessage {
  const role = row.role === "user" ? "user" : "assistant";
  const message: DisplayMessage = {
    id: row.id,
    storedId: row.id,
    role,
    content: row.content,
    timestamp: row.created_at * 1000,
    metadata: row.metadata,
    parts: [{ type: "text", text: row.content }],
  };
  if (!row.metadata) return message;
  let meta: Raw;
  try {
    const parsed = JSON.parse(row.metadata);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return message;
    meta = parsed as Raw;
  } catch {
    return message;
  }
  if (role === "user") {
    if (nonEmptyList(meta.attachments)) message.attachments = meta.attachments as DisplayMessage["attachments"];
    if (nonEmptyList(meta.context_items)) message.contextItems = meta.context_items as DisplayMessage["contextItems"];
    return message;
  }
  applyAssistantMetadata(message, meta);
  return message;
}

/** The assistant keys of stored metadata (or of an end-of-turn payload mapped to the same names). */
export function applyAssistantMetadata(message: DisplayMessage, meta: Raw) {
  const toolCalls = nonEmptyList(meta.tool_calls) ? (meta.tool_calls as Raw[]).map(toolCallFromEntry) : [];
  if (toolCalls.length) message.toolCalls = toolCalls;
  if (nonEmptyList(meta.numbered_sources)) message.numberedSources = meta.numbered_sources as DisplayMessage["numberedSources"];
  if (typeof meta.elapsed_ms === "number" && meta.elapsed_ms !== 0) message.elapsedMs = meta.elapsed_ms;
  if (meta.token_usage && typeof meta.token_usage === "object") message.tokenUsage = meta.token_usage as DisplayMessage["tokenUsage"];
  if (typeof meta.context_size_tokens === "number") message.contextSizeTokens = meta.context_size_tokens;
  if (typeof meta.reasoning_content === "string" && meta.reasoning_content) message.reasoningContent = meta.reasoning_content;
  if (meta.status === "cancelled" || meta.status === "error") message.status = meta.status;
  if (meta.status === "error" && typeof meta.error === "string" && meta.error.trim()) message.errorText = meta.error;
  message.parts = nonEmptyList(meta.parts)
    ? (meta.parts as MessagePart[])
    : rebuildParts(message.content, toolCalls, message.reasoningContent);
}
