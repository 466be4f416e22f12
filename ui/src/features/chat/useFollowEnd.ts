// A scrolling list that stays at its end while it grows, until the user scrolls away from the end.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** How close to the end (px) a scroll position still counts as the end. */
export const END_SLACK_PX = 48;

// What the user does to scroll: turn the wheel, touch, press a key or grab the scroll bar.
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "touchmove", "keydown", "pointerdown"] as const;

/**
 * Follows the end of `scroller` (whose first child holds the list) from each change of `view` on; `shown` is any
 * value that changes when the scroller is put in place. Only the user stops the following: while it follows,
 * scroll events that no input of the user's preceded are not looked at. Those are the page's own moves to the end,
 * whose event can arrive after the list has grown again, and the engine's adjustments when rows above change
 * height; either may report a place short of the end, which read as the user's would stop the following and
 * leave the newest messages below the view.
 */
export function useFollowEnd(scroller: RefObject<HTMLElement | null>, view: unknown, shown: unknown) {
  const [following, setFollowing] = useState(true);
  const followingNow = useRef(true);
  const userScrolling = useRef(false);
  const follow = useCallback((on: boolean) => {
    followingNow.current = on;
    if (on) userScrolling.current = false;
    setFollowing(on);
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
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
    const observer = new ResizeObserver(() => void (el.scrollTop = el.scrollHeight));
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [scroller, following, view, shown]);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el || (followingNow.current && !userScrolling.current)) return;
    follow(el.scrollHeight - el.scrollTop - el.clientHeight < END_SLACK_PX);
  }, [scroller, follow]);
  const toEnd = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    follow(true);
  }, [scroller, follow]);
  return { following, onScroll, toEnd };
}
