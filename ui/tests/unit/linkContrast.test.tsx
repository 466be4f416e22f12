/// <reference types="node" />
// Links must stay readable in both themes: the colour a link actually gets (its `text-<token>` class) is looked up
// in the stylesheet's theme tokens and measured against the surfaces it is drawn on (WCAG contrast ratio).
import { readFileSync } from "node:fs";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MarkdownContent, preloadMarkdown } from "@/features/chat/MarkdownContent";
import { FilePathLink } from "@/features/chat/FilePathLink";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Oklch = [number, number, number];
// Vitest runs from the front end's folder.
const css = readFileSync(`${process.cwd()}/src/index.css`, "utf8");

function tokens(selector: string): Map<string, Oklch> {
  const block = new RegExp(`^${selector.replace(".", "\\.")} \\{([^}]*)\\}`, "m").exec(css)?.[1] ?? "";
  const out = new Map<string, Oklch>();
  for (const m of block.matchAll(/--([\w-]+):\s*oklch\(([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)\)/g)) {
    out.set(m[1], [Number(m[2]) / (m[3] ? 100 : 1), Number(m[4]), Number(m[5])]);
  }
  return out;
}
const light = tokens(":root");
const dark = new Map([...light, ...tokens(".dark")]);

/** Relative luminance of an OKLCH colour, through linear sRGB (clipped to the gamut). */
function luminance([L, C, h]: Oklch): number {
  const a = C * Math.cos((h * Math.PI) / 180);
  const b = C * Math.sin((h * Math.PI) / 180);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (v: number) => Math.min(1, Math.max(0, v));
  const r = clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s);
  const g = clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s);
  const bl = clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s);
  return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
}
function contrast(x: Oklch, y: Oklch): number {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

/** The theme token behind the text colour of the first `selector` element `node` renders. */
function textToken(node: React.ReactNode, selector: string): string {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
  const el = host.querySelector(selector)!;
  const token = [...el.classList].map((c) => /^text-([a-z-]+)$/.exec(c)?.[1]).find((t) => t && light.has(t));
  expect(token, `a themed text colour on ${el.outerHTML}`).toBeDefined();
  return token!;
}

describe("link contrast", () => {
  // The answer renderer is a chunk of its own; load it so the answer is drawn as Markdown, not as plain text.
  beforeAll(() => preloadMarkdown());

  it("matches the WCAG figures of known colours", () => {
    expect(contrast([0, 0, 0], [1, 0, 0])).toBeCloseTo(21, 1);
    expect(contrast([1, 0, 0], [1, 0, 0])).toBeCloseTo(1, 5);
  });

  it.each([
    ["an answer's link", <MarkdownContent text="Ver [el informe](https://lumora.edu.example/informe)." />, "a", ["background", "card", "muted"]],
    ["a file path in an answer", <FilePathLink path="/home/ana/plan.docx" />, "button", ["muted"]],
  ] as const)("%s reads at 4.5:1 or more in both themes", (_, node, selector, surfaces) => {
    const token = textToken(node, selector);
    for (const [theme, values] of [["light", light], ["dark", dark]] as const) {
      for (const surface of surfaces) {
        const ratio = contrast(values.get(token)!, values.get(surface)!);
        expect(ratio, `${theme}: --${token} on --${surface}`).toBeGreaterThanOrEqual(4.5);
      }
    }
  });
});
