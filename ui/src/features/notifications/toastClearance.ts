// Toast clearance: toasts sit at the bottom right, where the chat's message box and send button are. Each such box
// registers here while it is on screen; the toast area is lifted above the highest of them (through the root
// variable `--lumora-toast-clearance`), so a shown toast never covers what the user is about to press.
// Runs on the page's single script thread.
import { useLayoutEffect, type RefObject } from "react";

export const TOAST_CLEARANCE_VAR = "--lumora-toast-clearance";
const clearances = new Map<symbol, number>();

function apply() {
  const highest = Math.max(0, ...clearances.values());
  const root = document.documentElement.style;
  if (highest > 0) root.setProperty(TOAST_CLEARANCE_VAR, `${Math.ceil(highest)}px`);
  else root.removeProperty(TOAST_CLEARANCE_VAR);
}

/** Keeps toasts above the element of `ref` while it is mounted. */
export function useToastClearance(ref: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const key = Symbol("toast-clearance");
    const measure = () => {
      const r = el.getBoundingClientRect();
      clearances.set(key, r.height > 0 ? window.innerHeight - r.top : 0);
      apply();
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
      clearances.delete(key);
      apply();
    };
  }, [ref]);
}
