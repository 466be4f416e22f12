// Windowing of a list whose rows have different heights (chat messages): rows not yet drawn count with an
// estimated height, drawn rows are measured, and only the rows on screen (plus a margin) are rendered.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { watchScrollAndSize } from "@/lib/listWindow";

/** Start offsets of each row and, last, the total height. */
export function rowOffsets(keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number): number[] {
  const out = new Array<number>(keys.length + 1);
  let at = 0;
  for (let i = 0; i < keys.length; i++) {
    out[i] = at;
    at += heights.get(keys[i]) ?? estimate;
  }
  out[keys.length] = at;
  return out;
}

/** The rows [start, end) that meet the band [top, bottom] of the offsets. */
export function rowsInBand(offsets: readonly number[], top: number, bottom: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  // First row whose end lies below the band's top.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= top) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < count && offsets[end] < bottom) end++;
  return [Math.min(lo, count - 1), Math.max(end, Math.min(lo + 1, count))];
}

export interface MeasuredWindow {
  start: number;
  end: number;
  offsets: number[];
  total: number;
  /** Ref callback for the element of row `key`, which is measured while it is drawn. */
  measure(key: string): (el: HTMLElement | null) => void;
}

export function useMeasuredRows(ref: RefObject<HTMLElement | null>, keys: readonly string[], estimate: number, margin = 600): MeasuredWindow {
  const heights = useRef(new Map<string, number>());
  const [version, setVersion] = useState(0);
  const [band, setBand] = useState({ top: 0, height: 0 });
  const observer = useRef<ResizeObserver | null>(null);
  const frame = useRef(0);

  const record = useCallback((el: HTMLElement) => {
    const key = el.dataset.rowKey;
    const height = el.offsetHeight;
    if (!key || height <= 0 || heights.current.get(key) === height) return;
    heights.current.set(key, height);
    if (!frame.current) {
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        setVersion((v) => v + 1);
      });
    }
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const stopWatching = watchScrollAndSize(el, [el], () =>
      setBand({ top: el.scrollTop, height: el.clientHeight || window.innerHeight }));
    observer.current = typeof ResizeObserver !== "undefined"
      ? new ResizeObserver((entries) => entries.forEach((e) => record(e.target as HTMLElement)))
      : null;
    return () => {
      stopWatching();
      observer.current?.disconnect();
      observer.current = null;
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [ref, record]);

  const measure = useCallback(
    (key: string) => (el: HTMLElement | null) => {
      if (!el) return;
      el.dataset.rowKey = key;
      record(el);
      observer.current?.observe(el);
    },
    [record],
  );

  // eslint-disable-next-line react-hooks/exhaustive-deps
  const offsets = useMemo(() => rowOffsets(keys, heights.current, estimate), [keys, estimate, version]);
  const [start, end] = rowsInBand(offsets, band.top - margin, band.top + band.height + margin);
  return { start, end, offsets, total: offsets[keys.length], measure };
}
