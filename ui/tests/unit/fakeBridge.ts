// A page bridge for unit tests: commands answered by a table of handlers, events delivered by the test.
import type { EventHandler } from "@/lib/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * `get_thread_messages` over rows in thread order, as the back end answers it: the whole thread as an array, or
 * with a `limit` the window {messages, earlier} that ends at the newest row or just before `beforeId`.
 */
export function threadMessages<Row extends { id: number }>(rows: () => Row[]): Handler {
  return (args) => {
    const all = rows();
    if (typeof args.limit !== "number") return all;
    let end = all.length;
    if (typeof args.beforeId === "number") {
      end = all.findIndex((r) => r.id === args.beforeId);
      if (end < 0) throw new Error(`Message ${args.beforeId} not found`);
    }
    const start = Math.max(0, end - args.limit);
    return { messages: all.slice(start, end), earlier: start };
  };
}

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  fire(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<EventHandler>>();
  const bridge: FakeBridge = {
    calls: [],
    handlers,
    fire(event, payload) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, id: 1, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push({ cmd, args });
    const handler = bridge.handlers[cmd];
    if (!handler) return null;
    return handler(args);
  };
  const listen = async (event: string, fn: EventHandler) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    set.add(fn);
    return () => void set.delete(fn);
  };
  window.__LUMORA__ = {
    invoke,
    listen,
    once: listen,
    emit: async (event: string, payload: unknown) => bridge.fire(event, payload),
    platform: "linux",
    transport: "http",
  };
  return bridge;
}

/** Throws `text` the way the bridge rejects: with the command's error text. */
export const failWith = (text: string) => () => {
  throw text;
};
