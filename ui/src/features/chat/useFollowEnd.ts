// A scrolling list that stays at its end while it grows, until the user scrolls away from the end.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** How close to the end (px) a scroll position still counts as the end. */
export const END_SLACK_PX = 48;

// What the user does to scroll: turn the wheel, touch, press a key or grab the scroll bar.
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "touchmove", "keydown", "pointerdown"] as const;

/**
 * Where the view stood at a scroll event: its place, the content's height, and the list's last element with its
 * distance from the view's top.
 */
interface Place {
  top: number;
  height: number;
  mark: Element | null;
  markTop: number;
}

function placeOf(el: HTMLElement): Place {
  const mark = el.firstElementChild?.firstElementChild?.lastElementChild ?? null;
  return { top: el.scrollTop, height: el.scrollHeight, mark, markTop: mark ? mark.getBoundingClientRect().top - el.getBoundingClientRect().top : 0 };
}

/**
 * Whether the view moved up over the content between two scroll events: its place went up by more than the content
 * above shrank, and the list's last element came down in the view. Each alone can be the engine's: a row above that
 * shrinks while the answer below grows lowers the place with the content standing still (where the engine keeps the
 * view's content in place); a row above that grows brings the end down where it does not.
 */
function movedUp(before: Place, now: Place): boolean {
  const up = before.top - now.top - Math.max(0, before.height - now.height) > 1;
  return up && (before.mark !== now.mark || !now.mark || now.markTop - before.markTop > 1);
}

/**
 * Follows the end of `scroller` (whose first child holds the list) from each change of `view` on; `shown` is any
 * value that changes when the scroller is put in place. Only the user stops the following: while it follows, a
 * scroll event counts when an input of the user's preceded it, or when the view moved up over the content. Other
 * moves are the page's own to the end, whose event can arrive after the list has grown again, and the engine's
 * adjustments when rows change height; either may report a place short of the end, which read as the user's would
 * stop the following and leave the newest messages below the view. A move up with no input seen is the user's all
 * the same: a scroll bar dragged where the engine reports no pointer event, or a key's smooth scroll whose first
 * step still lay within the end's slack (that step resumed the following).
 */
export function useFollowEnd(scroller: RefObject<HTMLElement | null>, view: unknown, shown: unknown) {
  const [following, setFollowing] = useState(true);
  const followingNow = useRef(true);
  const userScrolling = useRef(false);
  const seen = useRef<Place>({ top: 0, height: 0, mark: null, markTop: 0 });
  const follow = useCallback((on: boolean) => {
    followingNow.current = on;
    if (on) userScrolling.current = false;
    setFollowing(on);
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) {
      el.scrollTop = el.scrollHeight;
      seen.current = placeOf(el);
    }
    follow(true);
  }, [scroller, view, follow]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const user = () => void (userScrolling.current = true);
    for (const name of USER_SCROLL_EVENTS) el.addEventListener(name, user, { passive: true });
    return () => {
      for (const name of USER_SCROLL_EVENTS) el.removeEventListener(name, user);
    };
  }, [scroller, shown]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || !following) return;
    // The user may have stopped the following in this frame, before the render that lets go of the observer.
    const observer = new ResizeObserver(() => {
      if (followingNow.current) el.scrollTop = el.scrollHeight;
    });
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [scroller, following, view, shown]);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const before = seen.current;
    const now = (seen.current = placeOf(el));
    if (followingNow.current && !userScrolling.current && !movedUp(before, now)) return;
    follow(el.scrollHeight - el.scrollTop - el.clientHeight < END_SLACK_PX);
  }, [scroller, follow]);
  const toEnd = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    follow(true);
  }, [scroller, follow]);
  return { following, onScroll, toEnd };
}
