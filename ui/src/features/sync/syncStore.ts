// SyncStore and SyncProgressStore: which source is synchronising, when each last finished and with what error, and
// the latest progress of each running source. Every run — started here or by the back end — is one pipeline run
// whose events keep both stores in step (usePipelineEvents).
import { create } from "zustand";
import { toast } from "sonner";
import { DETAIL_LABEL, describeSkippedPart, describeSyncFailure } from "@/lib/backendText";
import { invoke, errorText } from "@/lib/bridge";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { serializeConfigWrite } from "@/features/shell/ConfigProvider";
import { texts } from "@/texts";

export const SYNC_SOURCES = ["email", "teams", "onenote", "onedrive", "files"] as const;
export type SyncSource = (typeof SYNC_SOURCES)[number];

export interface SourceStatus {
  isSyncing: boolean;
  lastSync: Date | null;
  lastError: string | null;
}

export interface PipelineProgress {
  integration: string;
  phase: string;
  pipelinePhase: string;
  resource: string;
  resource_id: string;
  current: number;
  total: number;
  percentage: number;
  message: string;
  cancellable: boolean;
  [key: string]: unknown;
}

export interface SyncRunResult {
  integration: string;
  status: "completed" | "failed";
  error?: string;
  /** The items of the source the run could not read, as "{label}: {reason}". */
  skipped?: string[];
}

/** How many unread items a notice names before it counts the rest. */
const PARTS_SHOWN = 3;

/** A failed run's text as the window says it: one sentence, then at most the service's own message. */
export function syncFailureLine(raw: string): string {
  const shown = describeSyncFailure(raw);
  return shown.detail ? `${shown.text} ${DETAIL_LABEL} ${shown.detail}` : shown.text;
}

/** What a finished run could not read, as the lines of its notice. */
export function skippedPartsText(skipped: readonly string[]): string {
  const named = skipped.slice(0, PARTS_SHOWN).map(describeSkippedPart);
  if (skipped.length > PARTS_SHOWN) named.push(texts.sync.moreParts(skipped.length - PARTS_SHOWN));
  return named.join("\n");
}

export const sourceLabel = (key: string): string => texts.sync.labels[key] ?? key;

export function integrationNameOf(source: string): string | null {
  if (source === "email") return "outlook";
  if (source === "teams" || source === "onenote" || source === "onedrive") return source;
  return null;
}

const isKnown = (key: string): key is SyncSource => (SYNC_SOURCES as readonly string[]).includes(key);

function isIntegrationEnabled(name: string): boolean {
  return useIntegrationsStore.getState().config?.[`${name}_enabled`] === true;
}

interface ProgressState {
  progress: Record<string, PipelineProgress>;
  cancelling: Record<string, boolean>;
  setProgress(key: string, record: PipelineProgress): void;
  clearProgress(key: string): void;
  setCancelling(key: string, flag: boolean): void;
}

export const useSyncProgressStore = create<ProgressState>()((set) => ({
  progress: {},
  cancelling: {},
  setProgress: (key, record) => set((s) => ({ progress: { ...s.progress, [key]: record } })),
  clearProgress: (key) =>
    set((s) => {
      const { [key]: _gone, ...progress } = s.progress;
      const { [key]: _flag, ...cancelling } = s.cancelling;
      return { progress, cancelling };
    }),
  setCancelling: (key, flag) => set((s) => ({ cancelling: { ...s.cancelling, [key]: flag } })),
}));

interface SyncState {
  status: Record<SyncSource, SourceStatus>;
  intervals: Record<SyncSource, number>;
  initialized: boolean;
  initialize(): Promise<void>;
  triggerSync(source: SyncSource): Promise<void>;
  cancelSync(source: SyncSource): Promise<void>;
  handleSyncCompleted(result: SyncRunResult): void;
  handleSyncFailed(source: string, message: string): void;
  /** A run that ended cancelled: told only when the user did not ask for it. */
  handleSyncCancelled(source: string): void;
  markStarted(source: string): void;
  cleanup(): void;
}

const idle = (): SourceStatus => ({ isSyncing: false, lastSync: null, lastError: null });
const perSource = <T,>(make: () => T) => Object.fromEntries(SYNC_SOURCES.map((s) => [s, make()])) as Record<SyncSource, T>;

// Whether the current run of a source was already told to the user: its end arrives both as the event and, for a
// run started here, as the command's answer, and is told once.
const told: Partial<Record<string, boolean>> = {};

/**
 * The one place a run's end is told, whichever entry started it (a screen's or a settings tab's button, the
 * scheduler, the folder watcher, the assistant's tool): a failure, a stop the user did not ask for, or the items a
 * successful run could not read.
 */
function tellRunEnd(source: string, end: { error?: string; cancelled?: boolean; skipped?: readonly string[] }) {
  if (told[source]) return;
  told[source] = true;
  const label = sourceLabel(source);
  if (end.cancelled) {
    toast.warning(texts.sync.stoppedTitle(label), { description: syncFailureLine("Pipeline cancelled") });
  } else if (end.error !== undefined) {
    toast.error(texts.sync.failedTitle(label), { description: syncFailureLine(end.error) });
  } else if (end.skipped?.length) {
    // One line for each item the run could not read; a long list scrolls inside the toast, which stays within
    // the window.
    toast.warning(texts.sync.partialTitle(label), { description: skippedPartsText(end.skipped), classNames: { description: "whitespace-pre-line max-h-[40vh] overflow-y-auto" } });
  }
}

export const useSyncStore = create<SyncState>()((set, get) => {
  const patch = (source: SyncSource, change: Partial<SourceStatus>) =>
    set((s) => ({ status: { ...s.status, [source]: { ...s.status[source], ...change } } }));

  const recordSyncTime = async (source: SyncSource): Promise<Date> => {
    const now = new Date();
    const name = integrationNameOf(source);
    if (name) {
      try {
        const timestamp = Math.floor(now.getTime() / 1000);
        await serializeConfigWrite(() => invoke("update_integration_sync_time", { integration: name, timestamp }));
      } catch {
        console.warn(`Failed to update sync time for ${source}`);
      }
    }
    return now;
  };

  return {
    status: perSource(idle),
    intervals: perSource(() => 0),
    initialized: false,

    async initialize() {
      if (get().initialized) return;
      try {
        const read = (cmd: string) => invoke<{ sync_interval_minutes?: number } | null>(cmd).catch(() => null);
        const [teams, email, onenote, onedrive] = await Promise.all([
          read("teams_get_sync_config"), read("email_get_sync_config"), read("onenote_get_sync_config"), read("onedrive_get_sync_config"),
        ]);
        const minutes = (c: { sync_interval_minutes?: number } | null) => c?.sync_interval_minutes ?? 0;
        set({ intervals: { teams: minutes(teams), email: minutes(email), onenote: minutes(onenote), onedrive: minutes(onedrive), files: 0 }, initialized: true });
      } catch (error) {
        console.error("Failed to initialize sync store:", error);
      }
    },

    async triggerSync(source) {
      if (get().status[source].isSyncing) return;
      const name = integrationNameOf(source);
      if (name && !isIntegrationEnabled(name)) return;
      patch(source, { isSyncing: true, lastError: null });
      told[source] = false;
      const progress = useSyncProgressStore.getState();
      progress.setProgress(source, {
        integration: source, phase: "discovery", pipelinePhase: "syncing", resource: "", resource_id: "",
        current: 0, total: 0, percentage: 0, message: texts.sync.starting, cancellable: true,
      });
      let result: { errors?: string[]; skipped?: string[] } | null;
      try {
        result = await invoke<{ errors?: string[]; skipped?: string[] } | null>("pipeline_start", { integration: source });
      } catch (error) {
        const raw = errorText(error);
        // A refused start (no search model, a run already going) has no event: the answer is all there is.
        if (/^Pipeline cancelled$/.test(raw.trim())) get().handleSyncCancelled(source);
        else get().handleSyncFailed(source, raw);
        useSyncProgressStore.getState().clearProgress(source);
        return;
      }
      const lastSync = await recordSyncTime(source);
      useSyncProgressStore.getState().clearProgress(source);
      const errors = result?.errors ?? [];
      if (errors.length) tellRunEnd(source, { error: errors[0] });
      else tellRunEnd(source, { skipped: result?.skipped ?? [] });
      patch(source, { isSyncing: false, lastSync, lastError: errors.length ? errors.join(", ") : null });
    },

    async cancelSync(source) {
      const progress = useSyncProgressStore.getState();
      progress.setCancelling(source, true);
      try {
        await invoke("pipeline_cancel", { integration: source });
      } catch (error) {
        console.error(`Failed to cancel sync for ${source}:`, error);
        useSyncProgressStore.getState().setCancelling(source, false);
      }
    },

    handleSyncCompleted(result) {
      if (!isKnown(result.integration)) return;
      const source = result.integration;
      tellRunEnd(source, result.error !== undefined ? { error: result.error } : { skipped: result.skipped });
      void recordSyncTime(source).then((lastSync) => patch(source, { isSyncing: false, lastSync, lastError: result.error ?? null }));
    },

    handleSyncFailed(source, message) {
      if (!isKnown(source)) return;
      tellRunEnd(source, { error: message });
      patch(source, { isSyncing: false, lastError: message });
    },

    handleSyncCancelled(source) {
      if (!isKnown(source)) return;
      // The user's own cancel needs no notice; a run stopped by something else (the account changed) does.
      const asked = useSyncProgressStore.getState().cancelling[source] === true;
      if (asked) told[source] = true;
      tellRunEnd(source, { cancelled: true });
      patch(source, { isSyncing: false, lastError: texts.sync.cancelled });
    },

    markStarted(source) {
      if (!isKnown(source) || get().status[source].isSyncing) return;
      told[source] = false;
      patch(source, { isSyncing: true, lastError: null });
    },

    cleanup: () => set({ initialized: false }),
  };
});
