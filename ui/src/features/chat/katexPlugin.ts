// KaTeX typesetting for the Markdown renderer, with its style sheet and fonts: a chunk of its own, fetched the first
// time an answer holds mathematics. Typeset formulas are kept by their source, so a block drawn again (the growing
// end of a streamed answer, above all) typesets only the formulas it has not seen.
import rehypeKatex from "rehype-katex";
import "katex/dist/katex.min.css";
import type { Options } from "react-markdown";

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

const MARK = "dataLumoraTex";
const CACHE_SIZE = 2000;
const typeset = new Map<string, HastNode[]>();

const classesOf = (n: HastNode): unknown[] => (Array.isArray(n.properties?.className) ? (n.properties!.className as unknown[]) : []);
const textOf = (n: HastNode): string => (n.type === "text" ? n.value ?? "" : (n.children ?? []).map(textOf).join(""));

export function releaseTypeset(): void {
  typeset.clear();
}

/** The formula an element stands for, as rehype-katex finds it: its source and whether it is displayed. */
function formulaAt(node: HastNode, parent: HastNode): { scope: HastNode; key: string } | null {
  if (node.type !== "element") return null;
  const classes = classesOf(node);
  const languageMath = classes.includes("language-math");
  const display = classes.includes("math-display");
  if (!languageMath && !display && !classes.includes("math-inline")) return null;
  if (node.tagName === "code" && languageMath && parent.tagName === "pre") return { scope: parent, key: `D${textOf(parent)}` };
  return { scope: node, key: `${display ? "D" : "I"}${textOf(node)}` };
}

/** Before KaTeX: formulas seen before take their typeset form; new ones are marked so that theirs can be kept. */
function reuseTypeset() {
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
        const hit = typeset.get(found.key);
        if (hit) {
          typeset.delete(found.key);
          typeset.set(found.key, hit);
          children.splice(i, 1, ...hit);
          i += hit.length - 1;
        } else {
          children[i] = { type: "element", tagName: "span", properties: { [MARK]: found.key }, children: [child] };
        }
      }
    };
    walk(tree);
  };
}

/** After KaTeX: keeps what each marked formula became and puts it in the marker's place. */
function keepTypeset() {
  return (tree: HastNode) => {
    const walk = (parent: HastNode) => {
      const children = parent.children;
      if (!children) return;
      for (let i = 0; i < children.length; i++) {
        const child = children[i];
        const key = child.properties?.[MARK];
        if (typeof key !== "string") {
          walk(child);
          continue;
        }
        const result = child.children ?? [];
        typeset.set(key, result);
        if (typeset.size > CACHE_SIZE) typeset.delete(typeset.keys().next().value!);
        children.splice(i, 1, ...result);
        i += result.length - 1;
      }
    };
    walk(tree);
  };
}

export const REHYPE_KATEX: NonNullable<Options["rehypePlugins"]> = [
  reuseTypeset,
  [rehypeKatex, { throwOnError: false, strict: "ignore" }],
  keepTypeset,
];
