import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const roots: Root[] = [];
beforeEach(() => {
  vi.resetModules();
  // The screens themselves are not under test: only what the page fetches while it waits.
  vi.doMock("@/AppShell", () => ({ AppShell: () => null }));
  installFakeBridge({ get_config: () => ({}) });
});
afterEach(() => {
  act(() => roots.splice(0).forEach((r) => r.unmount()));
  document.body.innerHTML = "";
  delete window.__LUMORA__;
  vi.doUnmock("@/AppShell");
});

async function mount(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  roots.push(root);
  await act(async () => root.render(node));
  return host;
}

const ANSWER = "La diagonal mide $\\sqrt{2}$ veces el lado.";
/**
 * Whether a reader sees the source: outside the typeset formulas (KaTeX keeps the source inside, for screen readers)
 * and the text that waits unseen for its renderer.
 */
function sourceShown(host: HTMLElement): boolean {
  const copy = host.cloneNode(true) as HTMLElement;
  copy.querySelectorAll(".katex, [data-markdown-pending].invisible").forEach((k) => k.remove());
  return (copy.textContent ?? "").includes("\\sqrt");
}

// KaTeX's chunk is held until the test lets it through, as a fetch in flight; the Markdown renderer's fetches are
// counted.
let started = 0;
let rendererStarted = 0;
let release: () => void = () => undefined;
beforeEach(() => {
  started = 0;
  rendererStarted = 0;
  vi.doMock("@/features/chat/markdownRenderer", async () => {
    rendererStarted++;
    return await vi.importActual<typeof import("@/features/chat/markdownRenderer")>("@/features/chat/markdownRenderer");
  });
  const gate = new Promise<void>((r) => (release = r));
  vi.doMock("@/features/chat/katexPlugin", async () => {
    started++;
    await gate;
    return await vi.importActual<typeof import("@/features/chat/katexPlugin")>("@/features/chat/katexPlugin");
  });
});
afterEach(() => {
  vi.doUnmock("@/features/chat/katexPlugin");
  vi.doUnmock("@/features/chat/markdownRenderer");
});

describe("the first answer with mathematics", () => {
  it("is typeset from its first drawing: the page fetches the Markdown renderer and KaTeX during its warm-up", async () => {
    const { App } = await import("@/App");
    const { loadedKatex } = await import("@/features/chat/katexLoader");
    await mount(<App />);
    // Started by the page itself, before any answer is drawn.
    await vi.waitFor(() => expect(started).toBe(1), { timeout: 30_000 });
    expect(rendererStarted).toBe(1);
    release();
    await vi.waitFor(() => expect(loadedKatex()).not.toBeNull(), { timeout: 30_000 });

    const { MarkdownContent, preloadMarkdown } = await import("@/features/chat/MarkdownContent");
    await preloadMarkdown();
    const host = await mount(<MarkdownContent text={ANSWER} streaming />);
    expect(host.querySelector(".katex")).not.toBeNull();
    expect(sourceShown(host)).toBe(false);
    expect(started).toBe(1);
  });

  it("that comes before KaTeX waits on the same loader, once, and is then typeset", async () => {
    const { loadedKatex } = await import("@/features/chat/katexLoader");
    const { MarkdownContent, preloadMarkdown } = await import("@/features/chat/MarkdownContent");
    await preloadMarkdown();
    const first = await mount(<MarkdownContent text={ANSWER} streaming />);
    const second = await mount(<MarkdownContent text={"Y el área, $a^2$."} />);
    // While KaTeX's code is on its way the text waits unseen: no source is shown.
    expect(first.querySelector("[data-markdown-pending]")?.textContent).toContain("\\sqrt");
    expect(sourceShown(first)).toBe(false);
    expect(started).toBe(1);
    release();
    await vi.waitFor(() => expect(first.querySelector(".katex")).not.toBeNull(), { timeout: 30_000 });
    await vi.waitFor(() => expect(second.querySelector(".katex")).not.toBeNull(), { timeout: 30_000 });
    expect(loadedKatex()).not.toBeNull();
    expect(sourceShown(first)).toBe(false);
    expect(started).toBe(1);
  });
});
