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
import { GrowingScan, splitOpenMath } from "./markdownBlocks";
import { convertTexDelimiters, inlineCodePath, insertPlaceholders, needsPlaceholders, splitPaths, splitPlaceholders, type MediaItem, type TextPiece } from "./markdownText";

type RehypePlugins = NonNullable<Options["rehypePlugins"]>;
const REMARK = [remarkGfm, remarkMath];
const NO_MEDIA = new Map<string, MediaItem>();
const NO_CITATIONS: CitationMap = new Map();

// KaTeX (and its style sheet) is a chunk of its own, fetched when a block first holds a "$".
let katex: RehypePlugins | null = null;
let katexModule: typeof import("./katexPlugin") | null = null;
let katexLoading: Promise<RehypePlugins> | null = null;
export function loadKatex(): Promise<RehypePlugins> {
  katexLoading ??= import("./katexPlugin").then((m) => {
    katexModule = m;
    return (katex = m.REHYPE_KATEX);
  });
  return katexLoading;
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
const COMPONENTS = { plain: buildComponents(false), placeholders: buildComponents(true) };

// Renderings by block text; bounded by the text they hold (a rendering takes far more memory than its text), the
// least recently used going first.
const CACHE_CHARS = 150_000;
const cache = new Map<string, ReactElement>();
let cachedChars = 0;

/** Empties the renderings kept by block text and the typeset formulas kept by source. */
export function releaseCaches(): void {
  cache.clear();
  cachedChars = 0;
  katexModule?.releaseTypeset();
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
  const element = Markdown({
    children: body,
    remarkPlugins: REMARK,
    rehypePlugins: math && katex ? katex : undefined,
    components: withPlaceholders ? COMPONENTS.placeholders : COMPONENTS.plain,
    skipHtml: true,
  });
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
  // A block with mathematics waits for KaTeX the first time; its text shows meanwhile (the Suspense fallback).
  if (text.includes("$") && !katex) use(loadKatex());
  const { body, pieces } = useMemo(() => {
    if (!withPlaceholders) return { body: text, pieces: { citations, media: NO_MEDIA } };
    const { text: out, media } = insertPlaceholders(text, citations);
    return { body: out, pieces: { citations, media } };
  }, [text, withPlaceholders, citations]);
  return <PiecesContext value={pieces}>{renderBlock(body, withPlaceholders, !growing)}</PiecesContext>;
});

// Text not drawn before is drawn at most this much at once; more (a finished answer far ahead of what its stream
// had shown, a long answer opened) follows in later steps, one per frame. Until then it is left out rather than
// shown as plain text, whose layout would cost about as much as drawing it. A step's size follows what the last
// steps cost the page (script, style, layout and paint up to the next frame), so that rich text (formulas, tables)
// is drawn in smaller steps than prose and no frame waits long on it.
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

/** How many blocks from `from` fit in `budget` characters of text not drawn before (at least one), and their size. */
function reachWithin(blocks: string[], from: number, budget: number, withPlaceholders: boolean, citations: CitationMap): { reach: number; chars: number } {
  let reach = from;
  let chars = 0;
  while (reach < blocks.length) {
    const text = blocks[reach];
    const body = withPlaceholders ? insertPlaceholders(text, citations).text : text;
    const cost = cache.has(cacheKey(body, withPlaceholders)) ? 0 : text.length;
    if (cost > budget && reach > from) break;
    budget -= cost;
    chars += cost;
    reach++;
  }
  return { reach, chars };
}

// Finished blocks are drawn in groups that are left alone while the answer grows, so an update goes through a few
// groups and the blocks of the last one, whatever the length of the answer.
const GROUP = 32;

interface BlockProps {
  withPlaceholders: boolean;
  citations: CitationMap;
  fallback: (text: string) => ReactNode;
}

const BlockGroup = memo(
  function BlockGroup({ blocks, growing, ...props }: BlockProps & { blocks: string[]; growing: number }) {
    return blocks.map((b, i) => (
      <BlockBoundary key={i} text={b} fallback={props.fallback}>
        <Block text={b} withPlaceholders={props.withPlaceholders} citations={props.citations} growing={i === growing} />
      </BlockBoundary>
    ));
  },
  (a, b) =>
    a.growing === b.growing && a.withPlaceholders === b.withPlaceholders && a.citations === b.citations && a.fallback === b.fallback &&
    a.blocks.length === b.blocks.length && a.blocks.every((t, i) => t === b.blocks[i]),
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
  // Blocks once drawn stay drawn; further ones are added within the budget.
  const [limit, setLimit] = useState(0);
  const drawn = useRef(0);
  const step = useRef<{ chars: number; started: number } | null>(null);
  // An answer drawn for the first time shows its start at once, and a growing one its new characters. A text that
  // jumps ahead of what is drawn (the stored answer taking over from its stream, far ahead of the typewriter) adds
  // nothing in the update that brings the new text: the rest comes in the steps below, whose rendering React can
  // interrupt, so that the turn's end is not one long task of parsing and typesetting.
  const from = Math.min(Math.max(limit, drawn.current), shown.length);
  const seenBlocks = useRef(blocks);
  const jumped = !streaming && from > 0 && seenBlocks.current !== blocks;
  const { reach } = jumped ? { reach: from } : reachWithin(shown, from, SYNC_CHARS, withPlaceholders, citations);
  useLayoutEffect(() => {
    drawn.current = Math.max(drawn.current, reach);
    seenBlocks.current = blocks;
  });
  // A step's cost is known once the frame that shows it has been drawn: the task after the next animation frame.
  useEffect(() => {
    const s = step.current;
    if (!s) return;
    step.current = null;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => learnStep(s.chars, performance.now() - s.started), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [limit]);
  useEffect(() => {
    if (reach >= shown.length) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        const next = reachWithin(shown, reach, stepChars, withPlaceholders, citations);
        step.current = { chars: next.chars, started: performance.now() };
        startTransition(() => setLimit(next.reach));
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [reach, shown, withPlaceholders, citations]);
  const rest = reach < shown.length ? "" : pending;
  const last = streaming ? shown.length - 1 : -1;
  const groups: ReactNode[] = [];
  for (let g = 0; g * GROUP < reach; g++) {
    const from = g * GROUP;
    const to = Math.min(reach, from + GROUP);
    groups.push(
      <BlockGroup key={g} blocks={shown.slice(from, to)} growing={last >= from && last < to ? last - from : -1} withPlaceholders={withPlaceholders} citations={citations} fallback={fallback} />,
    );
  }
  return (
    <>
      {groups}
      {rest && <div className="whitespace-pre-wrap text-muted-foreground" data-math-pending>{rest}</div>}
    </>
  );
}

function BlockBoundary({ text, fallback, children }: { text: string; fallback: (text: string) => ReactNode; children: ReactNode }) {
  return <Suspense fallback={fallback(text)}>{children}</Suspense>;
}
