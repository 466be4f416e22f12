// A scrolling list that stays at its end while it grows, until the user scrolls away from the end.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { noteScroll, noteUserInput, placeScroll, setFollowing as keepFollowing, takeLastKey, userScrolling, whenStill } from "./scrollKeeper";

/** How close to the end (px) a scroll position still counts as the end. */
export const END_SLACK_PX = 48;

// What the user does to scroll: turn the wheel, touch, press a key or grab the scroll bar.
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "touchmove", "pointerdown"] as const;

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
 * While the user scrolls, the view is not put at the end (that would end the engine's smooth scroll at its first
 * step); once the scroll is over it is, if the list still follows, or if the key that scrolled was End (its scroll
 * aims at the end the list had when it started, and rows drawn on the way push the end further).
 */
export function useFollowEnd(scroller: RefObject<HTMLElement | null>, view: unknown, shown: unknown) {
  const [following, setFollowing] = useState(true);
  const followingNow = useRef(true);
  const userScrollingRef = useRef(false);
  const seen = useRef<Place>({ top: 0, height: 0, mark: null, markTop: 0 });
  const follow = useCallback((on: boolean) => {
    followingNow.current = on;
    if (on) userScrollingRef.current = false;
    if (scroller.current) keepFollowing(scroller.current, on);
    setFollowing(on);
  }, [scroller]);
  const toEndNow = useCallback((el: HTMLElement) => {
    placeScroll(el, el.scrollHeight - el.clientHeight);
    seen.current = placeOf(el);
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) toEndNow(el);
    follow(true);
  }, [scroller, view, shown, follow, toEndNow]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const user = (e: Event) => {
      userScrollingRef.current = true;
      noteUserInput(el, e instanceof KeyboardEvent ? e.key : undefined);
      whenStill(el, () => {
        if (!scroller.current) return;
        const key = takeLastKey(el);
        if (key === "End" && !followingNow.current) follow(true);
        if (followingNow.current) toEndNow(el);
      });
    };
    // Keys scroll the area last clicked, with the focus left on the page's body.
    const key = (e: KeyboardEvent) => {
      const at = document.activeElement;
      if (!at || at === document.body || el.contains(at)) user(e);
    };
    for (const name of USER_SCROLL_EVENTS) el.addEventListener(name, user, { passive: true });
    document.addEventListener("keydown", key, { passive: true });
    return () => {
      for (const name of USER_SCROLL_EVENTS) el.removeEventListener(name, user);
      document.removeEventListener("keydown", key);
    };
  }, [scroller, shown, follow, toEndNow]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || !following) return;
    // The user may have stopped the following in this frame, before the render that lets go of the observer. The
    // scroller itself is watched too: the message box under it growing or a window made shorter hides the end.
    const observer = new ResizeObserver(() => {
      if (followingNow.current && !userScrolling(el)) toEndNow(el);
    });
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [scroller, following, view, shown, toEndNow]);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const before = seen.current;
    const now = (seen.current = placeOf(el));
    const up = movedUp(before, now);
    // Away from the end the engine moves the view only for the user (no content of its own follows there).
    if (!noteScroll(el, up || !followingNow.current)) return;
    if (followingNow.current && !userScrollingRef.current && !up) return;
    follow(el.scrollHeight - el.scrollTop - el.clientHeight < END_SLACK_PX);
  }, [scroller, follow]);
  const toEnd = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    follow(true);
  }, [scroller, follow]);
  return { following, onScroll, toEnd };
}
