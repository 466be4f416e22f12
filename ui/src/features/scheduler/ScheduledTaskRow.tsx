// ScheduledTaskRow: one scheduled prompt — its name, instruction and last outcome on the left, its schedule and
// next run on the right, and a menu to edit, switch on or off, and delete it.
import { AlertTriangle, CheckCircle2, MoreVertical, XCircle } from "lucide-react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { describeLastRun, describeNextRun, describeSchedule, readLastStatus } from "./cronSchedule";
import type { ScheduledTaskSummary } from "./schedulerStore";

const t = texts.scheduler;

interface Props {
  task: ScheduledTaskSummary;
  busy: "toggle" | "delete" | undefined;
  now: number;
  onEdit(): void;
  onToggle(): void;
  onDelete(): void;
}

export function ScheduledTaskRow({ task, busy, now, onEdit, onToggle, onDelete }: Props) {
  const status = readLastStatus(task.last_status);
  const title = task.name ?? t.unnamed;
  return (
    <li data-task-id={task.id} aria-label={title} className={cn("flex items-start gap-3 rounded-lg border p-3", !task.enabled && "opacity-50")}>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">
          {title}
          {!task.enabled && <span className="ml-1 font-normal text-muted-foreground">{t.disabledMark}</span>}
        </div>
        <div className="truncate text-sm text-muted-foreground" title={task.prompt}>{task.prompt}</div>
        <div className="mt-1 flex min-w-0 items-center gap-1.5 text-xs" data-run-status={status.kind ?? "none"}>
          {task.last_run && (
            <>
              {status.kind === "success" && <CheckCircle2 className="size-3.5 shrink-0 text-green-600" aria-hidden />}
              {status.kind === "error" && <XCircle className="size-3.5 shrink-0 text-red-600" aria-hidden />}
              {status.kind === "skipped" && <AlertTriangle className="size-3.5 shrink-0 text-amber-600" aria-hidden />}
              <span className="shrink-0 text-muted-foreground">{describeLastRun(task.last_run, now)}</span>
            </>
          )}
          {!task.last_run && status.kind === "skipped" && <span className="shrink-0 text-amber-600">{t.skipped}</span>}
          {status.kind === "error" && <span className="truncate text-red-600">{status.detail}</span>}
          {status.kind === "skipped" && <span className="truncate text-amber-600">{status.detail}</span>}
        </div>
      </div>
      <div className="shrink-0 text-right">
        <div className="text-sm">{describeSchedule(task.schedule_expr)}</div>
        <div className="text-xs text-muted-foreground" data-next-run>{task.enabled ? describeNextRun(task.next_run, now) : t.noNextRun}</div>
      </div>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <button type="button" aria-label={`${t.more}: ${title}`} className="flex size-8 shrink-0 items-center justify-center rounded-md outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
            <MoreVertical className="size-4" />
          </button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={onEdit}>{t.edit}</DropdownMenuItem>
          <DropdownMenuItem disabled={busy === "toggle"} onSelect={onToggle}>{task.enabled ? t.disable : t.enable}</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem disabled={busy === "delete"} className="text-destructive" onSelect={onDelete}>{t.remove}</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}
