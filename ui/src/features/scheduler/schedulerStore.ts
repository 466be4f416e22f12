// SchedulerStore: the scheduled prompts as the back end lists them (ordered by next run) and the view's changes to
// them. Every change is reported by a toast and followed by a fresh list on success; a failure leaves the list as
// it was. The view resets the store when it is left.
import { create } from "zustand";
import { toast } from "sonner";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";

const t = texts.scheduler;
const MODULE = "SchedulerView";

export interface ScheduledTaskSummary {
  id: string;
  name: string | null;
  enabled: boolean;
  schedule_expr: string;
  prompt: string;
  next_run: string | null;
  last_run: string | null;
  last_status: string | null;
  consecutive_errors?: number;
}

export interface TaskDraft {
  name: string;
  cronExpr: string;
  message: string;
}

interface SchedulerState {
  tasks: ScheduledTaskSummary[];
  loading: boolean;
  /** The row commands running, by task id: "toggle" or "delete". */
  busy: Record<string, "toggle" | "delete" | undefined>;
  load(): Promise<void>;
  create(draft: TaskDraft): Promise<boolean>;
  update(id: string, draft: TaskDraft): Promise<boolean>;
  remove(id: string): Promise<boolean>;
  toggle(task: ScheduledTaskSummary): Promise<boolean>;
  reset(): void;
}

const nameArg = (name: string) => (name.trim() === "" ? null : name.trim());

export const useSchedulerStore = create<SchedulerState>()((set, get) => {
  const setBusy = (id: string, what: "toggle" | "delete" | undefined) => set((s) => ({ busy: { ...s.busy, [id]: what } }));

  const change = async (run: () => Promise<unknown>, success: string, failure: (e: string) => string): Promise<boolean> => {
    try {
      await run();
    } catch (error) {
      logger.error(MODULE, "Scheduled task change failed", errorText(error));
      toast.error(failure(shownError(error)));
      return false;
    }
    toast.success(success);
    await get().load();
    return true;
  };

  return {
    tasks: [],
    loading: false,
    busy: {},

    async load() {
      set({ loading: true });
      try {
        const tasks = await invoke<ScheduledTaskSummary[] | null>("scheduler_cron_list");
        set({ tasks: Array.isArray(tasks) ? tasks : [], loading: false });
      } catch (error) {
        set({ loading: false });
        toast.error(t.loadFailed(shownError(error)));
      }
    },

    create: (draft) =>
      change(() => invoke("scheduler_cron_create", { cronExpr: draft.cronExpr, message: draft.message, name: nameArg(draft.name) }), t.created, t.createFailed),

    update: (id, draft) =>
      change(() => invoke("scheduler_cron_update", { id, name: nameArg(draft.name), cronExpr: draft.cronExpr, message: draft.message }), t.updated, t.updateFailed),

    async remove(id) {
      setBusy(id, "delete");
      try {
        return await change(() => invoke("scheduler_cron_delete", { id }), t.removed, t.removeFailed);
      } finally {
        setBusy(id, undefined);
      }
    },

    async toggle(task) {
      setBusy(task.id, "toggle");
      try {
        return await change(
          () => invoke("scheduler_cron_set_enabled", { id: task.id, enabled: !task.enabled }),
          task.enabled ? t.disabled : t.enabled,
          t.toggleFailed,
        );
      } finally {
        setBusy(task.id, undefined);
      }
    },

    reset: () => set({ tasks: [], loading: false, busy: {} }),
  };
});
