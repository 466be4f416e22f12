// ScheduledTaskDialog: creates a scheduled prompt or edits one — an optional name, the schedule (a preset, a time
// on chosen weekdays, or a fixed interval) and the instruction for the agent. The fields are kept when the save
// fails, so a typed instruction is never lost; they return to their defaults once it succeeds.
import { useEffect, useId, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import {
  buildCronExpression, CUSTOM, defaultScheduleFields, intervalMax, parseCronExpression, schedulePresets, weekdayButtons,
  type ScheduleFields,
} from "./cronSchedule";
import type { ScheduledTaskSummary, TaskDraft } from "./schedulerStore";

const t = texts.scheduler;
const HOURS = Array.from({ length: 24 }, (_, h) => String(h));
const MINUTES = ["0", "15", "30", "45"];
const two = (value: string) => value.padStart(2, "0");
const field = "h-9 w-full rounded-md border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";
const modeButton = "flex-1 rounded-md border px-3 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

interface Props {
  open: boolean;
  task: ScheduledTaskSummary | null;
  onOpenChange(open: boolean): void;
  onSubmit(draft: TaskDraft): Promise<boolean>;
}

export function ScheduledTaskDialog({ open, task, onOpenChange, onSubmit }: Props) {
  const id = useId();
  const [name, setName] = useState("");
  const [message, setMessage] = useState("");
  const [schedule, setSchedule] = useState<ScheduleFields>(defaultScheduleFields);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    if (task) {
      setName(task.name ?? "");
      setMessage(task.prompt);
      setSchedule(parseCronExpression(task.schedule_expr, defaultScheduleFields()));
    }
  }, [open, task]);

  const reset = () => {
    setName("");
    setMessage("");
    setSchedule(defaultScheduleFields());
  };
  const patch = (change: Partial<ScheduleFields>) => setSchedule((s) => ({ ...s, ...change }));
  const toggleDay = (day: number) =>
    patch({ days: schedule.days.includes(day) ? schedule.days.filter((d) => d !== day) : [...schedule.days, day] });

  const cronExpr = buildCronExpression(schedule);
  const blank = cronExpr.trim() === "" || message.trim() === "";

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    if (saving || blank) return;
    setSaving(true);
    const done = await onSubmit({ name, cronExpr, message });
    setSaving(false);
    if (done) {
      reset();
      onOpenChange(false);
    }
  };

  const close = (next: boolean) => {
    if (saving) return;
    if (!next && task) reset();
    onOpenChange(next);
  };

  const hourOptions = HOURS.includes(schedule.hour) ? HOURS : [...HOURS, schedule.hour];
  const minuteOptions = MINUTES.includes(schedule.minute) ? MINUTES : [...MINUTES, schedule.minute];
  const max = intervalMax(schedule.intervalUnit);

  return (
    <Dialog open={open} onOpenChange={close}>
      <DialogContent className="max-h-[90vh] max-w-md overflow-y-auto" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{task ? t.dialogEdit : t.dialogNew}</DialogTitle>
        </DialogHeader>
        <form className="grid gap-4" onSubmit={submit}>
          <label className="grid gap-1.5 text-sm font-medium" htmlFor={`${id}-name`}>
            {t.nameLabel}
            <input id={`${id}-name`} className={field} value={name} placeholder={t.namePlaceholder} onChange={(e) => setName(e.target.value)} />
          </label>

          <div className="grid gap-2">
            <label className="grid gap-1.5 text-sm font-medium" htmlFor={`${id}-preset`}>
              {t.frequency}
              <select id={`${id}-preset`} className={field} value={schedule.preset} onChange={(e) => patch({ preset: e.target.value })}>
                {schedulePresets.map((p) => <option key={p.value} value={p.value}>{p.label}</option>)}
              </select>
            </label>
            {schedule.preset === CUSTOM && (
              <div className="grid gap-3 rounded-md border p-3">
                <div className="flex gap-2">
                  <button type="button" aria-pressed={schedule.mode === "specific"} onClick={() => patch({ mode: "specific" })}
                    className={cn(modeButton, schedule.mode === "specific" && "border-primary bg-primary/10")}>{t.specificTime}</button>
                  <button type="button" aria-pressed={schedule.mode === "interval"} onClick={() => patch({ mode: "interval" })}
                    className={cn(modeButton, schedule.mode === "interval" && "border-primary bg-primary/10")}>{t.interval}</button>
                </div>
                {schedule.mode === "specific" ? (
                  <>
                    <div className="grid gap-1.5">
                      <span className="text-sm font-medium" id={`${id}-days`}>{t.weekdays}</span>
                      <div className="flex gap-1.5" role="group" aria-labelledby={`${id}-days`}>
                        {weekdayButtons.map((day) => {
                          const on = schedule.days.includes(day);
                          return (
                            <button key={day} type="button" aria-pressed={on} aria-label={t.dayLabels[day]} onClick={() => toggleDay(day)}
                              className={cn("size-8 rounded-full border text-xs font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring", on && "border-primary bg-primary text-primary-foreground")}>
                              {t.dayLetters[day]}
                            </button>
                          );
                        })}
                      </div>
                      {schedule.days.length === 0 && <span className="text-xs text-muted-foreground">{t.allDaysHint}</span>}
                    </div>
                    <div className="grid gap-1.5">
                      <span className="text-sm font-medium">{t.runTime}</span>
                      <div className="flex items-center gap-2">
                        <select aria-label={t.hour} className={cn(field, "w-20")} value={schedule.hour} onChange={(e) => patch({ hour: e.target.value })}>
                          {hourOptions.map((h) => <option key={h} value={h}>{two(h)}</option>)}
                        </select>
                        <span aria-hidden>:</span>
                        <select aria-label={t.minute} className={cn(field, "w-20")} value={schedule.minute} onChange={(e) => patch({ minute: e.target.value })}>
                          {minuteOptions.map((m) => <option key={m} value={m}>{two(m)}</option>)}
                        </select>
                      </div>
                    </div>
                  </>
                ) : (
                  <div className="grid gap-1.5">
                    <label className="text-sm font-medium" htmlFor={`${id}-every`}>{t.repeatEvery}</label>
                    <div className="flex items-center gap-2">
                      <input id={`${id}-every`} type="number" min={1} max={max} className={cn(field, "w-24")} value={schedule.intervalValue}
                        onChange={(e) => patch({ intervalValue: e.target.value })} />
                      <select aria-label={t.unit} className={cn(field, "w-32")} value={schedule.intervalUnit}
                        onChange={(e) => patch({ intervalUnit: e.target.value === "hours" ? "hours" : "minutes" })}>
                        <option value="minutes">{t.minutes}</option>
                        <option value="hours">{t.hours}</option>
                      </select>
                    </div>
                  </div>
                )}
              </div>
            )}
          </div>

          <label className="grid gap-1.5 text-sm font-medium" htmlFor={`${id}-message`}>
            {t.instruction}
            <textarea id={`${id}-message`} rows={3} className={cn(field, "h-auto resize-none py-2")} value={message}
              placeholder={t.instructionPlaceholder} onChange={(e) => setMessage(e.target.value)} />
          </label>

          <div className="flex justify-end gap-2">
            <Button type="button" variant="outline" disabled={saving} onClick={() => close(false)}>{t.cancel}</Button>
            <Button type="submit" disabled={saving || blank}>
              {task ? (saving ? t.saving : t.save) : saving ? t.creating : t.create}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
