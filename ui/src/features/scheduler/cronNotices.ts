// Notices of unattended scheduled runs, whichever view is shown: a finished run refreshes the chat's thread list
// and is announced by a toast that opens its thread, an entry in the notification centre and a native notice; a
// failed run likewise, with the auto-disabled case always reaching the desktop.
import { useEffect } from "react";
import { toast } from "sonner";
import { listen, releaseWhenSettled } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { useChatStore } from "@/features/chat/chatStore";
import { useNotificationStore } from "@/features/notifications/notificationStore";
import { sendNativeNotification } from "@/features/notifications/nativeNotifications";
import { useViewStore } from "@/features/shell/viewStore";
import { shownText } from "@/lib/backendText";

const t = texts.scheduler;
const MODULE = "useCronNotifications";
const PREVIEW = 100;

export interface CronCompleted {
  task_id?: string;
  name?: string | null;
  thread_id?: number | null;
  response_preview?: string;
}

export interface CronFailed {
  task_id?: string;
  name?: string | null;
  error?: string;
  auto_disabled?: boolean;
}

const nameOf = (name: string | null | undefined) => (name ? name : t.fallbackName);

export function openScheduledThread(threadId: number | null | undefined) {
  if (threadId === null || threadId === undefined) return;
  useViewStore.getState().setActiveView("chat");
  void useChatStore.getState().loadThread(Number(threadId));
}

export function handleCronCompleted(payload: CronCompleted | null) {
  const name = nameOf(payload?.name);
  const preview = payload?.response_preview ?? "";
  const threadId = payload?.thread_id ?? undefined;
  void useChatStore.getState().loadThreads();
  useNotificationStore.getState().addNotification({
    type: "task_completed", title: t.noticeTitle(name), message: preview, actionLabel: t.seeResult, threadId,
  });
  toast.success(name, {
    description: t.completedDescription,
    action: { label: t.seeResult, onClick: () => openScheduledThread(threadId) },
  });
  void sendNativeNotification(payload?.task_id ?? name, t.nativeCompleted(name), preview.slice(0, PREVIEW));
}

export function handleCronFailed(payload: CronFailed | null) {
  const name = nameOf(payload?.name);
  const disabled = payload?.auto_disabled === true;
  const error = shownText(payload?.error ?? "");
  const heading = disabled ? t.disabledHeading(name) : t.failedHeading(name);
  useNotificationStore.getState().addNotification({ type: "task_failed", title: t.noticeTitle(heading), message: error });
  toast.error(heading, { description: disabled ? t.autoDisabled : error });
  void sendNativeNotification(
    payload?.task_id ?? name,
    disabled ? t.nativeDisabled(name) : t.failedHeading(name),
    disabled ? t.autoDisabled : error.slice(0, PREVIEW),
    { force: disabled },
  );
}

/** Follows the scheduled runs' outcomes for the signed-in layout's life. */
export function useCronNotifications() {
  useEffect(() => {
    const pending = [
      listen<CronCompleted>("cron://task-completed", (e) => handleCronCompleted(e.payload)),
      listen<CronFailed>("cron://task-failed", (e) => handleCronFailed(e.payload)),
    ];
    for (const p of pending) p.catch((error) => logger.error(MODULE, "Failed to listen to scheduled runs", String(error)));
    return () => pending.forEach(releaseWhenSettled);
  }, []);
}
