// The notice of folders their watcher does not see whole, shown in "Mis archivos" and in the files settings: what
// the watcher misses is found by walking, and the user may raise the system's limit.
import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { useEvents } from "@/lib/useEvents";
import { shownText } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

const t = texts.filesSettings;

/** A started folder as `get_watcher_states` answers it. */
export interface WatcherState {
  folder: string;
  watching: boolean;
  /** False while the folder is gone (deleted, moved, its disk unmounted); absent from older answers. */
  available?: boolean;
  complete: boolean;
  unwatched_folders: number;
  reason: string;
  limit_reached: boolean;
  /** The mount points inside the folder whose disk is not mounted (their files stay indexed); absent from older
   * answers. */
  away_mounts?: string[];
}

/** The system's reason a folder could not be watched, as a sentence of the window. */
const sentenceOf = (reason: string) => {
  const shown = shownText(reason);
  return /[.!?…]$/.test(shown) ? shown : `${shown}.`;
};

/**
 * The watchers' states, read again whenever `key` changes and whenever a watcher reports a change or a run of
 * local files ends: a folder that goes away while the program runs is told at once, not at the next start.
 */
export function useWatcherStates(key: unknown) {
  const [states, setStates] = useState<WatcherState[]>([]);
  const [reported, setReported] = useState(0);
  useEvents({
    "files-pending-changes": () => setReported((n) => n + 1),
    "pipeline://completed": (p) => (p as { integration?: string } | null)?.integration === "files" && setReported((n) => n + 1),
  });
  useEffect(() => {
    let live = true;
    invoke<WatcherState[]>("get_watcher_states").then(
      (read) => live && setStates(Array.isArray(read) ? read : []),
      () => live && setStates([]),
    );
    return () => void (live = false);
  }, [key, reported]);
  return states;
}

/** Folders their watcher does not see whole, folders that are away (deleted, moved, their disk unmounted) and disks
 * inside a folder that are not mounted: what is away keeps its files and is watched again on its own once it is
 * back. Nothing while every folder is watched whole. */
export function WatchNotice({ states, className }: { states: WatcherState[]; className?: string }) {
  const away = states.filter((s) => s.available === false);
  // A folder that is away itself says so; the disks inside it are away with it.
  const awayMounts = states.filter((s) => s.available !== false && (s.away_mounts?.length ?? 0) > 0);
  const partial = states.filter((s) => !s.complete && s.available !== false);
  if (partial.length === 0 && away.length === 0 && awayMounts.length === 0) return null;
  return (
    <div role="alert" className={cn("rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-100", className)}>
      {away.map((s) => (
        <p key={s.folder}>{t.watchAway(s.folder)}</p>
      ))}
      {awayMounts.map((s) => (
        <p key={`${s.folder}:mounts`}>{t.watchAwayMounts(s.away_mounts!)}</p>
      ))}
      {partial.map((s) => (
        <p key={s.folder}>{s.watching ? t.watchPartial(s.folder, s.unwatched_folders) : t.watchNone(s.folder)} {t.watchFallback}</p>
      ))}
      {partial.length > 0 && (
        <p className="mt-1">{partial.some((s) => s.limit_reached) ? t.watchLimitHelp : t.watchOtherHelp(sentenceOf(partial[0].reason))}</p>
      )}
    </div>
  );
}
