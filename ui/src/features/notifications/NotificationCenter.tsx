// The bell of the title bar and the notification centre it opens.
import { useState } from "react";
import { AlertTriangle, Ban, Bell, CheckCircle2, Info, Loader2, Trash2, XCircle } from "lucide-react";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { useViewStore } from "@/features/shell/viewStore";
import { badgeCount, progressLine, texts, unreadCount } from "@/texts";
import { useNotificationStore, type NotificationEntry } from "./notificationStore";
import { groupNotifications, relativeTime } from "./notificationTime";
import { notificationActions } from "./notificationActions";

const t = texts.notifications;

export { notificationActions };

function EntryIcon({ entry }: { entry: NotificationEntry }) {
  if (entry.isActive && entry.progress) return <Loader2 className="size-4 animate-spin text-blue-500" />;
  switch (entry.type) {
    case "task_completed": return <CheckCircle2 className="size-4 text-green-600" />;
    case "task_started": return <Loader2 className="size-4 text-blue-500" />;
    case "task_failed":
    case "error": return <XCircle className="size-4 text-red-600" />;
    case "task_cancelled": return <Ban className="size-4 text-amber-500" />;
    case "warning": return <AlertTriangle className="size-4 text-amber-500" />;
    default: return <Info className="size-4 text-blue-500" />;
  }
}

function EntryRow({ entry, now }: { entry: NotificationEntry; now: number }) {
  const running = !!(entry.isActive && entry.progress);
  const setActiveView = useViewStore((s) => s.setActiveView);
  return (
    <li className={cn("flex gap-3 px-3 py-2", !entry.read && "bg-primary/5")}>
      <div className="pt-0.5"><EntryIcon entry={entry} /></div>
      <div className="min-w-0 flex-1">
        <p className={cn("line-clamp-2 break-words text-sm", !entry.read || entry.isActive ? "font-medium" : "text-muted-foreground")} title={entry.title}>{entry.title}</p>
        {running && entry.progress ? (
          <>
            <p className="truncate text-xs text-muted-foreground">{progressLine(entry.progress.current, entry.progress.total, entry.message)}</p>
            <div className="mt-1 h-1 rounded bg-muted">
              <div className="h-1 rounded bg-primary transition-[width] duration-300" style={{ width: `${entry.progress.percentage}%` }} />
            </div>
          </>
        ) : (
          <>
            <p className="line-clamp-3 break-words text-xs text-muted-foreground" title={entry.message}>{entry.message}</p>
            {entry.actionLabel && entry.threadId !== undefined && (
              <button
                className="text-xs text-link hover:underline"
                onClick={() => {
                  setActiveView("chat");
                  notificationActions.openThread(entry.threadId);
                }}
              >
                {entry.actionLabel}
              </button>
            )}
          </>
        )}
      </div>
      <span className="shrink-0 text-[11px] text-muted-foreground">
        {running && entry.progress ? `${Math.round(entry.progress.percentage)}%` : relativeTime(entry.timestamp, now)}
      </span>
    </li>
  );
}

export function NotificationBell() {
  const notifications = useNotificationStore((s) => s.notifications);
  const markAllAsRead = useNotificationStore((s) => s.markAllAsRead);
  const clearAll = useNotificationStore((s) => s.clearAll);
  const [confirming, setConfirming] = useState(false);
  const unread = notifications.filter((n) => !n.read).length;
  const now = new Date();
  const groups = groupNotifications(notifications, now);

  return (
    <>
      <Popover onOpenChange={(open) => open && markAllAsRead()}>
        <PopoverTrigger aria-label={t.title} className="relative flex size-8 items-center justify-center rounded-md hover:bg-accent">
          <Bell className="size-4" />
          {unread > 0 && (
            <span data-testid="bell-badge" className="absolute -right-0.5 -top-0.5 min-w-4 rounded-full bg-destructive px-1 text-[10px] font-semibold leading-4 text-white">
              {badgeCount(unread)}
            </span>
          )}
        </PopoverTrigger>
        <PopoverContent align="end" className="w-80 p-0">
          <div className="flex items-center justify-between border-b px-3 py-2">
            <h3 className="text-sm font-semibold">
              {t.title}
              {unread > 0 && <span className="ml-1 text-muted-foreground">{unreadCount(unread)}</span>}
            </h3>
            {notifications.length > 0 && (
              <Button variant="ghost" size="icon" aria-label={t.deleteTitle} onClick={() => setConfirming(true)}>
                <Trash2 className="size-4" />
              </Button>
            )}
          </div>
          <div className="max-h-80 overflow-y-auto">
            {groups.length === 0 ? (
              <div className="flex flex-col items-center gap-1 px-4 py-8 text-center">
                <Bell className="size-6 text-muted-foreground" />
                <p className="text-sm font-medium">{t.empty}</p>
                <p className="text-xs text-muted-foreground">{t.emptyHint}</p>
              </div>
            ) : (
              groups.map((group) => (
                <div key={group.key}>
                  <p className="sticky top-0 bg-popover px-3 py-1 text-[11px] font-semibold uppercase text-muted-foreground">{group.label}</p>
                  <ul>
                    {group.entries.map((entry) => <EntryRow key={entry.id} entry={entry} now={now.getTime()} />)}
                  </ul>
                </div>
              ))
            )}
          </div>
        </PopoverContent>
      </Popover>
      <AlertDialog open={confirming} onOpenChange={setConfirming}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.deleteTitle}</AlertDialogTitle>
          <AlertDialogDescription>{t.deleteBody}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild><Button variant="destructive" onClick={() => clearAll()}>{t.delete}</Button></AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
