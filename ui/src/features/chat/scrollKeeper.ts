// What the chat area's own code knows of its scrolling: whether its list follows the end, and whether a scroll of
// the user's is under way (an input, then the engine's smooth scroll that it started). The list's own moves of the
// scroll position (keeping its place where rows above the view change height, following the end) wait while the
// user scrolls: setting the position ends the engine's smooth scroll at its first step, so a key would move the
// view a few pixels instead of a page.

/** How long (ms) after the last step of a scroll of the user's it still counts as under way. */
export const QUIET_MS = 160;
/** How long (ms) after an input of the user's its scroll counts as under way before its first step is seen. */
const ARMED_MS = 60;

const TOWARDS_TOP = new Set(["Home", "PageUp", "ArrowUp"]);
const TOWARDS_END = new Set(["End", "PageDown", "ArrowDown", " "]);

interface Keeper {
  following: boolean;
  /** When a step of a scroll of the user's was last seen. */
  movedAt: number;
  /** When the user's last input was seen (a key pressed where nothing scrolls moves nothing). */
  inputAt: number;
  /** The position the list's own code set last, until its scroll event is seen. */
  ownTop: number | null;
  /** The last key the user pressed on the chat area. */
  lastKey: string;
  still: Set<() => void>;
  timer: ReturnType<typeof setTimeout> | null;
}

const keepers = new WeakMap<HTMLElement, Keeper>();

function keeperOf(el: HTMLElement): Keeper {
  let k = keepers.get(el);
  if (!k) keepers.set(el, (k = { following: true, movedAt: -Infinity, inputAt: -Infinity, ownTop: null, lastKey: "", still: new Set(), timer: null }));
  return k;
}

function quietAt(k: Keeper): number {
  return Math.max(k.movedAt + QUIET_MS, k.inputAt + ARMED_MS);
}

function watchUntilStill(k: Keeper) {
  if (k.timer !== null) return;
  const check = () => {
    const left = quietAt(k) - performance.now();
    if (left > 0) {
      k.timer = setTimeout(check, left + 10);
      return;
    }
    k.timer = null;
    const waiting = [...k.still];
    k.still.clear();
    for (const run of waiting) run();
  };
  k.timer = setTimeout(check, Math.max(0, quietAt(k) - performance.now()) + 10);
}

/** The user pressed a key, turned the wheel, touched or grabbed the chat area `el`. */
export function noteUserInput(el: HTMLElement, key?: string) {
  const k = keeperOf(el);
  if (key !== undefined) k.lastKey = key;
  // A key that scrolls towards an edge the view is already at starts no scroll.
  const top = el.scrollTop <= 0, bottom = el.scrollTop >= el.scrollHeight - el.clientHeight - 1;
  if (key !== undefined && ((top && TOWARDS_TOP.has(key)) || (bottom && TOWARDS_END.has(key)))) return;
  k.inputAt = performance.now();
  watchUntilStill(k);
}

/**
 * A scroll event of `el`: false when it reports the list's own move, true otherwise. A step of a scroll under way
 * (or one the caller judged the user's, `users`) keeps the scroll under way.
 */
export function noteScroll(el: HTMLElement, users: boolean): boolean {
  const k = keeperOf(el);
  const own = k.ownTop !== null && Math.abs(el.scrollTop - k.ownTop) < 1;
  k.ownTop = null;
  if (own) return false;
  const now = performance.now();
  if (users || now < quietAt(k)) {
    k.movedAt = now;
    watchUntilStill(k);
  }
  return true;
}

/** Whether a scroll of the user's is under way on `el`. */
export function userScrolling(el: HTMLElement): boolean {
  return performance.now() < quietAt(keeperOf(el));
}

/** The last key pressed on `el` ("" once read). */
export function takeLastKey(el: HTMLElement): string {
  const k = keeperOf(el);
  const key = k.lastKey;
  k.lastKey = "";
  return key;
}

/** Runs `run` once no scroll of the user's is under way on `el` (at once when none is). */
export function whenStill(el: HTMLElement, run: () => void) {
  const k = keeperOf(el);
  if (!userScrolling(el)) return run();
  k.still.add(run);
  watchUntilStill(k);
}

export function setFollowing(el: HTMLElement, on: boolean) {
  keeperOf(el).following = on;
}

export function isFollowing(el: HTMLElement): boolean {
  return keeperOf(el).following;
}

/** Moves `el`'s scroll position as the list's own move (its scroll event is not taken for the user's). */
export function placeScroll(el: HTMLElement, top: number) {
  if (Math.abs(el.scrollTop - top) < 0.5) return;
  el.scrollTop = top;
  keeperOf(el).ownTop = el.scrollTop;
}
