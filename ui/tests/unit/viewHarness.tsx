// A whole view mounted for a test: one React root in the document under the tooltip provider the shell gives, the
// waits that let its effects, promises and timers run inside act, and typing into an input as a user does.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

export function mountView(view: ReactNode) {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider>{view}</TooltipProvider>));
}

export function unmountView() {
  act(() => root?.unmount());
  root = null;
}

/** For afterEach: no view, no page left in the document, no bridge. */
export function clearView() {
  unmountView();
  document.body.innerHTML = "";
  delete window.__LUMORA__;
}

export const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
export const wait = (ms: number) => act(async () => void (await new Promise((r) => setTimeout(r, ms))));
export const text = () => document.body.textContent ?? "";
export const click = (el: Element | null) => act(() => (el as HTMLElement).click());

/** Sets the input's value the way typing does, so React's change handler sees it. */
export function typeInto(input: Element | null, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
