// The answer to a tool call that waits for the user's permission, and the preview of what the call would do.
import { useRef, useState } from "react";
import { Check, X } from "lucide-react";
import { Tooltip } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { parseArguments } from "./toolSteps";
import type { ApprovalDecision, ToolCallPart } from "./types";

const MODULE = "ToolApprovalButtons";

export function ToolApprovalButtons({ approvalId, decision, onDecided }: { approvalId: string; decision: ApprovalDecision | null | undefined; onDecided: (d: ApprovalDecision) => void }) {
  const [sending, setSending] = useState(false);
  const busy = useRef(false);
  const answer = async (d: ApprovalDecision) => {
    if (decision || busy.current) return;
    busy.current = true;
    setSending(true);
    try {
      await invoke("respond_to_tool_approval", { approvalId, decision: d });
      onDecided(d);
    } catch (error) {
      logger.error(MODULE, `Failed to send approval decision: ${String(error)}`);
      busy.current = false;
      setSending(false);
    }
  };
  const t = texts.chat.approval;
  return (
    <div className="flex items-center gap-1" onClick={(e) => e.stopPropagation()}>
      <button type="button" disabled={sending} onClick={() => void answer("reject")}
        className="inline-flex items-center gap-1 rounded-md bg-destructive px-2 py-0.5 text-xs text-white disabled:opacity-50">
        <X className="size-3" />{t.reject}
      </button>
      <Tooltip side="top" content={t.allowTurnTooltip}>
        <button type="button" disabled={sending} onClick={() => void answer("allow_turn")}
          className="rounded-md border px-2 py-0.5 text-xs disabled:opacity-50">{t.allowTurn}</button>
      </Tooltip>
      <button type="button" disabled={sending} onClick={() => void answer("allow_once")}
        className="inline-flex items-center gap-1 rounded-md bg-primary px-2 py-0.5 text-xs text-primary-foreground disabled:opacity-50">
        <Check className="size-3" />{t.allow}
      </button>
    </div>
  );
}

const cut = (text: unknown, n: number) => {
  const s = typeof text === "string" ? text : JSON.stringify(text ?? "");
  return s.length > n ? `${s.slice(0, n)}…` : s;
};
const block = "max-h-40 overflow-auto whitespace-pre-wrap break-all rounded p-2 font-mono text-xs";

/** Whether the waiting row offers a preview (a short shell command without a working folder does not). */
export function hasApprovalPreview(call: ToolCallPart): boolean {
  if (call.name !== "shell_exec") return true;
  const args = parseArguments(call.arguments);
  if (!args) return !!call.arguments;
  return !!args.working_dir || String(args.command ?? "").length > 30;
}

export function ApprovalPreview({ call }: { call: ToolCallPart }) {
  const t = texts.chat.approval;
  if (!call.arguments) return null;
  const args = parseArguments(call.arguments);
  if (!args) return <pre className={`${block} bg-muted`}>{call.arguments}</pre>;
  const whole = <pre className={`${block} bg-muted`}>{JSON.stringify(args, null, 2)}</pre>;
  if (call.name === "fs_edit_file") {
    // The edit tool takes a list of replacements; each one is shown with its old and new text.
    const edits = Array.isArray(args.edits) ? (args.edits as Record<string, unknown>[]) : null;
    if (!edits || edits.some((e) => typeof e?.old_text !== "string" || typeof e?.new_text !== "string")) return whole;
    return (
      <div className="flex flex-col gap-1 text-xs">
        {typeof args.path === "string" && <div className="font-mono">{args.path}</div>}
        {edits.map((e, i) => (
          <div key={i} className="flex flex-col gap-1">
            <div>{t.replace}</div>
            <pre className={`${block} bg-red-100 dark:bg-red-950`}>{cut(e.old_text, 1500)}</pre>
            <div>{t.with}</div>
            <pre className={`${block} bg-green-100 dark:bg-green-950`}>{cut(e.new_text, 1500)}</pre>
          </div>
        ))}
        {args.dry_run === true && <div className="italic text-muted-foreground">{t.dryRun}</div>}
      </div>
    );
  }
  if (call.name === "fs_write_file") {
    if (typeof args.content !== "string") return whole;
    return (
      <div className="flex flex-col gap-1 text-xs">
        <div>{t.content}</div>
        <pre className={`${block} bg-muted`}>{cut(args.content, 2000)}</pre>
      </div>
    );
  }
  if (call.name === "shell_exec") {
    return (
      <div className="flex flex-col gap-1 text-xs">
        {!!args.working_dir && <div>{t.directory} <span className="font-mono">{String(args.working_dir)}</span></div>}
        <pre className={`${block} bg-muted`}>$ {cut(args.command, 600)}</pre>
      </div>
    );
  }
  return whole;
}
