// The answer to a tool call that waits for the user's permission, and the preview of what the call would do: the
// whole command, folder and file text the call carries, nothing left out of the page.
import { useRef, useState } from "react";
import { Check, X } from "lucide-react";
import { Tooltip } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { hasHiddenParts, textFigures, VisibleText, type TextMode } from "./ToolApprovalText";
import { parseArguments } from "./toolSteps";
import type { ApprovalDecision, ToolCallPart } from "./types";

const MODULE = "ToolApprovalButtons";

/**
 * The three answers to a waiting call. `turnAllowed` false leaves "Este turno" disabled, for a call whose card could
 * not show it whole: the user may still answer it once.
 */
export function ToolApprovalButtons({ approvalId, decision, onDecided, turnAllowed = true }: { approvalId: string; decision: ApprovalDecision | null | undefined; onDecided: (d: ApprovalDecision) => void; turnAllowed?: boolean }) {
  const [sending, setSending] = useState(false);
  const busy = useRef(false);
  const answer = async (d: ApprovalDecision) => {
    if (decision || busy.current || (d === "allow_turn" && !turnAllowed)) return;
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
      <Tooltip side="top" content={turnAllowed ? t.allowTurnTooltip : texts.chat.approvalCard.turnRefused}>
        <button type="button" disabled={sending || !turnAllowed} onClick={() => void answer("allow_turn")}
          className="rounded-md border px-2 py-0.5 text-xs disabled:opacity-50">{t.allowTurn}</button>
      </Tooltip>
      <button type="button" disabled={sending} onClick={() => void answer("allow_once")}
        className="inline-flex items-center gap-1 rounded-md bg-primary px-2 py-0.5 text-xs text-primary-foreground disabled:opacity-50">
        <Check className="size-3" />{t.allow}
      </button>
    </div>
  );
}

// The longest command the card draws. A longer one is shown in part, says so, and can only be allowed once.
export const COMMAND_SHOWN = 20_000;
// How much of a file text shows at first; the whole text is one click away.
const WRITE_FIRST = 2000;
const EDIT_FIRST = 1500;

const block = "max-h-80 overflow-auto whitespace-pre-wrap break-all rounded p-2 font-mono text-xs";

/** The first `n` characters of a text. */
const headOf = (text: string, n: number) => Array.from(text).slice(0, n).join("");
const lengthOf = (text: string) => textFigures(text).characters;

const shellArgs = (call: ToolCallPart) => (call.name === "shell_exec" ? parseArguments(call.arguments) : null);

/** Whether the waiting row offers a preview (a short plain shell command without a working folder does not). */
export function hasApprovalPreview(call: ToolCallPart): boolean {
  if (call.name !== "shell_exec") return true;
  const args = shellArgs(call);
  if (!args) return !!call.arguments;
  if (typeof args.command !== "string") return true;
  // Anything beside the command (its folder, its time limit) is shown with it.
  return args.command.length > 30 || hasHiddenParts(args.command, "command") || Object.keys(args).some((k) => k !== "command");
}

/** Whether the call may be allowed for the rest of the turn: not when its card cannot show the command whole. */
export function allowsTurn(call: ToolCallPart): boolean {
  const command = shellArgs(call)?.command;
  return typeof command !== "string" || lengthOf(command) <= COMMAND_SHOWN;
}

function Figures({ text }: { text: string }) {
  const { characters, lines } = textFigures(text);
  return <div className="text-muted-foreground" data-approval-figures>{texts.chat.approvalCard.figures(characters, lines)}</div>;
}

/** A text that may be long: its first part, its figures, and the whole text on demand. */
function LongText({ text, first, mode, tone }: { text: string; first: number; mode: TextMode; tone: string }) {
  const t = texts.chat.approvalCard;
  const [whole, setWhole] = useState(false);
  const characters = lengthOf(text);
  const cut = !whole && characters > first;
  return (
    <div className="flex flex-col gap-1">
      <pre className={`${block} ${tone}`} data-approval-text>
        <VisibleText text={cut ? headOf(text, first) : text} mode={mode} />
        {cut && "…"}
      </pre>
      <div className="flex items-center gap-2">
        <Figures text={text} />
        {characters > first && (
          <button type="button" className="rounded border px-1.5 hover:bg-accent" onClick={() => setWhole((w) => !w)}>
            {whole ? t.showLess : t.showAll(characters)}
          </button>
        )}
      </div>
    </div>
  );
}

/** What the marks mean, under texts that have any. */
const MarksNote = ({ texts: shown, mode }: { texts: string[]; mode: TextMode }) =>
  shown.some((s) => hasHiddenParts(s, mode)) ? <div className="italic text-muted-foreground">{texts.chat.approvalCard.marksNote}</div> : null;

/** Arguments as indented JSON, with what cannot be seen made visible. */
function WholeArguments({ value }: { value: unknown }) {
  const text = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  return <pre className={`${block} bg-muted`}><VisibleText text={text} mode="file" /></pre>;
}

function PathLine({ path }: { path: unknown }) {
  return typeof path === "string" ? <div className="break-all font-mono"><VisibleText text={path} mode="command" /></div> : null;
}

function CommandPreview({ args }: { args: Record<string, unknown> }) {
  const t = texts.chat.approval;
  const c = texts.chat.approvalCard;
  const command = args.command as string;
  const { command: _command, working_dir: folder, ...rest } = args;
  const characters = lengthOf(command);
  const tooLong = characters > COMMAND_SHOWN;
  return (
    <div className="flex flex-col gap-1 text-xs" data-approval-preview="shell_exec">
      {folder !== undefined && folder !== null && folder !== "" && (
        <div className="break-all" data-approval-folder>
          {t.directory} <span className="font-mono"><VisibleText text={String(folder)} mode="command" /></span>
        </div>
      )}
      <div>{c.command}</div>
      <pre className={`${block} bg-muted`} data-approval-command>
        ${" "}<VisibleText text={tooLong ? headOf(command, COMMAND_SHOWN) : command} mode="command" />
        {tooLong && "…"}
      </pre>
      <Figures text={command} />
      {tooLong && <div className="font-medium text-destructive" data-approval-too-long>{c.tooLong(characters, COMMAND_SHOWN)}</div>}
      <MarksNote texts={[command]} mode="command" />
      {Object.keys(rest).length > 0 && (
        <>
          <div>{c.otherArguments}</div>
          <WholeArguments value={rest} />
        </>
      )}
    </div>
  );
}

export function ApprovalPreview({ call }: { call: ToolCallPart }) {
  const t = texts.chat.approval;
  if (!call.arguments) return null;
  const args = parseArguments(call.arguments);
  if (!args) return <WholeArguments value={call.arguments} />;
  const whole = <WholeArguments value={args} />;
  if (call.name === "fs_edit_file") {
    // The edit tool takes a list of replacements; each one is shown with its old and new text.
    const edits = Array.isArray(args.edits) ? (args.edits as Record<string, unknown>[]) : null;
    if (!edits || edits.some((e) => typeof e?.old_text !== "string" || typeof e?.new_text !== "string")) return whole;
    return (
      <div className="flex flex-col gap-1 text-xs" data-approval-preview="fs_edit_file">
        <PathLine path={args.path} />
        {edits.map((e, i) => (
          <div key={i} className="flex flex-col gap-1">
            <div>{t.replace}</div>
            <LongText text={e.old_text as string} first={EDIT_FIRST} mode="file" tone="bg-red-100 dark:bg-red-950" />
            <div>{t.with}</div>
            <LongText text={e.new_text as string} first={EDIT_FIRST} mode="file" tone="bg-green-100 dark:bg-green-950" />
          </div>
        ))}
        <MarksNote texts={edits.flatMap((e) => [e.old_text as string, e.new_text as string])} mode="file" />
        {args.dry_run === true && <div className="italic text-muted-foreground">{t.dryRun}</div>}
      </div>
    );
  }
  if (call.name === "fs_write_file") {
    if (typeof args.content !== "string") return whole;
    return (
      <div className="flex flex-col gap-1 text-xs" data-approval-preview="fs_write_file">
        <PathLine path={args.path} />
        <div>{t.content}</div>
        <LongText text={args.content} first={WRITE_FIRST} mode="file" tone="bg-muted" />
        <MarksNote texts={[args.content]} mode="file" />
      </div>
    );
  }
  if (call.name === "shell_exec" && typeof args.command === "string") return <CommandPreview args={args} />;
  return whole;
}
