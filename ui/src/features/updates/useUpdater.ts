// useUpdater: looks for a newer version in the background (3 s after mount, then hourly, until one is found) and on
// request, installs it with download progress from "update-progress", and keeps the error of the last manual
// check or installation. Mounted once, with the help menu of the signed-in layout.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { desktop } from "@/lib/desktop";
import { logger } from "@/lib/logger";
import { writeStorage } from "@/lib/storage";
import { useEvents } from "@/lib/useEvents";
import { shownText } from "@/lib/backendText";

export interface UpdateRecord {
  version: string;
  body: string | null;
}

export interface UpdaterState {
  update: UpdateRecord | null;
  checking: boolean;
  installing: boolean;
  progress: number;
  error: string | null;
}

export interface Updater extends UpdaterState {
  checkNow: () => Promise<UpdateRecord | null>;
  install: () => Promise<void>;
  /** Whether the latest `checkNow` failed (known as soon as it has resolved, before the state is rendered). */
  lastCheckFailed: () => boolean;
}

export const UPDATED_FROM_KEY = "lumora_updated_from";
export const FIRST_CHECK_DELAY_MS = 3_000;
export const CHECK_INTERVAL_MS = 3_600_000;
const MODULE = "updater";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** `onFound` runs whenever a check (automatic or manual) finds an update. */
export function useUpdater(onFound?: (update: UpdateRecord) => void): Updater {
  const [state, setState] = useState<UpdaterState>({ update: null, checking: false, installing: false, progress: 0, error: null });
  const found = useRef(false);
  const mounted = useRef(true);
  // Download counters: kept for the hook's life, not reset between installations.
  const total = useRef(0);
  const received = useRef(0);
  const latestOnFound = useRef(onFound);
  latestOnFound.current = onFound;
  const checkFailed = useRef(false);
  const current = useRef(state);
  current.current = state;

  const accept = useCallback((update: UpdateRecord) => {
    logger.info(MODULE, `Update available: v${update.version}`);
    found.current = true;
    setState((s) => ({ ...s, update }));
    latestOnFound.current?.(update);
  }, []);

  useEffect(() => {
    mounted.current = true;
    const automatic = async () => {
      if (found.current) return;
      try {
        const update = await invoke<UpdateRecord | null>("check_for_update");
        if (!mounted.current) return;
        if (update) accept(update);
      } catch (error) {
        if (mounted.current) logger.error(MODULE, `Failed to check for updates: ${errorText(error)}`);
      }
    };
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void automatic();
      interval = setInterval(() => void automatic(), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      mounted.current = false;
      clearTimeout(first);
      if (interval) clearInterval(interval);
    };
  }, [accept]);

  useEvents({
    "update-progress": (payload) => {
      const p = (payload ?? {}) as { chunk_length?: unknown; content_length?: unknown };
      if (typeof p.content_length === "number" && p.content_length !== 0 && total.current === 0) total.current = p.content_length;
      if (typeof p.chunk_length === "number") received.current += p.chunk_length;
      if (total.current > 0) {
        const progress = Math.round((received.current / total.current) * 100);
        setState((s) => ({ ...s, progress }));
      }
    },
  });

  const checkNow = useCallback(async (): Promise<UpdateRecord | null> => {
    setState((s) => ({ ...s, checking: true, error: null }));
    checkFailed.current = false;
    try {
      const update = await invoke<UpdateRecord | null>("check_for_update");
      if (update) {
        accept(update);
        setState((s) => ({ ...s, checking: false }));
        return update;
      }
      setState((s) => ({ ...s, checking: false }));
      return null;
    } catch (error) {
      const text = errorText(error);
      logger.error(MODULE, `Failed to check for updates: ${text}`);
      checkFailed.current = true;
      setState((s) => ({ ...s, checking: false, error: shownText(text) }));
      return null;
    }
  }, [accept]);

  const install = useCallback(async () => {
    if (!current.current.update) return;
    setState((s) => ({ ...s, installing: true, progress: 0 }));
    try {
      const version = await desktop.version();
      writeStorage(UPDATED_FROM_KEY, version);
      await invoke("install_update");
      // On success the program restarts into the new version.
    } catch (error) {
      const text = errorText(error);
      logger.error(MODULE, `Update failed: ${text}`);
      setState((s) => ({ ...s, installing: false, progress: 0, error: shownText(text) }));
    }
  }, []);

  const lastCheckFailed = useCallback(() => checkFailed.current, []);
  return { ...state, checkNow, install, lastCheckFailed };
}
