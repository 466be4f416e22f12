// The page's only road to the back end: commands, window events and local-file addresses.
//
// The desktop host injects its bridge (`window.__LUMORA__`) before any page script runs. That bridge carries both
// transports: inside the native window it posts to the WebKit message handler with the launch's invoke key; in a
// plain browser served by the test host it posts to /__lumora/ipc and reads events from the event stream, with the
// token from the page address. This module picks nothing itself: it hands every call to whichever transport the
// host installed, adds no time-out, retry or translation, and rejects with the command's error text exactly.

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (event: EventRecord<T>) => void;
export type UnlistenFn = () => void;

interface HostBridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler<unknown>): Promise<() => Promise<void> | void>;
  once(event: string, handler: EventHandler<unknown>): Promise<() => Promise<void> | void>;
  emit(event: string, payload: unknown): Promise<unknown>;
  convertFileSrc?(path: string): string;
  platform?: string;
  transport?: "native" | "http" | string;
}

declare global {
  interface Window {
    __LUMORA__?: HostBridge;
  }
}

function host(): HostBridge | null {
  return typeof window !== "undefined" && window.__LUMORA__ ? window.__LUMORA__ : null;
}

const NO_BRIDGE = "desktop bridge unavailable";

/** Which transport carries the calls: "native" in the window, "http" under the test host, "none" otherwise. */
export function transport(): string {
  return host()?.transport ?? "none";
}

/** The operating system the host reports ("linux", "macos", …); used only to tell macOS from the rest. */
export function platform(): string {
  return host()?.platform ?? "linux";
}

/** Runs command `cmd` with its arguments object; resolves with its result, rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.invoke(cmd, args) as Promise<T>;
}

function wrap(subscribe: Promise<() => Promise<void> | void>): Promise<UnlistenFn> {
  return subscribe.then((release) => () => {
    void Promise.resolve(release()).catch(() => undefined);
  });
}

/** Subscribes `handler` to `event` from any target; resolves with the function that releases it. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return wrap(bridge.listen(event, handler as EventHandler<unknown>));
}

/** As `listen`, released after the first delivery. */
export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return wrap(bridge.once(event, handler as EventHandler<unknown>));
}

/** Sends `event` with `payload` to the back end and to every listener of the page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.emit(event, payload ?? null).then(() => undefined);
}

/** The address under which the window shows local file `path` (within the host's local-file scope). */
export function convertFileSrc(path: string): string {
  return host()?.convertFileSrc?.(path) ?? `asset://localhost/${encodeURIComponent(path)}`;
}

/** Text of a failure, as the screens show it: an error's message, else its text form. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * Releases a subscription whose promise may still be pending: used by components on unmount, so a subscription
 * made while the component was being removed is still released once it settles.
 */
export function releaseWhenSettled(pending: Promise<UnlistenFn>): void {
  pending.then((release) => release()).catch(() => undefined);
}
