// One displayed message: the user's bubble, or the assistant's answer with reasoning, text, tool activity, sources,
// footer and copy menu; an answer still streaming shows its caret and approval controls instead of sources and footer.
import { Fragment, memo, useCallback, useEffect, useMemo, useState } from "react";
import { Brain, Check, ChevronDown, Copy, FileText, Image as ImageIcon } from "lucide-react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { describeBackendText, looksEnglish } from "@/lib/backendText";

/** A failed turn's stored text as its mark says it: the sentence, then the detail if it is the program's Spanish. */
function failedTurnSentence(stored: string): string {
  const shown = describeBackendText(stored);
  return shown.detail && !looksEnglish(shown.detail) && /[áéíóúñ¿¡]/i.test(shown.detail) ? `${shown.text} ${shown.detail}` : shown.text;
}
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { extractCitations, type CitationMap } from "./citations";
import { SourcesList } from "./CitationBadge";
import { MarkdownContent } from "./MarkdownContent";
import { bodyBlocks, markdownToPlain, splitThink, stripThink } from "./messageBody";
import { useTypewriter, type LiveAnswer } from "./StreamingMessage";
import { ToolActivityCard } from "./ToolActivityCard";
import { SpeakerButton } from "@/features/voice/SpeakerButton";
import type { DisplayMessage, TokenUsage } from "./types";

export function ReasoningBlock({ text, thinking, open: startOpen }: { text: string; thinking: boolean; open: boolean }) {
  const [open, setOpen] = useState(startOpen);
  return (
    <div className="my-2 rounded-md border-l-2 pl-3 text-sm text-muted-foreground" data-reasoning>
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex items-center gap-1">
        <Brain className="size-4" />
        {thinking ? texts.chat.message.thinking : texts.chat.message.reasoning}
        <ChevronDown className={cn("size-3.5", !open && "-rotate-90")} />
      </button>
      {open && <div className="mt-1 whitespace-pre-wrap">{text}</div>}
    </div>
  );
}

const formatTokens = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n));
const formatElapsed = (ms: number) => (ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`);

export function footerText(timestamp: number, role: string, elapsedMs?: number, usage?: TokenUsage): string {
  const d = new Date(timestamp);
  let line = `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
  if (role !== "assistant") return line;
  if (elapsedMs) line += ` · ${formatElapsed(elapsedMs)}`;
  if (usage?.total_tokens) {
    line += ` · ${texts.chat.message.tokens(formatTokens(usage.total_tokens))}`;
    if ((usage.reasoning_tokens ?? 0) > 0) line += texts.chat.message.reasoningTokens(usage.reasoning_tokens!);
  }
  if ((usage?.cached_input_tokens ?? 0) > 0) line += ` · ${texts.chat.message.cachedTokens(usage!.cached_input_tokens!)}`;
  return line;
}

function CopyMenu({ markdown }: { markdown: string }) {
  const [copied, setCopied] = useState(false);
  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    });
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button type="button" aria-label={texts.chat.message.copy} className="rounded p-1 hover:bg-accent">
          {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuItem onSelect={() => copy(markdown)}>{texts.chat.message.copyMarkdown}</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => copy(markdownToPlain(markdown))}>{texts.chat.message.copyText}</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

const openFile = (path: string) => void invoke("open_file_in_system", { path }).catch(() => undefined);

function UserMessage({ message, compact }: { message: DisplayMessage; compact?: boolean }) {
  return (
    <div className="flex flex-col items-end gap-1" data-message-role="user">
      <div className="max-w-[80%] whitespace-pre-wrap rounded-2xl bg-primary px-4 py-2 text-primary-foreground">{message.content}</div>
      {!!message.attachments?.length && (
        <div className="flex flex-wrap justify-end gap-1">
          {message.attachments.map((a) => (
            <button key={a.path} type="button" title={a.name} onClick={() => a.path && openFile(a.path)} className="flex items-center gap-1 rounded border px-2 py-0.5 text-xs">
              {a.type === "image" ? <ImageIcon className="size-3" /> : <FileText className="size-3" />}
              <span className="max-w-40 truncate">{a.name}</span>
            </button>
          ))}
        </div>
      )}
      {!!message.contextItems?.length && (
        <div className="flex flex-wrap items-center justify-end gap-1 text-xs">
          <span className="text-muted-foreground">{texts.chat.input.context}</span>
          {message.contextItems.map((c, i) => (
            <button key={i} type="button" onClick={() => c.path && openFile(c.path)} className="rounded border px-2 py-0.5">{c.title}</button>
          ))}
        </div>
      )}
      {!compact && <div className="text-xs text-muted-foreground">{footerText(message.timestamp, "user")}</div>}
    </div>
  );
}

const NO_CITATIONS: CitationMap = new Map();
// Citation markers whose number has not arrived in full are left out of a streamed text.
const STREAM_MARKER = / ?\[\d{1,2}\](?!\()/g;

/** One text of an answer; the last text of a streamed answer is typed out. */
function AnswerText({ text, citations, typing, paused, onCaughtUp }: { text: string; citations: CitationMap; typing: boolean; paused?: boolean; onCaughtUp?: (done: boolean) => void }) {
  const shown = useTypewriter(text, typing, paused);
  const done = shown >= text.length;
  useEffect(() => onCaughtUp?.(done), [done, onCaughtUp]);
  return <MarkdownContent text={done ? text : text.slice(0, shown)} citations={citations} streaming={typing} />;
}

/**
 * An answer, stored or (with `live`) still streaming. Both draw their texts at the same places with the same keys,
 * so the stored message that replaces a streamed answer in its row keeps what the stream had drawn.
 */
function AssistantMessage({ message, live, compact }: { message: DisplayMessage; live?: LiveAnswer; compact?: boolean }) {
  const think = useMemo(() => splitThink(message.content), [message.content]);
  const { map, content } = useMemo(() => extractCitations(think.visible, message.numberedSources), [think.visible, message.numberedSources]);
  const citations = map.size ? map : NO_CITATIONS;
  const reasoning = think.reasoning || message.reasoningContent || "";
  const blocks = useMemo(() => bodyBlocks(message.parts), [message.parts]);
  const hasReasoningPart = blocks.some((b) => b.kind === "reasoning");
  const lastText = live ? blocks.findLast((b) => b.kind === "text")?.index : undefined;
  const [typedUp, setTypedUp] = useState(false);
  const onCaughtUp = useCallback((done: boolean) => setTypedUp(done), []);
  const caughtUp = lastText === undefined || typedUp;
  useEffect(() => {
    if (live && !live.generating && caughtUp) live.onSettled();
  }, [live, caughtUp]);
  // Reasoning and tool cards are keyed apart while streaming: they open and close differently once stored.
  const body = blocks.map((b) => {
    if (b.kind === "reasoning") {
      return live ? <ReasoningBlock key={`live-${b.index}`} text={b.text} thinking open /> : <ReasoningBlock key={b.index} text={b.text} thinking={false} open={false} />;
    }
    if (b.kind === "tools" && compact) return null;
    if (b.kind === "tools") return live ? <ToolActivityCard key={`live-${b.index}`} calls={b.calls} onDecide={live.onDecide} /> : <ToolActivityCard key={b.index} calls={b.calls} />;
    if (!live) {
      return (
        <Fragment key={b.index}>
          {null}
          <AnswerText text={extractCitations(stripThink(b.text), message.numberedSources).content} citations={citations} typing={false} />
        </Fragment>
      );
    }
    const streamed = splitThink(b.text);
    const text = streamed.visible.replace(STREAM_MARKER, "");
    if (!text && b.index !== lastText && !streamed.reasoning) return null;
    const last = b.index === lastText;
    return (
      <Fragment key={b.index}>
        {streamed.reasoning && !hasReasoningPart ? <ReasoningBlock text={streamed.reasoning} thinking={streamed.thinking} open /> : null}
        <AnswerText text={text} citations={NO_CITATIONS} typing={last} paused={live.paused} onCaughtUp={last ? onCaughtUp : undefined} />
      </Fragment>
    );
  });
  return (
    <div className="flex flex-col gap-1" data-message-role="assistant" data-streaming={live ? "" : undefined}>
      {!live && reasoning && !hasReasoningPart && <ReasoningBlock text={reasoning} thinking={think.thinking} open={think.thinking} />}
      {blocks.length || live ? body : content.trim() ? <MarkdownContent text={content} citations={citations} /> : null}
      {/* A failed turn's mark: the sentence the user was told, with the program's own Spanish hint when it gave one
          (a service's words went with the toast and the log). */}
      {!live && message.status === "error" && (message.errorText || (!blocks.length && !content.trim())) && (
        <p className="whitespace-pre-wrap rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-turn-error>
          {message.errorText ? failedTurnSentence(message.errorText) : texts.chat.message.failedTurn}
        </p>
      )}
      {live ? (
        (live.generating || !caughtUp) && <span className="inline-block h-4 w-2 animate-pulse bg-foreground/60" aria-hidden data-caret />
      ) : compact ? (
        map.size > 0 && <SourcesList map={map} />
      ) : (
        <>
          {map.size > 0 && <SourcesList map={map} />}
          <div className="flex items-center gap-2 text-xs text-muted-foreground">
            <span>{footerText(message.timestamp, "assistant", message.elapsedMs, message.tokenUsage)}</span>
            {message.status === "cancelled" && <span className="rounded bg-muted px-1.5">{texts.chat.message.stopped}</span>}
            {message.status === "error" && <span className="rounded bg-destructive px-1.5 text-white">{texts.chat.message.error}</span>}
            {content.trim() && (
              <>
                <CopyMenu markdown={content} />
                <SpeakerButton messageId={message.id} content={message.content} />
              </>
            )}
          </div>
        </>
      )}
    </div>
  );
}

/** `compact` (the mini chat): the texts, attachments and context items only — no tool activity, footer or menus. */
export const MessageView = memo(function MessageView({ message, live, compact }: { message: DisplayMessage; live?: LiveAnswer; compact?: boolean }) {
  return message.role === "user" ? <UserMessage message={message} compact={compact} /> : <AssistantMessage message={message} live={live} compact={compact} />;
});
