// An IntersectionObserver the test drives (the test document lays nothing out): `reach` reports the watched
// elements that match a selector as near the view; with `everythingNear`, every element is reported near when it is
// first watched, as a view large enough to show all of it would.
import { act } from "react";

interface Watching {
  callback: IntersectionObserverCallback;
  elements: Set<Element>;
  observer: IntersectionObserver;
}

export interface FakeObserver {
  reach(selector: string): Promise<void>;
  uninstall(): void;
}

export function installFakeObserver({ everythingNear = false } = {}): FakeObserver {
  const all: Watching[] = [];
  const report = (w: Watching, targets: Element[]) => {
    const entries = targets.map((target) => ({ target, isIntersecting: true, boundingClientRect: { height: 30 } }));
    if (entries.length) w.callback(entries as unknown as IntersectionObserverEntry[], w.observer);
  };
  class Observer {
    private readonly w: Watching;
    constructor(callback: IntersectionObserverCallback) {
      this.w = { callback, elements: new Set(), observer: this as unknown as IntersectionObserver };
      all.push(this.w);
    }
    observe(el: Element) {
      this.w.elements.add(el);
      if (everythingNear) queueMicrotask(() => this.w.elements.has(el) && report(this.w, [el]));
    }
    unobserve(el: Element) {
      this.w.elements.delete(el);
    }
    disconnect() {
      this.w.elements.clear();
    }
    takeRecords() {
      return [];
    }
  }
  const saved = globalThis.IntersectionObserver;
  globalThis.IntersectionObserver = Observer as unknown as typeof IntersectionObserver;
  return {
    reach: (selector) =>
      act(async () => {
        for (const w of all) report(w, [...w.elements].filter((el) => el.matches(selector)));
      }),
    uninstall: () => void (globalThis.IntersectionObserver = saved),
  };
}
