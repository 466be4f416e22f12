// A tool call's text as the approval card shows it: every character the call carries is either drawn as itself or
// as a counted mark, so that nothing that will run or be written can hide in white space, in blank lines, behind
// control characters or behind characters that reorder what the eye reads.
import { texts } from "@/texts";

export type TextSegment = { kind: "text"; text: string } | { kind: "mark"; label: string };

/**
 * "command": text a shell reads, where tabs, carriage returns and long gaps change what runs.
 * "file": text written to a file, where tabs and Windows line ends are ordinary.
 */
export type TextMode = "command" | "file";

// Runs at least this long are shown as a count: shorter gaps and a blank line or two read plainly.
const LONG_BLANKS: Record<TextMode, number> = { command: 8, file: 32 };
const LONG_BREAKS = 4;

// Characters that change the reading order, and the invisible or odd ones, searched for by their Unicode classes.
const DIRECTION = /^[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]$/u;
const HIDDEN = /[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}]|[^\S\n ]|[\u115F\u1160\u2800\u3164\uFFA0]/u;

const codeOf = (ch: string) => `U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")}`;

function labelOf(ch: string, count: number): string {
  const t = texts.chat.approvalCard.marks;
  if (ch === " ") return t.spaces(count);
  if (ch === "\t") return t.tabs(count);
  if (ch === "\n") return t.breaks(count);
  if (ch === "\r") return t.returns(count);
  const name = DIRECTION.test(ch) ? t.direction(codeOf(ch)) : /\p{Zs}/u.test(ch) ? t.space(codeOf(ch)) : codeOf(ch);
  return count > 1 ? `${count} × ${name}` : name;
}

/** Whether a character is drawn as a mark wherever it stands. */
function alwaysMarked(ch: string, mode: TextMode): boolean {
  if (ch === "\n" || ch === " ") return false;
  if (mode === "file" && ch === "\t") return false;
  return HIDDEN.test(ch);
}

/**
 * The text cut into plain pieces and marks. Joined back, the plain pieces and the characters the marks stand for are
 * the text itself, in its order: a run of the same marked character becomes one mark with its count; a long run of
 * spaces (or, in a command, of tabs) and a run of line breaks are counted, the breaks keeping one line end so that
 * the next line starts where it starts.
 */
export function visibleSegments(text: string, mode: TextMode): TextSegment[] {
  const out: TextSegment[] = [];
  const plain = (s: string) => {
    const last = out.at(-1);
    if (last?.kind === "text") last.text += s;
    else if (s) out.push({ kind: "text", text: s });
  };
  const chars = Array.from(text);
  for (let i = 0; i < chars.length;) {
    const ch = chars[i];
    let j = i + 1;
    // In a file a Windows line end is one line end.
    const crlf = mode === "file" && ch === "\r" && chars[j] === "\n";
    if (crlf) {
      plain("\r\n");
      i += 2;
      continue;
    }
    while (j < chars.length && chars[j] === ch) j++;
    const run = j - i;
    if (ch === "\n" && run >= LONG_BREAKS) {
      out.push({ kind: "mark", label: labelOf(ch, run) });
      plain("\n");
    } else if ((ch === " " || (ch === "\t" && mode === "command")) && run >= LONG_BLANKS[mode]) {
      out.push({ kind: "mark", label: labelOf(ch, run) });
    } else if (alwaysMarked(ch, mode)) {
      out.push({ kind: "mark", label: labelOf(ch, run) });
    } else {
      plain(chars.slice(i, j).join(""));
    }
    i = j;
  }
  return out;
}

/** Whether the text holds anything that a plain rendering would hide. */
export function hasHiddenParts(text: string, mode: TextMode): boolean {
  return visibleSegments(text, mode).some((s) => s.kind === "mark");
}

/** The figures the card states under a text: its characters and its lines. */
export function textFigures(text: string): { characters: number; lines: number } {
  let characters = 0;
  let lines = 1;
  for (const ch of text) {
    characters++;
    if (ch === "\n") lines++;
  }
  return { characters, lines };
}

/**
 * The text drawn with its marks. In a command the characters are drawn strictly in their stored order (left to
 * right, whatever their script), as the shell reads them.
 */
export function VisibleText({ text, mode }: { text: string; mode: TextMode }) {
  const segments = visibleSegments(text, mode);
  return (
    <span dir="ltr" style={mode === "command" ? { unicodeBidi: "bidi-override", direction: "ltr" } : { unicodeBidi: "isolate" }}>
      {segments.map((s, i) =>
        s.kind === "text" ? s.text : (
          <span key={i} data-visible-mark className="mx-px rounded border border-amber-500 bg-amber-100 px-0.5 font-sans text-amber-900 dark:bg-amber-950 dark:text-amber-100">
            ⟨{s.label}⟩
          </span>
        ),
      )}
    </span>
  );
}
