// Window events for a component's life: each handler subscribed at mount and released at unmount (also when the
// subscription is still pending then); the latest handlers are always the ones called.
import { useEffect, useRef } from "react";
import { listen, releaseWhenSettled } from "./bridge";

export function useEvents(handlers: Record<string, (payload: unknown) => void>): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  const names = Object.keys(handlers).sort().join("|");
  useEffect(() => {
    const pending = names.split("|").filter(Boolean).map((name) => listen(name, (e) => latest.current[name]?.(e.payload)));
    return () => pending.forEach(releaseWhenSettled);
  }, [names]);
}
