// Windowing of a list of rows of one height inside a scrolling ancestor that holds more than the list (headers,
// other lists): which rows are on screen, plus some rows either side. Only those are drawn; the rest of the list's
// height is padding, so a list of thousands of entries costs the page what a screenful does.
import { useLayoutEffect, useState, type RefObject } from "react";

export interface ListWindow {
  start: number;
  /** Exclusive. */
  end: number;
  /** Distance from one row's top to the next's (px). */
  pitch: number;
}

/** The rows of `count` rows `pitch` apart that meet the view, `overscan` more each side. `top`: the list's top in view. */
export function rowsInView(top: number, viewport: number, pitch: number, count: number, overscan: number): [number, number] {
  if (count === 0 || pitch <= 0) return [0, count];
  const first = Math.floor(Math.max(0, -top) / pitch);
  const last = Math.ceil((viewport - top) / pitch);
  return [Math.min(count, Math.max(0, first - overscan)), Math.max(0, Math.min(count, last + overscan))];
}

/**
 * Calls `read` now, then at most once a frame while `scroller` scrolls or any of `resized` changes size. Returns the
 * function that stops it.
 */
export function watchScrollAndSize(scroller: HTMLElement, resized: readonly HTMLElement[], read: () => void): () => void {
  let frame = 0;
  const onChange = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      read();
    });
  };
  read();
  scroller.addEventListener("scroll", onChange, { passive: true });
  const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(onChange) : null;
  for (const el of resized) observer?.observe(el);
  return () => {
    scroller.removeEventListener("scroll", onChange);
    observer?.disconnect();
    cancelAnimationFrame(frame);
  };
}

/**
 * The window of `list` (whose drawn rows are its element children) within its closest ancestor marked
 * `data-list-scroller`. `pitch` is the rows' expected distance until two drawn rows measure it.
 */
export function useListWindow(list: RefObject<HTMLElement | null>, count: number, pitch: number, overscan = 6): ListWindow {
  const [box, setBox] = useState({ top: 0, viewport: 0, pitch });
  useLayoutEffect(() => {
    const el = list.current;
    const scroller = el?.closest<HTMLElement>("[data-list-scroller]");
    if (!el || !scroller) return;
    const read = () => {
      const rows = el.children;
      const measured = rows.length >= 2 ? (rows[rows.length - 1] as HTMLElement).offsetTop - (rows[0] as HTMLElement).offsetTop : 0;
      const next = {
        top: el.getBoundingClientRect().top - scroller.getBoundingClientRect().top,
        // Before layout (or in a document without one) the window stands in for the view.
        viewport: scroller.clientHeight || window.innerHeight,
        pitch: measured > 0 ? measured / (rows.length - 1) : pitch,
      };
      setBox((b) => (b.top === next.top && b.viewport === next.viewport && b.pitch === next.pitch ? b : next));
    };
    return watchScrollAndSize(scroller, [scroller, el], read);
  }, [list, pitch]);
  const [start, end] = rowsInView(box.top, box.viewport, box.pitch, count, overscan);
  return { start, end, pitch: box.pitch };
}
