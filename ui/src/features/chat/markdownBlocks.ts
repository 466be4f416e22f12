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

const OPEN_TEX = /\\\[|\\\(/;

/**
 * The blocks of a text that grows at its end (a streamed answer), scanned again only from the start of its last
 * block: the blocks before it are finished and kept, so the work of an update does not grow with the answer. `tex`
 * turns the raw text into the text that is split (TeX delimiters made Markdown maths); a text that is not the last
 * one grown is scanned whole. Not for use from more than one component at a time.
 */
export class GrowingScan {
  /** Raw text of the finished blocks, and those blocks. */
  private raw = "";
  private finished: string[] = [];

  constructor(private readonly tex: (raw: string) => string) {}

  update(text: string): Scan & { finished: number } {
    if (!text.startsWith(this.raw)) {
      this.raw = "";
      this.finished = [];
    }
    let rawTail = text.slice(this.raw.length);
    let tail = this.tex(rawTail);
    // Definitions make the whole text one block (see scanBlocks).
    if (this.raw && DEFINITION.test(tail)) {
      this.raw = "";
      this.finished = [];
      rawTail = text;
      tail = this.tex(text);
    }
    const scan = scanBlocks(tail);
    const blocks = this.finished.length ? [...this.finished, ...scan.blocks] : scan.blocks;
    const finished = this.finished.length;
    this.advance(rawTail, tail, scan.blocks);
    return { blocks, openMath: scan.openMath, finished };
  }

  /**
   * Keeps the tail's settled blocks when a raw cut gives exactly them, converted apart. A display formula converted
   * later at the start of the rest brings its own leading line break, which a whole scan gives to the block before:
   * the blocks differ by that blank line only, and render the same.
   */
  private advance(rawTail: string, tail: string, blocks: string[]) {
    // The split before a block is settled once its first line is whole ("2" may still become the list item "2.").
    if (blocks.length < 2) return;
    const settled = blocks.at(-1)!.includes("\n") ? blocks.length - 1 : blocks.length - 2;
    if (settled < 1) return;
    const target = blocks.slice(0, settled).reduce((n, b) => n + b.length, 0);
    const bounds = new Map<number, number>();
    for (let i = 0, at = 0; i < settled; i++) bounds.set((at += blocks[i].length), i + 1);
    const keep = (cut: number, count: number) => {
      this.raw += rawTail.slice(0, cut);
      this.finished = [...this.finished, ...blocks.slice(0, count)];
    };
    // Nothing converted: the raw text splits where the converted one does. A delimiter left open in the finished part
    // could pair with one still to come, across the cut: such a part is never kept.
    if (rawTail === tail) {
      if (!OPEN_TEX.test(rawTail.slice(0, target))) keep(target, settled);
      return;
    }
    // Otherwise candidate cuts are raw line starts after a blank line, from the end, a few only.
    let tries = 0;
    for (let q = rawTail.lastIndexOf("\n\n", rawTail.length - 1); q >= 0 && tries < 6; q = rawTail.lastIndexOf("\n\n", q - 1), tries++) {
      let cut = q + 2;
      while (cut < rawTail.length && rawTail[cut] === "\n") cut++;
      const head = this.tex(rawTail.slice(0, cut));
      if (head.length > target) continue;
      const count = bounds.get(head.length);
      if (count === undefined || OPEN_TEX.test(head) || !tail.startsWith(head) || this.tex(rawTail.slice(cut)) !== tail.slice(head.length)) continue;
      return keep(cut, count);
    }
  }
}
