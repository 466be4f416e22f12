// The activity card of one group of tool calls: a row per call or search stage, nested iterations and sub-agent
// calls, details on demand, and the approval controls of a call that waits for the user.
import { memo, useEffect, useMemo, useState } from "react";
import { AlertCircle, Check, ChevronDown, Circle, Hourglass, Loader2, Wrench } from "lucide-react";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { FilePathLink } from "./FilePathLink";
import { allowsTurn, ApprovalPreview, hasApprovalPreview, ToolApprovalButtons } from "./ToolApproval";
import { VisibleText } from "./ToolApprovalText";
import { buildToolSteps, formatDuration, parseArguments, toolErrorText, type StepStatus, type ToolStep } from "./toolSteps";
import type { ApprovalDecision, ToolCallPart } from "./types";

type Decide = (callId: string, decision: ApprovalDecision) => void;

function StatusIcon({ status, waiting }: { status: StepStatus; waiting: boolean }) {
  if (waiting) return <Hourglass className="size-3.5 text-amber-500" aria-label="waiting" />;
  switch (status) {
    case "running": return <Loader2 className="size-3.5 animate-spin text-muted-foreground" />;
    case "complete": return <Check className="size-3.5 text-green-600" />;
    case "error": return <AlertCircle className="size-3.5 text-destructive" />;
    default: return <Circle className="size-2 fill-muted-foreground/40 text-transparent" />;
  }
}

const looksLikePath = (v: string) => v.startsWith("/") || v.startsWith("~/") || /^[A-Za-z]:\\/.test(v);

function pretty(value: string): string {
  try {
    const parsed = JSON.parse(value);
    if (parsed && typeof parsed === "object") return JSON.stringify(parsed, null, 2);
  } catch {
    // Not JSON: shown as it is.
  }
  return value;
}

function Details({ step }: { step: ToolStep }) {
  if (step.status === "pending") return null;
  const previews = step.toolCalls.flatMap((c) => (Array.isArray(c.resultPreview) ? c.resultPreview : []))
    .filter((p): p is { title: string; score: number } => !!p && typeof (p as { title?: unknown }).title === "string" && !!(p as { title: string }).title && Number.isFinite((p as { score?: unknown }).score));
  if (step.status !== "running" && previews.length) {
    return (
      <ul className="flex flex-col gap-0.5 text-xs">
        {previews.slice(0, 5).map((p, i) => (
          <li key={i} className="flex justify-between gap-4"><span className="truncate">{p.title}</span><span className="text-muted-foreground">{Math.round(p.score * 100)}%</span></li>
        ))}
      </ul>
    );
  }
  const call = step.toolCalls[0];
  if (!call) return null;
  const lines: [string, unknown][] = Object.entries(parseArguments(call.arguments) ?? {}).filter(([, v]) => v !== null && v !== undefined && v !== "");
  if (call.stage !== "running") {
    if (call.resultText) lines.push(["result", call.resultText]);
    lines.push(["iteration", (call.iteration ?? 0) + 1], ["call_id", call.id]);
  }
  if (!lines.length) return null;
  return (
    <div className="flex flex-col gap-1 text-xs">
      {lines.map(([key, value]) => {
        const blockValue = key === "result" || (typeof value === "string" && (value.length > 80 || value.includes("\n")));
        const content =
          typeof value === "string" && looksLikePath(value) ? <FilePathLink path={value} />
          : typeof value === "string" ? (blockValue ? pretty(value) : value)
          : typeof value === "object" ? JSON.stringify(value) : String(value);
        return blockValue ? (
          <div key={key}><div className="text-muted-foreground">{key}</div><pre className="max-h-48 overflow-auto whitespace-pre-wrap break-all rounded bg-muted p-2">{content}</pre></div>
        ) : (
          <div key={key} className="flex gap-2"><span className="text-muted-foreground">{key}</span><span className="break-all">{content}</span></div>
        );
      })}
    </div>
  );
}

function StepRow({ step, onDecide }: { step: ToolStep; onDecide?: Decide }) {
  const call = step.toolCalls.length === 1 ? step.toolCalls[0] : undefined;
  const waiting = !!call?.approvalId && !call.approvalDecision && call.stage === "running";
  const preview = waiting && call && hasApprovalPreview(call);
  // A call that waits for the user opens on what it would do: the answer is given with the whole call in view.
  const autoOpen = (!!step.subSteps?.length && step.status === "running") || !!preview;
  const [open, setOpen] = useState(autoOpen);
  useEffect(() => setOpen(autoOpen), [autoOpen]);
  const hasDetails = step.expandable && step.status !== "pending";
  const openable = !!step.subSteps?.length || hasDetails || preview;
  const t = texts.chat.approval;
  return (
    <li data-tool-row={step.id} data-status={step.status}>
      <div className={cn("flex min-h-7 items-center gap-2 text-sm", step.status === "error" && "text-destructive")}>
        <StatusIcon status={step.status} waiting={waiting} />
        <Wrench className="size-3.5 shrink-0 text-muted-foreground" />
        <span className="truncate">{waiting ? t.confirmPrefix : ""}{step.label}</span>
        {step.keyArgument && <span className="truncate rounded bg-muted px-1.5 text-xs italic" data-key-argument><VisibleText text={step.keyArgument} mode="command" /></span>}
        {step.badges?.map((b) => (
          <span key={b.key} className="rounded-full border px-1.5 text-xs">{b.label}{b.count != null ? ` ${b.count}` : ""}</span>
        ))}
        {call?.approvalDecision === "reject" && <span className="rounded bg-destructive px-1.5 text-xs text-white">{t.rejected}</span>}
        {call?.approvalDecision === "allow_turn" && <span className="rounded bg-green-600 px-1.5 text-xs text-white">{t.allowedTurn}</span>}
        {waiting && call?.approvalId && onDecide && (
          <ToolApprovalButtons approvalId={call.approvalId} decision={call.approvalDecision} turnAllowed={allowsTurn(call)} onDecided={(d) => onDecide(call.id, d)} />
        )}
        <span className="ml-auto shrink-0 text-xs text-muted-foreground">{step.elapsedMs != null ? formatDuration(step.elapsedMs) : ""}</span>
        {openable && (
          <button type="button" aria-label={open ? texts.tools.hideDetails : texts.tools.showDetails} aria-expanded={open} onClick={() => setOpen((o) => !o)} className="shrink-0 rounded p-0.5 hover:bg-accent">
            <ChevronDown className={cn("size-3.5 transition-transform", !open && "-rotate-90")} />
          </button>
        )}
      </div>
      {step.status === "error" && step.failure && (
        <pre className="my-1 max-h-32 overflow-auto whitespace-pre-wrap rounded border border-destructive/40 bg-destructive/10 p-2 text-xs text-destructive">{toolErrorText(step.failure)}</pre>
      )}
      {open && (
        <div className="ml-5 border-l pl-3">
          {step.subSteps?.length ? <StepList steps={step.subSteps} onDecide={onDecide} /> : preview && call ? <ApprovalPreview call={call} /> : <Details step={step} />}
        </div>
      )}
    </li>
  );
}

function StepList({ steps, onDecide }: { steps: ToolStep[]; onDecide?: Decide }) {
  return <ul className="flex flex-col">{steps.map((s) => <StepRow key={s.id} step={s} onDecide={onDecide} />)}</ul>;
}

export const ToolActivityCard = memo(function ToolActivityCard({ calls, onDecide }: { calls: ToolCallPart[]; onDecide?: Decide }) {
  const steps = useMemo(() => buildToolSteps(calls), [calls]);
  return (
    <div className="my-2 rounded-lg border bg-card px-3 py-1.5" data-tool-card>
      <StepList steps={steps} onDecide={onDecide} />
    </div>
  );
});
