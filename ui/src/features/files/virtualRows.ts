// Windowing of a fixed-height row list: which rows are on screen (plus overscan) in a scrolling container, and the
// container's width. Only those rows are rendered, so 100,000 files scroll like a hundred.
import { useEffect, useLayoutEffect, useState, type RefObject } from "react";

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
    let frame = 0;
    // Before layout (or in a document without one) the window stands in for the box.
    const read = () => setBox({ top: el.scrollTop, height: el.clientHeight || window.innerHeight, width: el.clientWidth || window.innerWidth });
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        read();
      });
    };
    read();
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(read) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [ref]);
  // A shorter list (new filter) must not leave the window past its end.
  useEffect(() => {
    const el = ref.current;
    if (el && el.scrollTop > count * rowHeight) el.scrollTop = 0;
  }, [ref, count, rowHeight]);
  const [start, end] = visibleRange(box.top, box.height, rowHeight, count, overscan);
  return { start, end, width: box.width };
}
