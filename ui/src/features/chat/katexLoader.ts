// The one loader of KaTeX (its code, style sheet and fonts: a chunk of its own). The page starts it during its
// warm-up wait, once the screens' code is in, so the first answer with mathematics finds it there instead of showing
// its TeX source until it arrives; the Markdown renderer waits on the same promise when a formula comes first.
type Katex = typeof import("./katexPlugin");

let katex: Katex | null = null;
let loading: Promise<Katex> | null = null;

export function loadKatex(): Promise<Katex> {
  loading ??= import("./katexPlugin").then(
    (m) => (katex = m),
    (error) => {
      // A failed fetch is tried again by the next caller rather than remembered for the page's life.
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** KaTeX once loaded, else null (nothing is started). */
export const loadedKatex = (): Katex | null => katex;
