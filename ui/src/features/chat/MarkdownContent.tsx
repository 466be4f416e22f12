// MarkdownContent: an answer's text as Markdown (GFM and TeX mathematics; raw HTML never rendered), with citation
// badges, generated media and file-path links in place of their markers. The renderer is a chunk of its own,
// fetched during the page's warm-up (or on first use); until it (and KaTeX, for a block with a formula) is there,
// the text takes its place unseen, so no Markdown or TeX source is ever shown.
import { memo, Suspense, use, type ReactNode } from "react";
import type { CitationMap } from "./citations";
import { loadKatex } from "./katexLoader";

type Renderer = typeof import("./markdownRenderer");
let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;

/** Fetches the Markdown renderer (and KaTeX with `math`) ahead of need; resolves once they are ready. */
export async function preloadMarkdown({ math = false } = {}): Promise<void> {
  loading ??= import("./markdownRenderer").then((m) => (renderer = m));
  await loading;
  if (math) await loadKatex();
}

/** Lets go of the renderings and typeset formulas kept for drawing texts again (those on screen stay drawn). */
export function releaseRenderings(): void {
  renderer?.releaseCaches();
}

const EMPTY_MAP: CitationMap = new Map();
const unseen = (text: string): ReactNode => <div className="invisible whitespace-pre-wrap" aria-hidden data-markdown-pending>{text}</div>;

function Rendered({ text, citations, streaming }: { text: string; citations: CitationMap; streaming: boolean }) {
  const r = renderer ?? use((loading ??= import("./markdownRenderer").then((m) => (renderer = m))));
  return <r.MarkdownBlocks text={text} citations={citations} streaming={streaming} fallback={unseen} />;
}

export const MarkdownContent = memo(function MarkdownContent({ text, citations = EMPTY_MAP, streaming = false }: { text: string; citations?: CitationMap; streaming?: boolean }) {
  return (
    <div className="markdown-body">
      <Suspense fallback={unseen(text)}>
        <Rendered text={text} citations={citations} streaming={streaming} />
      </Suspense>
    </div>
  );
});
