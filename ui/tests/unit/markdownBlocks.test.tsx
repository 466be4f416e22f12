import { beforeAll, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import katex from "katex";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { GrowingScan, scanBlocks } from "@/features/chat/markdownBlocks";
import { convertTexDelimiters } from "@/features/chat/markdownText";
import { MarkdownBlocks } from "@/features/chat/markdownRenderer";
import { FORMULA_COMPONENTS, REHYPE_KATEX, releaseTypeset } from "@/features/chat/katexPlugin";
import { preloadMarkdown } from "@/features/chat/MarkdownContent";

beforeAll(() => preloadMarkdown({ math: true }));

const DOCS: Record<string, string> = {
  paragraphs: "Uno *dos*\ntres.\n\nCuatro **cinco**.\n\n\nSeis.",
  "code fence with blank lines": "Antes\n\n```python\ndef f():\n\n    return 1\n```\n\nDespués",
  "tilde fence and longer closing": "~~~\na\n\nb\n~~~~\n\nfin",
  "display maths with a blank line": "Texto\n\n$$\na = b\n\n+ c\n$$\n\nfin $x^2$",
  "loose list": "- uno\n\n- dos\n\n- tres\n\nFin",
  "ordered loose list": "1. uno\n\n2. dos\n\n10. diez",
  "list item continued after a blank line": "- uno\n\n  sigue uno\n\n- dos",
  "indented code after a paragraph": "Párrafo\n\n    código\n\n    más código\n\nFin",
  table: "| a | b |\n|---|--:|\n| 1 | $x$ |\n\nDespués",
  "quote, heading and rule": "> cita\n\n> otra\n\n# Título\n\n---\n\nTexto\n===",
  "footnote defined at the end": "Nota[^1] aquí.\n\nMás texto.\n\n[^1]: La nota.",
  "link reference": "Un [enlace][r].\n\n[r]: https://example.org",
};

// Links are drawn by the chat's own link component in both; only the block boundaries may differ in white space.
const norm = (html: string) => html.replace(/<a [^>]*>/g, "<a>").replace(/>\s+</g, "><").trim();

describe("markdown blocks", () => {
  it.each(Object.entries(DOCS))("%s: the blocks give back the text and render as the whole", (_name, text) => {
    const { blocks } = scanBlocks(text);
    expect(blocks.join("")).toBe(text);
    const whole = renderToStaticMarkup(<Markdown remarkPlugins={[remarkGfm, remarkMath]} rehypePlugins={REHYPE_KATEX} components={FORMULA_COMPONENTS} skipHtml>{text}</Markdown>);
    const split = renderToStaticMarkup(<MarkdownBlocks text={text} citations={new Map()} streaming={false} fallback={() => null} />);
    expect(norm(split)).toBe(norm(whole));
  });

  it.each([
    ["Uno\n\nDos\n\nTres", ["Uno\n\n", "Dos\n\n", "Tres"], false],
    ["```\na\n\nb", ["```\na\n\nb"], false],
    ["Antes\n\n$$\n\\frac{1}{", ["Antes\n\n", "$$\n\\frac{1}{"], true],
    ["$$\na\n$$\n\nfin", ["$$\na\n$$\n\n", "fin"], false],
  ])("%j splits into %j (open formula: %s)", (text, blocks, openMath) => {
    expect(scanBlocks(text)).toEqual({ blocks, openMath });
  });

  it("while streaming, a display formula without its end shows as source, not typeset", () => {
    const html = renderToStaticMarkup(<MarkdownBlocks text={"Antes $y$\n\n$$\n\\frac{1}{2"} citations={new Map()} streaming fallback={() => null} />);
    expect(html).toContain("data-math-pending");
    expect(html).toContain("\\frac{1}{2");
    expect(html.match(/class="katex"/g)?.length).toBe(1);
  });

  // Line breaks at the start of a block belong to the block before (a formula converted after the cut brings one).
  const leadingBreaksBack = (blocks: string[]) => {
    const out: string[] = [];
    for (const b of blocks) {
      const lead = b.length - b.replace(/^\n+/, "").length;
      if (out.length && lead) out[out.length - 1] += b.slice(0, lead);
      const rest = out.length ? b.slice(lead) : b;
      if (rest) out.push(rest);
    }
    return out;
  };
  // A streamed answer grows a few characters at a time; each version must split as a fresh scan of it would.
  const GROWN: Record<string, string> = {
    ...DOCS,
    "TeX display and inline delimiters": "Uno \\(a+b\\) dos.\n\n\\[\nx = 1\n\n\\]\n\nTres \\(c\\).\n\n| a |\n|---|\n| \\(d\\) |\n\nFin",
    "an inline delimiter left open across blocks": "Uno \\( dos\n\nTres\n\nCuatro \\) cinco\n\nSeis",
    "a definition arriving late": "Uno [r].\n\nDos\n\nTres\n\n[r]: https://example.org\n\nCuatro",
    "a fence with blank lines after converted maths": "\\[a\\]\n\n```\nx\n\n\ny\n\n\nz\n```\n\nFin",
  };
  it.each(Object.entries(GROWN))("%s: growing a few characters at a time splits as the whole", (_name, text) => {
    for (const size of [1, 3, 7]) {
      const scan = new GrowingScan(convertTexDelimiters);
      for (let end = 0; end <= text.length; end = end === text.length ? end + 1 : Math.min(text.length, end + size)) {
        const grown = text.slice(0, end);
        const { blocks, openMath } = scan.update(grown);
        const whole = scanBlocks(convertTexDelimiters(grown));
        expect({ blocks: leadingBreaksBack(blocks), openMath }, JSON.stringify(grown)).toEqual({ ...whole, blocks: leadingBreaksBack(whole.blocks) });
      }
    }
  });

  it("a grown text keeps its finished blocks and splits again only its last one", () => {
    const scan = new GrowingScan(convertTexDelimiters);
    const section = "## Título\n\nTexto $x$.\n\n";
    let text = "";
    for (let i = 0; i < 50; i++) text += section;
    scan.update(text);
    const after = scan.update(text + "Más");
    expect(after.finished).toBe(99);
    expect(after.blocks.at(-1)).toBe("Más");
    // Text that is not the grown one is split whole again.
    expect(scan.update("Otro\n\ntexto").blocks).toEqual(["Otro\n\n", "texto"]);
  });

  it.each([
    ["inline", "Sea $a^2 + b_1$ así.", "a^2 + b_1", false],
    ["display", "Antes\n\n$$\n\\frac{1}{2}\n$$\n\nDespués", "\\frac{1}{2}", true],
    ["parse error", "Mal $\\frac{1}{$ aquí", "\\frac{1}{", false],
  ])("%s formula: drawn as KaTeX typesets it", (_name, text, source, displayMode) => {
    const html = renderToStaticMarkup(<MarkdownBlocks text={text} citations={new Map()} streaming={false} fallback={() => null} />);
    expect(html).toContain(katex.renderToString(source, { displayMode, throwOnError: false, strict: "ignore" }));
  });
});

describe("formulas of a growing block", () => {
  it("are typeset once and stay drawn while the block is parsed again", () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    releaseTypeset();
    const spy = vi.spyOn(katex, "renderToString");
    const table = "| a | b |\n|---|---|\n" + Array.from({ length: 6 }, (_, r) => `| $x_{${r}}^{9}$ | $\\alpha_${r}$ |\n`).join("");
    const host = document.createElement("div");
    const root = createRoot(host);
    const draw = (text: string) => act(() => root.render(<MarkdownBlocks text={text} citations={new Map()} streaming fallback={() => null} />));
    draw(table.slice(0, 40));
    const firstFormula = host.querySelector(".katex")!.firstChild;
    for (let end = 41; end <= table.length; end += 3) draw(table.slice(0, end));
    draw(table);
    const sources = spy.mock.calls.map((c) => c[0]);
    expect(new Set(sources).size).toBe(sources.length);
    expect(host.querySelectorAll("td .katex")).toHaveLength(12);
    // The formula drawn first is the same node: neither drawn again nor moved.
    expect(host.querySelector(".katex")!.firstChild).toBe(firstFormula);
    act(() => root.unmount());
    spy.mockRestore();
  });
});
