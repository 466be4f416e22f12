// Keeps the back end's automatic-synchronisation schedules in step with the page: a saved synchronisation setting
// sets its source's interval, and switching an integration on or off schedules or unschedules its source. An
// interval the page does not know is never sent (the back end reads 0 as "no automatic runs"), and nothing is
// sent before the scheduler and the synchronisation store are ready, so a start-up cannot zero the schedules.
import { useEffect } from "react";
import { invoke, listen, releaseWhenSettled } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { useIntegrationsStore, type IntegrationKey } from "@/features/integrations/integrationsStore";
import { useSyncStore } from "@/features/sync/syncStore";

const MODULE = "useIntegrationSchedules";

export const SCHEDULED_SOURCES = ["email", "teams", "onenote", "onedrive"] as const;
export type ScheduledSource = (typeof SCHEDULED_SOURCES)[number];

const integrationOf: Record<ScheduledSource, IntegrationKey> = { email: "outlook", teams: "teams", onenote: "onenote", onedrive: "onedrive" };

export async function updateSchedule(integration: ScheduledSource, intervalMinutes: number, enabled: boolean): Promise<void> {
  try {
    await invoke("scheduler_update", { integration, intervalMinutes, enabled });
    await invoke("scheduler_get_status", { integration });
  } catch {
    // A schedule that could not be changed keeps its previous state; the next change tries again.
  }
}

type Switches = Record<ScheduledSource, boolean>;

function switches(): Switches | null {
  const store = useIntegrationsStore.getState();
  if (store.config === null) return null;
  return Object.fromEntries(SCHEDULED_SOURCES.map((s) => [s, store.isEnabled(integrationOf[s])])) as Switches;
}

/** Starts the upkeep; answers the function that stops it. */
export function startIntegrationSchedules(): () => void {
  let stopped = false;
  const stops: (() => void)[] = [];
  // Intervals as last saved; a source missing here has no known interval.
  const intervals: Partial<Record<ScheduledSource, number>> = {};

  for (const source of SCHEDULED_SOURCES) {
    const pending = listen<{ sync_interval_minutes?: unknown } | null>(`${source}-config-updated`, ({ payload }) => {
      const minutes = payload?.sync_interval_minutes;
      if (typeof minutes !== "number" || !Number.isFinite(minutes)) return;
      intervals[source] = minutes;
      void updateSchedule(source, minutes, minutes > 0);
    });
    stops.push(() => releaseWhenSettled(pending));
  }

  const followSwitches = () => {
    // The synchronisation store reads 0 both for "off" and for "could not read": only a positive figure is known.
    const read = useSyncStore.getState().intervals;
    for (const source of SCHEDULED_SOURCES) {
      if (intervals[source] === undefined && read[source] > 0) intervals[source] = read[source];
    }
    let last = switches();
    stops.push(
      useIntegrationsStore.subscribe(() => {
        const next = switches();
        if (next === null) return;
        // The first configuration loaded is the starting point, not a change.
        if (last === null) {
          last = next;
          return;
        }
        for (const source of SCHEDULED_SOURCES) {
          const minutes = intervals[source];
          if (next[source] !== last[source] && minutes !== undefined) void updateSchedule(source, minutes, next[source]);
        }
        last = next;
      }),
    );
  };

  const whenSyncReady = () => {
    if (useSyncStore.getState().initialized) return followSwitches();
    const unsubscribe = useSyncStore.subscribe((s) => {
      if (!s.initialized || stopped) return;
      unsubscribe();
      followSwitches();
    });
    stops.push(unsubscribe);
  };

  void (async () => {
    try {
      await invoke("scheduler_initialize");
      await invoke("scheduler_get_all_statuses");
    } catch (error) {
      logger.error(MODULE, "Failed to initialize scheduler:", String(error));
      return;
    }
    if (!stopped) whenSyncReady();
  })();

  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

export function useIntegrationSchedules() {
  useEffect(() => startIntegrationSchedules(), []);
}
