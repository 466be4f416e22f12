// The schedule editor's rules: the presets, turning the editor's fields into a five-field cron expression and
// back, and the Spanish descriptions of a schedule, its next run and its last run shown in each row.
import { texts } from "@/texts";
import { spanishDateFormat } from "@/lib/dates";

const t = texts.scheduler;

export const CUSTOM = "custom";

export const schedulePresets: { label: string; value: string }[] = [
  { label: t.presets.hourly, value: "0 * * * *" },
  { label: t.presets.daily, value: "0 9 * * *" },
  { label: t.presets.monday, value: "0 9 * * 1" },
  { label: t.presets.friday, value: "0 17 * * 5" },
  { label: t.presets.custom, value: CUSTOM },
];

/** The editor's weekday toggles, Monday first; the numbers are cron's (Sunday 0). */
export const weekdayButtons = [1, 2, 3, 4, 5, 6, 0];

export type CustomMode = "specific" | "interval";
export type IntervalUnit = "minutes" | "hours";

export interface ScheduleFields {
  preset: string;
  mode: CustomMode;
  days: number[];
  hour: string;
  minute: string;
  intervalValue: string;
  intervalUnit: IntervalUnit;
}

export const defaultScheduleFields = (): ScheduleFields => ({
  preset: "0 * * * *",
  mode: "specific",
  days: [],
  hour: "9",
  minute: "0",
  intervalValue: "30",
  intervalUnit: "minutes",
});

export const intervalMax = (unit: IntervalUnit) => (unit === "minutes" ? 59 : 23);

const wholeNumber = (text: string): number | null => (/^\s*\d+\s*$/.test(text) ? Number.parseInt(text, 10) : null);

/** The interval the editor sends: 1 when the field holds no positive number, never above the unit's maximum. */
export function intervalNumber(value: string, unit: IntervalUnit): number {
  const n = Number.parseInt(value, 10);
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(n, intervalMax(unit));
}

export function buildCronExpression(fields: ScheduleFields): string {
  if (fields.preset !== CUSTOM) return fields.preset;
  if (fields.mode === "interval") {
    const n = intervalNumber(fields.intervalValue, fields.intervalUnit);
    return fields.intervalUnit === "minutes" ? `*/${n} * * * *` : `0 */${n} * * *`;
  }
  const hour = Number.parseInt(fields.hour, 10) || 0;
  const minute = Number.parseInt(fields.minute, 10) || 0;
  const days = fields.days.length === 0 || new Set(fields.days).size >= 7 ? "*" : fields.days.join(",");
  return `${minute} ${hour} * * ${days}`;
}

const fieldsOf = (expr: string): string[] | null => {
  const parts = expr.trim().split(/\s+/);
  return parts.length === 5 ? parts : null;
};

const stepOf = (field: string): string | null => /^\*\/(\d+)$/.exec(field)?.[1] ?? null;

/** The editor's fields for an expression read back for editing; fields the expression does not set stay as given. */
export function parseCronExpression(expr: string, current: ScheduleFields): ScheduleFields {
  const preset = schedulePresets.find((p) => p.value !== CUSTOM && p.value === expr);
  if (preset) return { ...current, preset: preset.value };
  const parts = fieldsOf(expr);
  if (!parts) return { ...current, preset: CUSTOM };
  const [minute, hour, , , weekdays] = parts;
  const everyMinutes = stepOf(minute);
  if (everyMinutes) return { ...current, preset: CUSTOM, mode: "interval", intervalValue: everyMinutes, intervalUnit: "minutes" };
  const everyHours = stepOf(hour);
  if (everyHours) return { ...current, preset: CUSTOM, mode: "interval", intervalValue: everyHours, intervalUnit: "hours" };
  const days = weekdays === "*" ? [] : weekdays.split(",").map(Number).filter((d) => Number.isInteger(d));
  return { ...current, preset: CUSTOM, mode: "specific", hour, minute, days };
}

export function describeSchedule(expr: string): string {
  const preset = schedulePresets.find((p) => p.value !== CUSTOM && p.value === expr);
  if (preset) return preset.label;
  const parts = fieldsOf(expr);
  if (!parts) return expr;
  const [minuteField, hourField, , , weekdays] = parts;
  const everyMinutes = stepOf(minuteField);
  if (everyMinutes) return t.everyMinutes(Number(everyMinutes));
  const everyHours = stepOf(hourField);
  if (everyHours) return t.everyHours(Number(everyHours));
  const hour = wholeNumber(hourField);
  const minute = wholeNumber(minuteField);
  if (hour === null || minute === null) return expr;
  const time = `${hour}:${String(minute).padStart(2, "0")}`;
  if (weekdays === "*") return t.everyDayAt(time);
  // Cron also writes Sunday as 7.
  const names = weekdays.split(",").map((d) => t.dayNames[d === "7" ? "0" : d] ?? d);
  return t.daysAt(names.join(", "), time);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const parseTime = (text: string | null | undefined): number | null => {
  if (!text) return null;
  const ms = new Date(text).getTime();
  return Number.isNaN(ms) ? null : ms;
};


export function describeNextRun(nextRun: string | null | undefined, now = Date.now()): string {
  const at = parseTime(nextRun);
  if (at === null) return t.noNextRun;
  const ahead = at - now;
  if (ahead < 0) return t.pending;
  if (ahead < MINUTE) return t.inUnderMinute;
  if (ahead < HOUR) return t.inMinutes(Math.round(ahead / MINUTE));
  if (ahead < DAY) return t.inHours(Math.round(ahead / HOUR));
  return spanishDateFormat({ weekday: "short", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(at);
}

export function describeLastRun(lastRun: string | null | undefined, now = Date.now()): string {
  const at = parseTime(lastRun);
  if (at === null) return "";
  const ago = Math.max(0, now - at);
  if (ago < MINUTE) return t.underMinuteAgo;
  if (ago < HOUR) return t.minutesAgo(Math.round(ago / MINUTE));
  if (ago < DAY) return t.hoursAgo(Math.round(ago / HOUR));
  return spanishDateFormat({ month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(at);
}

export type RunStatusKind = "success" | "error" | "skipped" | null;

/** The kind of a stored last status and the text after its prefix ("error: …", "skipped: …"). */
export function readLastStatus(status: string | null | undefined): { kind: RunStatusKind; detail: string } {
  if (!status) return { kind: null, detail: "" };
  if (status === "success") return { kind: "success", detail: "" };
  if (status.startsWith("error: ")) return { kind: "error", detail: status.slice("error: ".length) };
  if (status.startsWith("skipped: ")) return { kind: "skipped", detail: status.slice("skipped: ".length) };
  return { kind: null, detail: "" };
}
