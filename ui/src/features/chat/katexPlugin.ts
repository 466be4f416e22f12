// KaTeX typesetting for the Markdown renderer, with its style sheet and fonts: a chunk of its own, fetched the first
// time an answer holds mathematics.
import rehypeKatex from "rehype-katex";
import "katex/dist/katex.min.css";
import type { Options } from "react-markdown";

export const REHYPE_KATEX: NonNullable<Options["rehypePlugins"]> = [[rehypeKatex, { throwOnError: false, strict: "ignore" }]];
