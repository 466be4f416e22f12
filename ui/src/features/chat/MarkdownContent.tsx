// MarkdownContent: an answer's text as Markdown (GFM and TeX mathematics; raw HTML never rendered), with citation
// badges, generated media and file-path links in place of their markers.
import { Children, memo, useMemo, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import "katex/dist/katex.min.css";
import type { CitationMap } from "./citations";
import { CitationBadge } from "./CitationBadge";
import { FilePathLink } from "./FilePathLink";
import { GeneratedImage, GeneratedVideo } from "./GeneratedMedia";
import { convertTexDelimiters, inlineCodePath, insertPlaceholders, needsPlaceholders, splitPaths, splitPlaceholders, type MediaItem, type TextPiece } from "./markdownText";

const EMPTY_MAP: CitationMap = new Map();
const REMARK = [remarkGfm, remarkMath];
const REHYPE: Parameters<typeof ReactMarkdown>[0]["rehypePlugins"] = [[rehypeKatex, { throwOnError: false, strict: "ignore" }]];

function renderPieces(pieces: TextPiece[], map: CitationMap, media: Map<string, MediaItem>): ReactNode[] {
  return pieces.map((p, i) => {
    switch (p.kind) {
      case "text": return p.text;
      case "path": return <FilePathLink key={i} path={p.path} />;
      case "cite": {
        const c = map.get(p.key);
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

function buildComponents(map: CitationMap, media: Map<string, MediaItem>, withPlaceholders: boolean): Components {
  const split = (text: string) => renderPieces(withPlaceholders ? splitPlaceholders(text) : splitPaths(text), map, media);
  const wrap = (Tag: keyof React.JSX.IntrinsicElements) =>
    function Wrapped({ children, node: _node, ...rest }: { children?: ReactNode; node?: unknown }) {
      const Element = Tag as React.ElementType;
      return <Element {...rest}>{transformChildren(children, split)}</Element>;
    };
  const textTags = withPlaceholders
    ? (["p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th", "blockquote", "strong", "em", "del"] as const)
    : (["p", "li", "strong", "em"] as const);
  const components: Components = {};
  for (const tag of textTags) (components as Record<string, unknown>)[tag] = wrap(tag);
  // A paragraph holding only a media placeholder would put a block inside <p>; render it as a block instead.
  const paragraph = components.p as (props: { children?: ReactNode; node?: unknown }) => ReactNode;
  components.p = (props) => {
    const only = Children.toArray(props.children);
    if (only.length === 1 && typeof only[0] === "string" && /^\{\{MEDIA:[^}]+\}\}$/.test(only[0].trim())) {
      return <div>{split(only[0].trim())}</div>;
    }
    return paragraph(props);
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

export const MarkdownContent = memo(function MarkdownContent({ text, citations = EMPTY_MAP }: { text: string; citations?: CitationMap }) {
  const prepared = useMemo(() => {
    const tex = convertTexDelimiters(text);
    const withPlaceholders = needsPlaceholders(tex, citations);
    const { text: body, media } = withPlaceholders ? insertPlaceholders(tex, citations) : { text: tex, media: new Map<string, MediaItem>() };
    return { body, components: buildComponents(citations, media, withPlaceholders) };
  }, [text, citations]);
  return (
    <div className="markdown-body">
      <ReactMarkdown remarkPlugins={REMARK} rehypePlugins={REHYPE} components={prepared.components} skipHtml>
        {prepared.body}
      </ReactMarkdown>
    </div>
  );
});

