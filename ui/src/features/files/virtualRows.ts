// Windowing of a fixed-height row list: which rows are on screen (plus overscan) in a scrolling container, and the
// container's width. Only those rows are rendered, so 100,000 files scroll like a hundred. Also the arrow-key walk
// through such a list's selection.
import { useEffect, useLayoutEffect, useState, type KeyboardEvent, type RefObject } from "react";
import { watchScrollAndSize } from "@/lib/listWindow";

export interface RowWindow {
  start: number;
  end: number; // exclusive
  width: number;
}

export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan: number): [number, number] {
  if (count === 0) return [0, 0];
  const first = Math.floor(scrollTop / rowHeight);
  const last = Math.ceil((scrollTop + viewport) / rowHeight);
  return [Math.max(0, first - overscan), Math.min(count, last + overscan)];
}

export function useRowWindow(ref: RefObject<HTMLElement | null>, rowHeight: number, count: number, overscan: number): RowWindow {
  const [box, setBox] = useState({ top: 0, height: 0, width: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Before layout (or in a document without one) the window stands in for the box.
    const read = () => setBox({ top: el.scrollTop, height: el.clientHeight || window.innerHeight, width: el.clientWidth || window.innerWidth });
    return watchScrollAndSize(el, [el], read);
  }, [ref]);
  // A shorter list (new filter) must not leave the window past its end.
  useEffect(() => {
    const el = ref.current;
    if (el && el.scrollTop > count * rowHeight) el.scrollTop = 0;
  }, [ref, count, rowHeight]);
  const [start, end] = visibleRange(box.top, box.height, rowHeight, count, overscan);
  return { start, end, width: box.width };
}

/**
 * Arrow keys move the selection of a windowed list; the newly selected row is scrolled into view and, while the focus
 * is in the list, takes the focus once drawn. Rows carry their id in the `idAttribute` data attribute. Returns the
 * list's key handler.
 */
export function useArrowSelection<T>(ref: RefObject<HTMLElement | null>, rowHeight: number, items: readonly T[], idOf: (item: T) => string,
  selectedId: string | null, select: (id: string) => void, idAttribute: string, windowStart: number) {
  useEffect(() => {
    if (!selectedId || !ref.current?.contains(document.activeElement)) return;
    ref.current.querySelector<HTMLElement>(`[${idAttribute}="${CSS.escape(selectedId)}"]`)?.focus();
  }, [selectedId, windowStart]);
  return (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const at = items.findIndex((item) => idOf(item) === selectedId);
    const next = Math.min(items.length - 1, Math.max(0, at < 0 ? 0 : at + (e.key === "ArrowDown" ? 1 : -1)));
    const el = ref.current;
    if (el) {
      const top = next * rowHeight;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
    }
    const id = next >= 0 ? idOf(items[next]) : undefined;
    if (id && id !== selectedId) select(id);
  };
}
