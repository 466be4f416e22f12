// The tool activity of one agent step as a tree of rows: labels and key arguments, search groups folded with their
// pipeline stages, iterations, and sub-agent calls nested under their delegation.
import { shownText } from "@/lib/backendText";
import { texts } from "@/texts";
import type { PipelineMetadata, StageInfo, ToolCallPart } from "./types";

export type StepStatus = "pending" | "running" | "complete" | "error";

export interface SourceBadge {
  key: string;
  label: string;
  status: StepStatus;
  count?: number;
}

export interface ToolStep {
  id: string;
  label: string;
  status: StepStatus;
  tool?: string;
  keyArgument?: string;
  elapsedMs?: number | null;
  badges?: SourceBadge[];
  iterationNumber?: number;
  subSteps?: ToolStep[];
  expandable: boolean;
  toolCalls: ToolCallPart[];
  resultCount?: number;
  /** Why the call did not do its work (its stored failure or refusal), for the row's red box. */
  failure?: string;
}

export const TOOL_LABELS: Record<string, string> = texts.tools.labels;

export const SEARCH_SOURCES: Record<string, { label: string; countKey?: string; one: string; many: string }> = texts.tools.sources;

const KEY_ARGS: [string, "text" | "path" | "url", string[]][] = [
  ["query", "text", ["search_files", "search_calendar", "search_emails", "search_messages", "search_meeting_transcript", "search_notes", "search_web", "search_people", "excel_find", "search_tools", "search_skills"]],
  ["command", "text", ["shell_exec"]],
  ["integration", "text", ["sync_integration"]],
  ["email_id", "text", ["get_email_thread"]],
  ["prompt", "text", ["delegate_researcher", "delegate_analyst"]],
  ["path", "path", ["read_file", "get_file_info", "list_folder_contents", "fs_write_file", "fs_edit_file", "docx_table_read", "docx_extract_images", "pdf_read", "pdf_merge", "pdf_extract_pages", "pdf_rotate", "pdf_delete_pages", "pdf_reorder", "pdf_ocr", "describe_document"]],
  // The Office tools name their file `path`; `file_path` is still read for calls that send it.
  ["file_path", "path", ["excel_create", "excel_read", "excel_edit", "docx_create", "docx_read", "docx_edit", "pptx_create", "pptx_read", "pptx_edit"]],
  ["url", "url", ["scrape_url"]],
];

export function parseArguments(args: string | null | undefined): Record<string, unknown> | null {
  if (!args) return null;
  try {
    const v = JSON.parse(args);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

/**
 * The error text of a failed call as its red box shows it. Tools answer their failures as a JSON document
 * ({"error": true, "message": "…"}); the box shows that message, not the document.
 */
export function toolErrorText(errorMessage: string): string {
  const doc = parseArguments(errorMessage.trim());
  if (doc) {
    const said = [doc.message, doc.error, doc.detail].find((v): v is string => typeof v === "string" && v.trim() !== "");
    if (said) return shownText(said);
  }
  return shownText(errorMessage);
}

export function keyArgumentOf(call: Pick<ToolCallPart, "name" | "arguments">): string | undefined {
  const args = parseArguments(call.arguments);
  if (!args) return undefined;
  for (const [key, kind, tools] of KEY_ARGS) {
    if (!tools.includes(call.name)) continue;
    let value = args[key];
    if (value === undefined && key === "file_path") value = args.path;
    if (typeof value !== "string" || !value) return undefined;
    if (kind === "text") return value.length > 40 ? `${value.slice(0, 40)}...` : value;
    if (kind === "path") return value.split("/").filter(Boolean).at(-1) ?? value;
    try {
      return new URL(value).hostname;
    } catch {
      return value.slice(0, 40);
    }
  }
  return undefined;
}

export function statusOf(stage: string | undefined): StepStatus {
  return stage === "running" || stage === "complete" || stage === "error" ? stage : "pending";
}

/**
 * Why an ended call did not do its work, from what it answered: the failure it was stored with, a refusal the
 * agent loop wrote in its place ("Tool skipped: …"), or a tool's own error document. Null for a call that worked
 * or has not ended.
 */
export function callFailure(call: Pick<ToolCallPart, "stage" | "errorMessage" | "resultText">): string | null {
  const stage = statusOf(call.stage);
  if (stage === "running" || stage === "pending") return null;
  if (call.errorMessage?.trim()) return call.errorMessage;
  const result = call.resultText?.trim();
  if (!result) return null;
  if (result.startsWith("Tool skipped: ")) return result;
  const doc = parseArguments(result);
  return doc && doc.error === true ? result : null;
}

/** A call's state as its result says, not only that it ended: a refused or failed call is an error. */
export function callStatus(call: Pick<ToolCallPart, "stage" | "errorMessage" | "resultText">): StepStatus {
  const stage = statusOf(call.stage);
  return stage === "error" || callFailure(call) !== null ? "error" : stage;
}

export function combineStatus(list: StepStatus[]): StepStatus {
  if (list.some((s) => s === "error")) return "error";
  if (list.some((s) => s === "running")) return "running";
  if (list.length && list.every((s) => s === "complete")) return "complete";
  return "running";
}

export function formatDuration(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

const grouping = new Intl.NumberFormat("es-MX");

function callRow(call: ToolCallPart): ToolStep {
  const status = callStatus(call);
  let label = call.progressMessage || TOOL_LABELS[call.name] || texts.tools.fallback;
  if (status === "running" && !call.progressMessage) label += "...";
  return {
    id: call.id, label, status, tool: call.name, keyArgument: keyArgumentOf(call), elapsedMs: call.elapsedMs,
    expandable: !!call.arguments, toolCalls: [call], failure: callFailure(call) ?? undefined,
  };
}

function searchGroup(calls: ToolCallPart[]): ToolStep[] {
  const withCounts = calls.find((c) => c.pipelineMetadata?.source_counts);
  const counts = withCounts?.pipelineMetadata?.source_counts ?? {};
  const badges: SourceBadge[] = calls.map((c) => {
    const src = SEARCH_SOURCES[c.name];
    return { key: c.id, label: src.label, status: callStatus(c), count: src.countKey ? counts[src.countKey] : undefined };
  });
  const files = calls.find((c) => c.name === "search_files" && (c.pipelineMetadata || c.completedStages?.length));
  const meta: PipelineMetadata | null | undefined = files?.pipelineMetadata;
  const stages: StageInfo[] = meta?.stages ?? files?.completedStages ?? [];
  const stage = (name: string) => stages.find((s) => s.name === name);
  const retrieval = stage("Retrieval");
  const rrf = stage("RRF");
  const reranker = stage("Reranker");
  const allComplete = calls.every((c) => c.stage === "complete");
  const filesComplete = calls.some((c) => c.name === "search_files" && c.stage === "complete");
  const tools = new Set(calls.map((c) => c.name));
  const only = tools.size === 1 ? SEARCH_SOURCES[calls[0].name] : null;
  const noun = (n: number) => (only ? (n === 1 ? only.one : only.many) : n === 1 ? "resultado encontrado" : "resultados encontrados");
  const sumResults = calls.reduce((a, c) => a + (c.resultCount ?? 0), 0);
  const rows: ToolStep[] = [];
  const first = calls[0];
  const scanning: ToolStep = { id: "scanning", label: "", status: "complete", keyArgument: keyArgumentOf(first), expandable: false, toolCalls: calls, tool: first.name };
  if (retrieval) {
    scanning.label = texts.tools.candidates(grouping.format(retrieval.output_count ?? 0));
  } else {
    scanning.status = combineStatus(badges.map((b) => b.status));
    if (allComplete) {
      const n = sumResults || calls.length;
      scanning.label = `${n} ${noun(n)}`;
      scanning.expandable = true;
    } else {
      scanning.label = texts.tools.searchingIn(badges.length === 1 ? badges[0].label.toLowerCase() : texts.tools.selectedSources);
    }
  }
  if (badges.length > 1) scanning.badges = badges;
  // A search of one source that failed says why on its row, as any other call does.
  else scanning.failure = callFailure(first) ?? undefined;
  rows.push(scanning);
  if (retrieval) {
    rows.push({
      id: "selecting",
      label: rrf ? texts.tools.preselected(grouping.format(rrf.output_count ?? 0)) + (rrf.elapsed_ms != null ? ` (${formatDuration(rrf.elapsed_ms)})` : "") : texts.tools.selecting,
      status: filesComplete || reranker ? "complete" : "running", expandable: false, toolCalls: [],
    });
  }
  if (rrf) {
    rows.push({
      id: "extracting",
      label: reranker ? texts.tools.relevant(grouping.format(reranker.output_count ?? 0)) + (reranker.elapsed_ms != null ? ` (${formatDuration(reranker.elapsed_ms)})` : "") : texts.tools.analysing,
      status: !reranker ? "pending" : filesComplete ? "complete" : "running", expandable: false, toolCalls: [],
    });
  }
  if (allComplete && retrieval) {
    const count = meta?.unique_files ?? stages.at(-1)?.output_count ?? (sumResults || calls.length);
    const total = meta?.total_elapsed_ms;
    rows.push({
      id: "results", label: `${count} ${noun(count)}` + (total != null ? ` — ${formatDuration(total)}` : ""), status: "complete",
      expandable: calls.some((c) => Array.isArray(c.resultPreview) && c.resultPreview.length > 0), toolCalls: calls, resultCount: count,
    });
  }
  return rows;
}

function rowsOf(calls: ToolCallPart[]): ToolStep[] {
  const rows: ToolStep[] = [];
  for (let i = 0; i < calls.length; ) {
    if (SEARCH_SOURCES[calls[i].name]) {
      let j = i;
      while (j < calls.length && SEARCH_SOURCES[calls[j].name]) j++;
      rows.push(...searchGroup(calls.slice(i, j)));
      i = j;
    } else {
      rows.push(callRow(calls[i]));
      i++;
    }
  }
  return rows;
}

/** The rows of one group of consecutive tool calls. */
export function buildToolSteps(calls: ToolCallPart[]): ToolStep[] {
  const topLevel: ToolCallPart[] = [];
  const nested = new Map<string, ToolCallPart[]>();
  let delegation: ToolCallPart | null = null;
  for (const call of calls) {
    if (!call.subAgent) {
      topLevel.push(call);
      delegation = call.name.startsWith("delegate_") ? call : null;
    } else if (delegation) {
      nested.set(delegation.id, [...(nested.get(delegation.id) ?? []), call]);
    } else {
      topLevel.push(call);
    }
  }
  const attach = (steps: ToolStep[]) => {
    for (const step of steps) {
      if (step.subSteps) attach(step.subSteps);
      const first = step.toolCalls[0];
      const filed = first && step.toolCalls.length === 1 ? nested.get(first.id) : undefined;
      if (filed?.length) {
        step.subSteps = rowsOf(filed);
        step.expandable = true;
      }
    }
    return steps;
  };
  const iterations: number[] = [];
  for (const c of topLevel) if (!iterations.includes(c.iteration ?? 0)) iterations.push(c.iteration ?? 0);
  if (iterations.length > 1) {
    return attach(iterations.map((it) => {
      const sub = rowsOf(topLevel.filter((c) => (c.iteration ?? 0) === it));
      return {
        id: `iteration-${it}`, label: texts.tools.iteration(it + 1), status: combineStatus(sub.map((s) => s.status)), iterationNumber: it,
        subSteps: sub, expandable: true, toolCalls: [],
      };
    }));
  }
  return attach(rowsOf(topLevel));
}
