// Dates of the mail view, in the "es-MX" locale: the short form of a list row and the long form of the reading pane.
import { formatSpanishDate } from "@/lib/dates";
import { texts } from "@/texts";

const DAY_MS = 86_400_000;
let time: Intl.DateTimeFormat | null = null;
let weekday: Intl.DateTimeFormat | null = null;
let dayMonth: Intl.DateTimeFormat | null = null;
let long: Intl.DateTimeFormat | null = null;

const parse = (text: string | null | undefined) => {
  const date = text ? new Date(text) : null;
  return date && !Number.isNaN(date.getTime()) ? date : null;
};

/** A row's date: the time today, "Ayer", the weekday within a week, else day and month. */
export function rowDate(text: string, now: Date = new Date()): string {
  const date = parse(text);
  if (!date) return "";
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  if (days <= 0) return (time ??= new Intl.DateTimeFormat("es-MX", { hour: "2-digit", minute: "2-digit" })).format(date);
  if (days === 1) return texts.email.yesterday;
  if (days < 7) return (weekday ??= new Intl.DateTimeFormat("es-MX", { weekday: "short" })).format(date);
  return (dayMonth ??= new Intl.DateTimeFormat("es-MX", { day: "numeric", month: "short" })).format(date);
}

/** The reading pane's date: long weekday, day, long month, year, hour and minute. */
export function longDate(text: string): string {
  const date = parse(text);
  if (!date) return "";
  long ??= new Intl.DateTimeFormat("es-MX", { weekday: "long", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
  return long.format(date);
}

/** A search hit's received date and time, in Spanish. */
export function hitDate(text: string): string {
  const date = parse(text);
  return date ? formatSpanishDate(date, { dateStyle: "medium", timeStyle: "short" }) : "";
}

/** The relevance percentage of a hit, or null when the score is no fraction (word-search scores are unbounded). */
export function relevancePercent(score: number, semantic: boolean): number | null {
  if (!semantic || !(score > 0) || score > 1) return null;
  return Math.round(score * 100);
}
