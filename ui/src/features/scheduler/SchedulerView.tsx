// SchedulerView "Programador": the user's scheduled prompts, read again after every change, on the refresh button
// and whenever the back end reports a run; from here they are created, edited, switched on or off and deleted.
import { useEffect, useState } from "react";
import { CalendarClock, Plus, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle,
} from "@/components/ui/dialog";
import { useEvents } from "@/lib/useEvents";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { ScheduledTaskDialog } from "./ScheduledTaskDialog";
import { ScheduledTaskRow } from "./ScheduledTaskRow";
import { useSchedulerStore, type ScheduledTaskSummary, type TaskDraft } from "./schedulerStore";

const t = texts.scheduler;
const CLOCK_MS = 30_000;

export default function SchedulerView() {
  const { tasks, loading, busy } = useSchedulerStore();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<ScheduledTaskSummary | null>(null);
  const [deleting, setDeleting] = useState<ScheduledTaskSummary | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const store = useSchedulerStore.getState();
    void store.load();
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => {
      clearInterval(timer);
      store.reset();
    };
  }, []);
  // The list shown moves with the store's answers; the clock follows them so fresh times read right.
  useEffect(() => setNow(Date.now()), [tasks]);

  const reload = () => void useSchedulerStore.getState().load();
  useEvents({ "cron://task-completed": reload, "cron://task-failed": reload, "cron://task-skipped": reload });

  const openNew = () => {
    setEditing(null);
    setDialogOpen(true);
  };
  const submit = (draft: TaskDraft) =>
    editing ? useSchedulerStore.getState().update(editing.id, draft) : useSchedulerStore.getState().create(draft);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center justify-between gap-2 border-b px-4 py-3">
        <h1 className="text-lg font-semibold">{texts.views.scheduler}</h1>
        <div className="flex items-center gap-2">
          <Button size="sm" onClick={openNew}><Plus className="size-4" />{t.newTask}</Button>
          <Button size="icon" variant="ghost" aria-label={t.refresh} title={t.refresh} disabled={loading} onClick={reload}>
            <RefreshCw className={cn("size-4", loading && "animate-spin")} />
          </Button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {tasks.length === 0 ? (
          !loading && (
            <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
              <CalendarClock className="size-10 text-muted-foreground" aria-hidden />
              <p className="font-medium">{t.emptyTitle}</p>
              <p className="text-sm text-muted-foreground">{t.emptyHint}</p>
              <Button className="mt-2" onClick={openNew}><Plus className="size-4" />{t.createTask}</Button>
            </div>
          )
        ) : (
          <ul className="grid gap-2" aria-label={texts.views.scheduler}>
            {tasks.map((task) => (
              <ScheduledTaskRow
                key={task.id} task={task} busy={busy[task.id]} now={now}
                onEdit={() => {
                  setEditing(task);
                  setDialogOpen(true);
                }}
                onToggle={() => void useSchedulerStore.getState().toggle(task)}
                onDelete={() => setDeleting(task)}
              />
            ))}
          </ul>
        )}
      </div>

      <ScheduledTaskDialog
        open={dialogOpen} task={editing} onSubmit={submit}
        onOpenChange={(open) => {
          setDialogOpen(open);
          if (!open) setEditing(null);
        }}
      />

      <AlertDialog open={deleting !== null} onOpenChange={(open) => !open && setDeleting(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.removeTitle}</AlertDialogTitle>
          <AlertDialogDescription>{t.removeBody(deleting?.name ?? t.unnamed)}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild>
              <Button variant="destructive" onClick={() => deleting && void useSchedulerStore.getState().remove(deleting.id)}>{t.remove}</Button>
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
