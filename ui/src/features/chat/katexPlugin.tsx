// KaTeX typesetting for the Markdown renderer, with its style sheet and fonts: a chunk of its own, fetched the first
// time an answer holds mathematics. Each formula is drawn by a component of its own whose only inputs are its source
// and display mode, and its typeset HTML is kept by those: a block parsed again (the growing end of a streamed answer,
// above all) neither typesets again nor compares again the formulas already drawn.
import katex from "katex";
import "katex/dist/katex.min.css";
import { memo } from "react";
import type { Components, Options } from "react-markdown";

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

/** The element a formula becomes in the parsed tree, drawn by `Formula`. */
export const FORMULA_TAG = "lumora-formula";
const CACHE_SIZE = 2000;
const typeset = new Map<string, string>();

export function releaseTypeset(): void {
  typeset.clear();
}

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const KATEX_OPTIONS = { throwOnError: false, strict: "ignore" } as const;

/** The HTML of a formula, kept by its source and display mode (the least recently used going first). */
export function typesetHtml(source: string, display: boolean): string {
  const key = `${display ? "D" : "I"}${source}`;
  const hit = typeset.get(key);
  if (hit !== undefined) {
    typeset.delete(key);
    typeset.set(key, hit);
    return hit;
  }
  let html: string;
  try {
    html = katex.renderToString(source, { ...KATEX_OPTIONS, displayMode: display });
  } catch (error) {
    // Errors other than a parse error are not drawn by KaTeX itself: show the source, marked as an error.
    html = `<span class="katex-error" style="color:#cc0000" title="${escapeHtml(String(error))}">${escapeHtml(source)}</span>`;
  }
  typeset.set(key, html);
  if (typeset.size > CACHE_SIZE) typeset.delete(typeset.keys().next().value!);
  return html;
}

const classesOf = (n: HastNode): unknown[] => (Array.isArray(n.properties?.className) ? (n.properties!.className as unknown[]) : []);
const textOf = (n: HastNode): string => (n.type === "text" ? n.value ?? "" : (n.children ?? []).map(textOf).join(""));

/** The formula an element stands for: the element it replaces, its source and whether it is displayed. */
function formulaAt(node: HastNode, parent: HastNode): { scope: HastNode; source: string; display: boolean } | null {
  if (node.type !== "element") return null;
  const classes = classesOf(node);
  const languageMath = classes.includes("language-math");
  const display = classes.includes("math-display");
  if (!languageMath && !display && !classes.includes("math-inline")) return null;
  // A ```math fence: the whole <pre> goes, displayed.
  if (node.tagName === "code" && languageMath && parent.tagName === "pre") return { scope: parent, source: textOf(parent), display: true };
  return { scope: node, source: textOf(node), display };
}

/** Puts a formula element in the place of each formula's source. */
function markFormulas() {
  return (tree: HastNode) => {
    const walk = (parent: HastNode) => {
      const children = parent.children;
      if (!children) return;
      for (let i = 0; i < children.length; i++) {
        const child = children[i];
        const inner = child.children?.length === 1 ? child.children[0] : null;
        const found = (inner && child.tagName === "pre" && formulaAt(inner, child)) || formulaAt(child, parent);
        if (!found || found.scope !== child) {
          walk(child);
          continue;
        }
        children[i] = { type: "element", tagName: FORMULA_TAG, properties: { source: found.source, display: found.display }, children: [] };
      }
    };
    walk(tree);
  };
}

// The typeset HTML's outer element is drawn by React, so that the page holds KaTeX's markup as it is and no wrapper.
const OUTER = /^<span class="(katex|katex-display)">([\s\S]*)<\/span>$/;

/** One formula, drawn again only when its source or display mode changes. */
export const Formula = memo(function Formula({ source, display }: { source: string; display: boolean }) {
  const html = typesetHtml(source, display);
  const outer = OUTER.exec(html);
  if (outer) return <span className={outer[1]} dangerouslySetInnerHTML={{ __html: outer[2] }} />;
  return <span style={{ display: "contents" }} dangerouslySetInnerHTML={{ __html: html }} />;
});

function FormulaElement({ node }: { node?: HastNode }) {
  const p = node?.properties ?? {};
  return <Formula source={String(p.source ?? "")} display={p.display === true} />;
}

export const REHYPE_KATEX: NonNullable<Options["rehypePlugins"]> = [markFormulas];
/** The components that draw the formulas `REHYPE_KATEX` leaves in the tree. */
export const FORMULA_COMPONENTS = { [FORMULA_TAG]: FormulaElement } as unknown as Components;
