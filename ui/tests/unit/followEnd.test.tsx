import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useFollowEnd } from "@/features/chat/useFollowEnd";
import { QUIET_MS } from "@/features/chat/scrollKeeper";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The list's geometry as the engine would give it: a scroll position clamped to the content's height, and the list's
// last row (`lastAt`: where it starts in the content), which grows with the answer it holds.
class Geometry {
  height = 1000;
  top = 0;
  lastAt = 900;
  readonly view = 500;
  install(el: HTMLElement) {
    const g = this;
    Object.defineProperty(el, "scrollHeight", { get: () => g.height, configurable: true });
    Object.defineProperty(el, "clientHeight", { get: () => g.view, configurable: true });
    Object.defineProperty(el, "scrollTop", { get: () => g.top, set: (v: number) => (g.top = Math.max(0, Math.min(v, g.height - g.view))), configurable: true });
    const last = el.querySelector("[data-last-row]");
    if (last) last.getBoundingClientRect = () => ({ top: g.lastAt - g.top }) as DOMRect;
  }
  /** A row above the view shrinks by `by`, and the engine keeps the view's content in place. */
  shrinkAbove(by: number) {
    this.height -= by;
    this.lastAt -= by;
    this.top -= by;
  }
}

// Resize observers whose callbacks the test runs, as the engine does after a layout that changed the list's size.
const observers = new Set<{ fire: () => void }>();
class FakeResizeObserver {
  private readonly entry: { fire: () => void };
  constructor(callback: () => void) {
    this.entry = { fire: callback };
  }
  observe() {
    observers.add(this.entry);
  }
  disconnect() {
    observers.delete(this.entry);
  }
}

let following = true;
function Harness({ geometry }: { geometry: Geometry }) {
  const scroller = useRef<HTMLDivElement>(null);
  const follow = useFollowEnd(scroller, 1, false);
  following = follow.following;
  return (
    <div ref={(el) => { scroller.current = el; if (el) geometry.install(el); }} onScroll={follow.onScroll} data-testid="scroller">
      <div>
        <div>
          <div data-last-row />
        </div>
      </div>
    </div>
  );
}

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  observers.clear();
  vi.unstubAllGlobals();
});

const grow = (g: Geometry, by: number) => {
  g.height += by;
  act(() => observers.forEach((o) => o.fire()));
};
const scrollEvent = (el: Element) => act(() => void el.dispatchEvent(new Event("scroll", { bubbles: true })));

describe("following the end of the chat", () => {
  it.each([
    // The page moved to the new end; before that move's scroll event, another message was added.
    ["its own move's event arrives after the list grew again", (g: Geometry) => void (g.height += 300)],
    // A row above the view got shorter and the engine moved the view up by as much to keep what was shown in place.
    ["the engine moves the view up as a row above shrinks", (g: Geometry) => g.shrinkAbove(120)],
    // The same while the answer below grew: the engine's move is short of the end.
    ["a row above shrinks while the answer grows", (g: Geometry) => void ((g.height += 80), g.shrinkAbove(120))],
  ])("keeps following when %s", (_case, disturb) => {
    const g = new Geometry();
    act(() => root.render(<Harness geometry={g} />));
    const el = host.querySelector("[data-testid=scroller]")!;
    expect(g.top).toBe(500);
    grow(g, 120);
    expect(g.top).toBe(620);
    // The event of the page's own move to the end.
    scrollEvent(el);
    disturb(g);
    scrollEvent(el);
    expect(following).toBe(true);
    grow(g, 50);
    expect(g.top).toBe(g.height - g.view);
  });

  it("stops following when the user scrolls up, and follows again back at the end, once the scroll is over", async () => {
    const g = new Geometry();
    act(() => root.render(<Harness geometry={g} />));
    const el = host.querySelector("[data-testid=scroller]")!;
    act(() => void el.dispatchEvent(new Event("wheel")));
    g.top = 200;
    scrollEvent(el);
    expect(following).toBe(false);
    grow(g, 300);
    expect(g.top).toBe(200);
    act(() => void el.dispatchEvent(new Event("wheel")));
    g.top = g.height - g.view - 10;
    scrollEvent(el);
    expect(following).toBe(true);
    // Setting the position while the user's scroll is under way would end the engine's smooth scroll.
    grow(g, 100);
    expect(g.top).toBe(g.height - g.view - 110);
    await act(() => new Promise((r) => setTimeout(r, QUIET_MS + 100)));
    expect(g.top).toBe(g.height - g.view);
  });

  // A scroll bar dragged where the engine reports no pointer event, or a key's smooth scroll: several steps up with
  // no input seen by the list, the first of them still within the end's slack.
  it("stops following when the view moves up with no input seen, in steps starting within the end's slack", () => {
    const g = new Geometry();
    act(() => root.render(<Harness geometry={g} />));
    const el = host.querySelector("[data-testid=scroller]")!;
    for (const top of [g.top - 20, g.top - 300, 0]) {
      g.top = top;
      scrollEvent(el);
    }
    expect(following).toBe(false);
    grow(g, 400);
    expect(g.top).toBe(0);
  });
});
