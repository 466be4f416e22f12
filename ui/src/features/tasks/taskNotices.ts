// Background-task notices: the back end's task manager reports each task's state ("task-status-update" on every
// change, "task-notification" on the changes it announces) and each task becomes one entry of the notification
// centre — active with its progress while it runs, then final once it has completed, been cancelled or failed.
import { useEffect } from "react";
import { listen, releaseWhenSettled } from "@/lib/bridge";
import { shownText } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { useNotificationStore, type NotificationProgress } from "@/features/notifications/notificationStore";

const t = texts.scheduler.tasks;
const MODULE = "useTaskListeners";

export interface TaskRecord {
  id: string;
  status: string;
  display_name?: string | null;
  progress?: { current?: number; total?: number; percentage?: number | null; message?: string | null } | null;
  error?: string | null;
}

function progressOf(task: TaskRecord): NotificationProgress | undefined {
  const p = task.progress;
  if (!p) return undefined;
  return { current: p.current ?? 0, total: p.total ?? 0, percentage: p.percentage ?? 0 };
}

// The task manager's names, progress lines and errors are the back end's texts: the centre keeps their Spanish form.
const nameOf = (task: TaskRecord): string | null => (task.display_name ? shownText(task.display_name, "task") : null);
const progressMessageOf = (task: TaskRecord): string | null => (task.progress?.message ? shownText(task.progress.message, "progress") : null);

// Task names say what runs ("Descargando el modelo de búsqueda"); once it has ended they name the work instead.
const WORK_NOUNS: Record<string, string> = {
  Descargando: "descarga", Indexando: "indexación", Generando: "generación", Sincronizando: "sincronización",
  Procesando: "procesamiento", Instalando: "instalación", Preparando: "preparación",
};

/** The work a running task's name describes, as a noun phrase: "descarga del modelo de búsqueda". */
export function workOf(name: string): string {
  const m = name.match(/^(\p{L}+ndo) (.+)$/u);
  const noun = m ? WORK_NOUNS[m[1]] : undefined;
  if (!m || !noun) return name;
  const rest = m[2];
  return rest.startsWith("el ") ? `${noun} del ${rest.slice(3)}` : `${noun} de ${rest}`;
}

function finalValues(task: TaskRecord): { type: string; title: string; message: string } | null {
  const name = nameOf(task);
  const ended = t.endedTitle;
  switch (task.status) {
    case "completed":
      return { type: "task_completed", title: name ? ended.completed(workOf(name)) : t.completed, message: progressMessageOf(task) || t.completedMessage };
    case "cancelled":
      return { type: "task_cancelled", title: name ? ended.cancelled(workOf(name)) : t.cancelled, message: t.cancelledMessage };
    case "failed":
      return { type: "task_failed", title: name ? ended.failed(workOf(name)) : t.failed, message: task.error ? shownText(task.error, "error") : t.unknownError };
    default:
      return null;
  }
}

/** Applies one task report to the notification centre; `announced` is true for "task-notification". */
export function handleTaskRecord(task: TaskRecord | null, announced: boolean): void {
  if (!task || typeof task.id !== "string") return;
  const store = useNotificationStore.getState();
  if (task.status === "running") {
    if (store.hasActiveTask(task.id)) {
      store.updateByTaskId(task.id, { progress: progressOf(task), message: progressMessageOf(task) || t.processing });
      return;
    }
    store.markTaskActive(task.id);
    const title = nameOf(task) || t.running;
    store.addNotification({
      type: "task_started", title, message: progressMessageOf(task) || t.processing, taskId: task.id, progress: progressOf(task), isActive: true,
    });
    logger.info(MODULE, "New task notification created", { taskId: task.id, title });
    return;
  }
  const final = finalValues(task);
  if (!final) return;
  const ended = { ...final, isActive: false, progress: undefined };
  if (store.hasActiveTask(task.id)) {
    store.markTaskInactive(task.id);
    store.updateByTaskId(task.id, { ...ended, timestamp: Date.now() });
  } else if (store.hasNotificationForTask(task.id)) {
    store.updateByTaskId(task.id, ended);
  } else if (announced) {
    store.addNotification({ ...final, taskId: task.id });
  }
}

/** Follows the task manager's reports for the signed-in layout's life. */
export function useTaskListeners() {
  useEffect(() => {
    useNotificationStore.getState().loadFromStorage();
    const pending = [
      listen<TaskRecord>("task-status-update", ({ payload }) => {
        logger.debug(MODULE, "Received task-status-update", { taskId: payload?.id, status: payload?.status, progress: payload?.progress?.percentage });
        handleTaskRecord(payload, false);
      }),
      listen<TaskRecord>("task-notification", ({ payload }) => {
        logger.debug(MODULE, "Received task-notification", { taskId: payload?.id, status: payload?.status });
        handleTaskRecord(payload, true);
      }),
    ];
    Promise.all(pending).then(
      () => logger.info(MODULE, "Task listeners initialized"),
      (error) => logger.info(MODULE, "Failed to setup task listeners", String(error)),
    );
    return () => {
      pending.forEach(releaseWhenSettled);
      logger.debug(MODULE, "Task listeners cleaned up");
    };
  }, []);
}
