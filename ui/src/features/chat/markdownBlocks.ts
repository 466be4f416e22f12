// Splitting an answer's Markdown into top-level blocks that render the same one by one as together, so that a
// growing answer re-parses only its last block and finished blocks keep their rendering.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MATH_FENCE = /^ {0,3}\$\$([^$]*)$/;
const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Definitions are resolved across the whole text (footnotes, link references): such a text is never split.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

interface Scan {
  blocks: string[];
  /** The last block ends inside a display formula whose closing "$$" has not arrived. */
  openMath: boolean;
}

/**
 * Blocks of `text` split at blank lines outside code fences and display formulas. A line that is indented or would
 * continue a list after the blank line stays with the block before it, so lists keep their looseness and numbering.
 * Joining the blocks with "" gives back `text`.
 */
export function scanBlocks(text: string): Scan {
  if (DEFINITION.test(text)) return { blocks: text ? [text] : [], openMath: false };
  const blocks: string[] = [];
  let start = 0;
  let fence: { char: string; length: number } | null = null;
  let math = false;
  let blank = false;
  let list = false;
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const next = end < 0 ? text.length : end + 1;
    const line = text.slice(at, end < 0 ? text.length : end);
    if (fence) {
      const m = FENCE.exec(line);
      if (m && m[1][0] === fence.char && m[1].length >= fence.length && !line.slice(m[0].length).trim()) fence = null;
    } else if (math) {
      if (/^ {0,3}\$\$\s*$/.test(line)) math = false;
    } else if (!line.trim()) {
      blank = true;
    } else {
      const indented = /^[ \t]/.test(line);
      const item = LIST_ITEM.test(line);
      if (blank && at > start && !indented && !(list && item)) {
        blocks.push(text.slice(start, at));
        start = at;
        list = false;
      }
      blank = false;
      if (item && !indented) list = true;
      const f = FENCE.exec(line);
      if (f && !(f[1][0] === "`" && line.slice(f[0].length).includes("`"))) fence = { char: f[1][0], length: f[1].length };
      else if (MATH_FENCE.test(line)) math = true;
    }
    at = next;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return { blocks, openMath: math };
}

/** Splits a block whose display formula is still open into the part before the formula and the formula so far. */
export function splitOpenMath(block: string): { before: string; pending: string } {
  const lines = block.split("\n");
  let open = -1;
  let inside = false;
  lines.forEach((line, i) => {
    if (!inside && MATH_FENCE.test(line)) {
      inside = true;
      open = i;
    } else if (inside && /^ {0,3}\$\$\s*$/.test(line)) inside = false;
  });
  if (!inside || open < 0) return { before: block, pending: "" };
  return { before: lines.slice(0, open).join("\n"), pending: lines.slice(open).join("\n") };
}
