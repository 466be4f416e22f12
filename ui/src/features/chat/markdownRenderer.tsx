// The Markdown renderer (GFM and TeX mathematics; raw HTML never rendered), loaded on first use. An answer is drawn
// block by block; each block's rendering is kept in a bounded cache, so a growing answer parses only its last block
// and a message drawn again (scrolled back into view, its thread reopened, a finished stream) parses nothing.
import { Children, createContext, memo, startTransition, Suspense, use, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement, type ReactNode } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import type { CitationMap } from "./citations";
import { CitationBadge } from "./CitationBadge";
import { FilePathLink } from "./FilePathLink";
import { GeneratedImage, GeneratedVideo } from "./GeneratedMedia";
import { loadedKatex, loadKatex } from "./katexLoader";
import { GrowingScan, splitOpenMath } from "./markdownBlocks";
import { convertTexDelimiters, inlineCodePath, insertPlaceholders, needsPlaceholders, splitPaths, splitPlaceholders, type MediaItem, type TextPiece } from "./markdownText";

type Plugin = (this: { data(): Record<string, unknown[]> }) => void;

// The syntax extensions of GFM and TeX mathematics are made once: their plugins would build them anew for every
// block parsed, and a growing answer parses its last block at every update.
const SYNTAX = (() => {
  const data: Record<string, unknown[]> = {};
  for (const plugin of [remarkGfm, remarkMath] as unknown as Plugin[]) plugin.call({ data: () => data });
  return { micromarkExtensions: data.micromarkExtensions ?? [], fromMarkdownExtensions: data.fromMarkdownExtensions ?? [] };
})();
function prebuiltSyntax(this: { data(): object }) {
  Object.assign(this.data(), SYNTAX);
}
const REMARK = [prebuiltSyntax];
const NO_MEDIA = new Map<string, MediaItem>();
const NO_CITATIONS: CitationMap = new Map();

// The block options with the formula components, made once KaTeX is there (see katexLoader).
let mathOptions: { plain: Options; placeholders: Options } | null = null;
function mathOptionsNow(): { plain: Options; placeholders: Options } | null {
  if (mathOptions) return mathOptions;
  const m = loadedKatex();
  if (!m) return null;
  const withFormulas = (o: Options): Options => ({ ...o, rehypePlugins: m.REHYPE_KATEX, components: { ...o.components, ...m.FORMULA_COMPONENTS } });
  mathOptions = { plain: withFormulas(OPTIONS.plain), placeholders: withFormulas(OPTIONS.placeholders) };
  return mathOptions;
}

interface Pieces {
  citations: CitationMap;
  media: Map<string, MediaItem>;
}
const PiecesContext = createContext<Pieces>({ citations: new Map(), media: NO_MEDIA });

function renderPieces(pieces: TextPiece[], { citations, media }: Pieces): ReactNode[] {
  return pieces.map((p, i) => {
    switch (p.kind) {
      case "text": return p.text;
      case "path": return <FilePathLink key={i} path={p.path} />;
      case "cite": {
        const c = citations.get(p.key);
        return c ? <CitationBadge key={i} citation={c} /> : null;
      }
      case "media": {
        const m = media.get(p.key);
        if (!m) return null;
        return m.kind === "image" ? <GeneratedImage key={i} src={m.src} alt={m.alt} /> : <GeneratedVideo key={i} src={m.src} alt={m.alt} />;
      }
    }
  });
}

/** Replaces the string children of an element by their pieces; other children are left to their own renderer. */
function transformChildren(children: ReactNode, split: (text: string) => ReactNode[]): ReactNode {
  return Children.map(children, (child) => {
    if (typeof child === "string") return <>{split(child)}</>;
    return child;
  });
}

// The components read citations and media from context, so a cached rendering stays valid for any message.
function buildComponents(withPlaceholders: boolean): Components {
  const splitter = (pieces: Pieces) => (text: string) => renderPieces(withPlaceholders ? splitPlaceholders(text) : splitPaths(text), pieces);
  const wrap = (Tag: keyof React.JSX.IntrinsicElements) =>
    function Wrapped({ children, node: _node, ...rest }: { children?: ReactNode; node?: unknown }) {
      const split = splitter(useContext(PiecesContext));
      const Element = Tag as React.ElementType;
      return <Element {...rest}>{transformChildren(children, split)}</Element>;
    };
  const textTags = withPlaceholders
    ? (["p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th", "blockquote", "strong", "em", "del"] as const)
    : (["p", "li", "strong", "em"] as const);
  const components: Components = {};
  for (const tag of textTags) (components as Record<string, unknown>)[tag] = wrap(tag);
  // A paragraph holding only a media placeholder would put a block inside <p>; render it as a block instead.
  const Paragraph = components.p as (props: { children?: ReactNode; node?: unknown }) => ReactNode;
  components.p = function MediaOrParagraph(props) {
    const pieces = useContext(PiecesContext);
    const only = Children.toArray(props.children);
    if (only.length === 1 && typeof only[0] === "string" && /^\{\{MEDIA:[^}]+\}\}$/.test(only[0].trim())) {
      return <div>{splitter(pieces)(only[0].trim())}</div>;
    }
    return <Paragraph {...props} />;
  };
  components.code = ({ children, className, node: _node, ...rest }) => {
    const text = String(children ?? "");
    const block = /language-/.test(className ?? "") || text.includes("\n");
    if (!block) {
      const path = inlineCodePath(text);
      if (path) return <FilePathLink path={path} />;
    }
    return <code className={className} {...rest}>{children}</code>;
  };
  components.img = ({ src, alt }) => {
    const source = typeof src === "string" ? src : "";
    if (!source) return null;
    if (alt?.startsWith("VIDEO:")) return <GeneratedVideo src={source} alt={alt.slice(6).trim()} />;
    return <GeneratedImage src={source} alt={alt ?? ""} />;
  };
  components.a = ({ href, children }) => (
    <a href={href} target="_blank" rel="noreferrer noopener" className="text-link underline underline-offset-2">
      {children}
    </a>
  );
  return components;
}
const OPTIONS = {
  plain: { remarkPlugins: REMARK, components: buildComponents(false), skipHtml: true },
  placeholders: { remarkPlugins: REMARK, components: buildComponents(true), skipHtml: true },
} satisfies Record<string, Options>;

// Renderings by block text; bounded by the text they hold (a rendering takes far more memory than its text), the
// least recently used going first.
const CACHE_CHARS = 150_000;
const cache = new Map<string, ReactElement>();
let cachedChars = 0;

/** Empties the renderings kept by block text and the typeset formulas kept by source. */
export function releaseCaches(): void {
  cache.clear();
  cachedChars = 0;
  loadedKatex()?.releaseTypeset();
}

const cacheKey = (body: string, withPlaceholders: boolean) => `${withPlaceholders ? "p" : "t"}\u0000${body}`;

function renderBlock(body: string, withPlaceholders: boolean, keep: boolean): ReactElement {
  const math = body.includes("$");
  const key = cacheKey(body, withPlaceholders);
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const options = (math && mathOptionsNow()) || OPTIONS;
  const element = Markdown({ ...(withPlaceholders ? options.placeholders : options.plain), children: body });
  if (keep && body.length <= CACHE_CHARS / 4) {
    cache.set(key, element);
    cachedChars += key.length;
    for (const [old] of cache) {
      if (cachedChars <= CACHE_CHARS) break;
      cache.delete(old);
      cachedChars -= old.length;
    }
  }
  return element;
}

/** `growing`: the end of a streamed answer, whose every version would only crowd the cache. */
const Block = memo(function Block({ text, withPlaceholders, citations, growing }: { text: string; withPlaceholders: boolean; citations: CitationMap; growing: boolean }) {
  // A block with mathematics before KaTeX is there waits for it, once; its text shows meanwhile (the Suspense fallback).
  if (text.includes("$") && !mathOptionsNow()) use(loadKatex());
  const { body, pieces } = useMemo(() => {
    if (!withPlaceholders) return { body: text, pieces: { citations, media: NO_MEDIA } };
    const { text: out, media } = insertPlaceholders(text, citations);
    return { body: out, pieces: { citations, media } };
  }, [text, withPlaceholders, citations]);
  return <PiecesContext value={pieces}>{renderBlock(body, withPlaceholders, !growing)}</PiecesContext>;
});

// Text not drawn before is drawn at most this much at once, in the update that brings it: the start of an answer
// drawn for the first time, the new characters of a growing one. Every other block waits as an empty box of about its
// height until it comes near the view, and is then drawn in the steps below, a few blocks per frame, in renderings
// React can interrupt: a finished answer far ahead of what its stream had shown, or a long answer opened, costs the
// page only what is on screen, and no frame waits long on it. A step's size follows what the last steps cost the page
// (script, style, layout and paint up to the next frame), so that rich text (formulas, tables) is drawn in smaller
// steps than prose.
const SYNC_CHARS = 800;
const STEP_TARGET_MS = 24;
const STEP_MIN_CHARS = 100;
const STEP_MAX_CHARS = 4000;
let stepChars = 600;

/** Adjusts the step size from a step of `chars` characters that took `ms` until the next frame. */
function learnStep(chars: number, ms: number) {
  if (chars <= 0 || ms <= 0) return;
  const fit = (chars * STEP_TARGET_MS) / ms;
  stepChars = Math.round(Math.min(STEP_MAX_CHARS, Math.max(STEP_MIN_CHARS, (stepChars + fit) / 2)));
}

/** How many blocks from `from` fit in `budget` characters of text not drawn before (at least one). */
function reachWithin(blocks: string[], from: number, budget: number, withPlaceholders: boolean, citations: CitationMap): number {
  let reach = from;
  while (reach < blocks.length) {
    const text = blocks[reach];
    const body = withPlaceholders ? insertPlaceholders(text, citations).text : text;
    const cost = cache.has(cacheKey(body, withPlaceholders)) ? 0 : text.length;
    if (cost > budget && reach > from) break;
    budget -= cost;
    reach++;
  }
  return reach;
}

/** A block waiting near the view: its box, its size in characters, and what draws it. */
interface Waiting {
  box: HTMLElement;
  chars: number;
  draw: () => void;
}

/**
 * The blocks near the view waiting to be drawn, in the order they came near, drawn one step per frame. Where the
 * engine does not keep the view in place by itself (scroll anchoring), a step whose blocks are all above the view
 * moves the scroll position by what they added, so that what the user reads stays where it is.
 */
const steps = (() => {
  const waiting = new Set<Waiting>();
  let frame = 0;
  let timer = 0;
  let current: { chars: number; started: number; below: HTMLElement | null; belowTop: number; scroller: HTMLElement | null } | null = null;
  let fallback = 0;
  const anchored = () => typeof CSS !== "undefined" && CSS.supports("overflow-anchor", "auto");
  const scrollerOf = (el: HTMLElement) => el.closest<HTMLElement>("[data-chat-scroller], [data-mini-chat-messages]");
  const contentTop = (el: HTMLElement, scroller: HTMLElement) => el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;

  function schedule() {
    if (frame || timer || current || !waiting.size) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      timer = window.setTimeout(() => {
        timer = 0;
        run();
      }, 0);
    });
  }

  function run() {
    if (current || !waiting.size) return;
    const all = [...waiting];
    const scroller = scrollerOf(all[0].box);
    const viewTop = scroller?.getBoundingClientRect().top ?? 0;
    const above = (w: Waiting) => w.box.getBoundingClientRect().bottom <= viewTop;
    // One step draws blocks of one side of the view's top, those on screen and below first.
    const side = all.every(above);
    const batch: Waiting[] = [];
    let budget = stepChars;
    let chars = 0;
    for (const w of all) {
      if (above(w) !== side) continue;
      if (batch.length && w.chars > budget) break;
      batch.push(w);
      budget -= w.chars;
      chars += w.chars;
    }
    for (const w of batch) waiting.delete(w);
    let below: HTMLElement | null = null;
    if (side && scroller && !anchored()) {
      const last = batch.reduce((a, b) => (a.box.compareDocumentPosition(b.box) & Node.DOCUMENT_POSITION_FOLLOWING ? b : a));
      below = (last.box.nextElementSibling as HTMLElement | null) ?? (last.box.closest<HTMLElement>("[data-message-id]")?.nextElementSibling as HTMLElement | null);
    }
    current = { chars, started: performance.now(), below, belowTop: below && scroller ? contentTop(below, scroller) : 0, scroller };
    // Blocks that go away before their drawing is committed would leave the step open; such a step teaches nothing.
    fallback = window.setTimeout(() => {
      current = null;
      schedule();
    }, 1000);
    startTransition(() => {
      for (const w of batch) w.draw();
    });
  }

  /** Called in the commit that draws a step's blocks (the first of them to get there ends the step). */
  function committed() {
    const step = current;
    if (!step) return;
    current = null;
    clearTimeout(fallback);
    if (step.below?.isConnected && step.scroller) step.scroller.scrollTop += contentTop(step.below, step.scroller) - step.belowTop;
    // The step's cost is known once the frame that shows it has been drawn: the task after the next animation frame.
    requestAnimationFrame(() => {
      window.setTimeout(() => {
        learnStep(step.chars, performance.now() - step.started);
        schedule();
      }, 0);
    });
  }

  return {
    add(w: Waiting) {
      waiting.add(w);
      schedule();
    },
    remove(w: Waiting) {
      waiting.delete(w);
    },
    committed,
  };
})();

// One observer per scrolling area: a block waits to be drawn while it is within a screen of the view.
const nearWatchers = new Map<Element | null, { observer: IntersectionObserver; callbacks: Map<Element, (near: boolean) => void> }>();
function watchNear(el: HTMLElement, onChange: (near: boolean) => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    onChange(true);
    return () => undefined;
  }
  const root = el.closest("[data-chat-scroller], [data-mini-chat-messages]");
  let watcher = nearWatchers.get(root);
  if (!watcher) {
    const callbacks = new Map<Element, (near: boolean) => void>();
    const observer = new IntersectionObserver((entries) => {
      for (const e of entries) callbacks.get(e.target)?.(e.isIntersecting);
    }, { root, rootMargin: "100% 0px" });
    watcher = { observer, callbacks };
    nearWatchers.set(root, watcher);
  }
  const w = watcher;
  w.callbacks.set(el, onChange);
  w.observer.observe(el);
  return () => {
    w.observer.unobserve(el);
    w.callbacks.delete(el);
    if (!w.callbacks.size) {
      w.observer.disconnect();
      nearWatchers.delete(root);
    }
  };
}

/** About the height a block takes once drawn, for its box while it waits. */
function waitingHeight(text: string): number {
  let lines = 0;
  for (const line of text.split("\n")) if (line.trim()) lines += Math.max(1, Math.ceil(line.length / 90));
  return Math.max(1, lines) * 26;
}

interface BlockProps {
  withPlaceholders: boolean;
  citations: CitationMap;
  fallback: (text: string) => ReactNode;
}

/** A block drawn now (`eager`), or once it has come near the view and its step is there; drawn, it stays drawn. */
const LazyBlock = memo(function LazyBlock({ text, eager, growing, ...props }: BlockProps & { text: string; eager: boolean; growing: boolean }) {
  const [granted, setGranted] = useState(false);
  const drawn = eager || granted;
  const box = useRef<HTMLDivElement>(null);
  const wasDrawn = useRef(drawn);
  useLayoutEffect(() => {
    if (drawn && !wasDrawn.current) steps.committed();
    wasDrawn.current = drawn;
  }, [drawn]);
  useEffect(() => {
    const el = box.current;
    if (drawn || !el) return;
    const waiting: Waiting = { box: el, chars: text.length, draw: () => setGranted(true) };
    const stop = watchNear(el, (near) => (near ? steps.add(waiting) : steps.remove(waiting)));
    return () => {
      stop();
      steps.remove(waiting);
    };
  }, [drawn, text.length]);
  if (!drawn) return <div ref={box} aria-hidden data-block-waiting style={{ height: waitingHeight(text) }} />;
  return (
    <BlockBoundary text={text} fallback={props.fallback}>
      <Block text={text} withPlaceholders={props.withPlaceholders} citations={props.citations} growing={growing} />
    </BlockBoundary>
  );
});

// Blocks are drawn in groups that are left alone while the answer grows, so an update goes through a few groups and
// the blocks of the last one, whatever the length of the answer.
const GROUP = 32;

/**
 * A group none of whose blocks is drawn waits as one box while it is far from the view, and opens into its blocks
 * (each waiting on its own) once it comes near; opened, it stays open. The hundreds of blocks of a long answer
 * ahead of what its stream had shown then cost every frame a few boxes to lay out and watch, not a box each.
 */
const BlockGroup = memo(
  function BlockGroup({ blocks, growing, eager, ...props }: BlockProps & { blocks: string[]; growing: number; eager: number }) {
    const [open, setOpen] = useState(eager > 0 || growing >= 0);
    if (!open && (eager > 0 || growing >= 0)) setOpen(true);
    const box = useRef<HTMLDivElement>(null);
    useEffect(() => {
      const el = box.current;
      if (open || !el) return;
      return watchNear(el, (near) => near && setOpen(true));
    }, [open]);
    if (!open) return <div ref={box} aria-hidden data-blocks-waiting={blocks.length} style={{ height: blocks.reduce((h, b) => h + waitingHeight(b), 0) }} />;
    return blocks.map((b, i) => <LazyBlock key={i} text={b} eager={i < eager} growing={i === growing} {...props} />);
  },
  (a, b) =>
    a.growing === b.growing && a.eager === b.eager && a.withPlaceholders === b.withPlaceholders && a.citations === b.citations &&
    a.fallback === b.fallback && a.blocks.length === b.blocks.length && a.blocks.every((t, i) => t === b.blocks[i]),
);

/**
 * An answer's text drawn block by block. While `streaming`, a display formula whose end has not arrived shows as
 * its source until it is complete, so that a half formula is not typeset again at every update. The text is split
 * again only from its last block on while it grows (see GrowingScan).
 */
export function MarkdownBlocks({ text, citations, streaming, fallback }: { text: string; citations: CitationMap; streaming: boolean; fallback: (text: string) => ReactNode }) {
  const scanner = useRef<GrowingScan>(null);
  const marked = useRef({ count: 0, found: false });
  const { blocks, openMath, withPlaceholders } = useMemo(() => {
    scanner.current ??= new GrowingScan(convertTexDelimiters);
    const scan = scanner.current.update(text);
    // Whether citation or media markers occur: the finished blocks are looked at once.
    const m = marked.current;
    if (scan.finished < m.count) marked.current = { count: 0, found: false };
    const seen = marked.current;
    if (scan.finished > seen.count) {
      seen.found ||= needsPlaceholders(scan.blocks.slice(seen.count, scan.finished).join(""), NO_CITATIONS);
      seen.count = scan.finished;
    }
    const rest = scan.blocks.length > scan.finished ? scan.blocks.slice(scan.finished).join("") : "";
    return { ...scan, withPlaceholders: seen.found || needsPlaceholders(rest, citations) };
  }, [text, citations]);
  let pending = "";
  let shown = blocks;
  if (streaming && openMath && blocks.length) {
    const split = splitOpenMath(blocks.at(-1)!);
    pending = split.pending;
    shown = split.before ? [...blocks.slice(0, -1), split.before] : blocks.slice(0, -1);
  }
  // The blocks drawn at once: those drawn before, and (but in the update that jumps ahead, below) new text within
  // the budget. A text that jumps ahead of what is drawn (the stored answer taking over from its stream, far ahead
  // of the typewriter) draws nothing in the update that brings it, so that the turn's end is not one long task of
  // parsing and typesetting.
  const drawn = useRef(0);
  const from = Math.min(drawn.current, shown.length);
  const seenBlocks = useRef(blocks);
  const jumped = !streaming && from > 0 && seenBlocks.current !== blocks;
  const reach = jumped ? from : reachWithin(shown, from, SYNC_CHARS, withPlaceholders, citations);
  useLayoutEffect(() => {
    drawn.current = Math.max(drawn.current, reach);
    seenBlocks.current = blocks;
  });
  const last = streaming ? shown.length - 1 : -1;
  const groups: ReactNode[] = [];
  for (let g = 0; g * GROUP < shown.length; g++) {
    const start = g * GROUP;
    const end = Math.min(shown.length, start + GROUP);
    groups.push(
      <BlockGroup
        key={g} blocks={shown.slice(start, end)} growing={last >= start && last < end ? last - start : -1} eager={Math.max(0, Math.min(GROUP, reach - start))}
        withPlaceholders={withPlaceholders} citations={citations} fallback={fallback}
      />,
    );
  }
  return (
    <>
      {groups}
      {pending && <div className="whitespace-pre-wrap text-muted-foreground" data-math-pending>{pending}</div>}
    </>
  );
}

function BlockBoundary({ text, fallback, children }: { text: string; fallback: (text: string) => ReactNode; children: ReactNode }) {
  return <Suspense fallback={fallback(text)}>{children}</Suspense>;
}
