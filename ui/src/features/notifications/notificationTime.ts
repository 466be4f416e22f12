// The notification centre's grouping by day and its relative time column.
import { daysAgo, hoursAgo, minutesAgo, texts } from "@/texts";
import type { NotificationEntry } from "./notificationStore";
import { formatSpanishDate } from "@/lib/dates";

export type GroupKey = "today" | "yesterday" | "week" | "older";
const DAY_MS = 86_400_000;

function midnight(now: Date, daysBack: number): number {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack);
  return d.getTime();
}

export function groupOf(timestamp: number, now: Date): GroupKey {
  if (timestamp >= midnight(now, 0)) return "today";
  if (timestamp >= midnight(now, 1)) return "yesterday";
  if (timestamp >= midnight(now, 7)) return "week";
  return "older";
}

/** Entries grouped in the order Hoy, Ayer, Esta semana, Anterior; empty groups left out; store order kept. */
export function groupNotifications(entries: NotificationEntry[], now: Date) {
  const order: GroupKey[] = ["today", "yesterday", "week", "older"];
  return order
    .map((key) => ({ key, label: texts.notifications.groups[key], entries: entries.filter((e) => groupOf(e.timestamp, now) === key) }))
    .filter((g) => g.entries.length > 0);
}

export function relativeTime(timestamp: number, now: number): string {
  const age = Math.max(0, now - timestamp);
  const minutes = Math.floor(age / 60_000);
  if (minutes < 1) return texts.notifications.now;
  if (minutes < 60) return minutesAgo(minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hoursAgo(hours);
  const days = Math.floor(age / DAY_MS);
  if (days === 1) return texts.notifications.yesterday;
  if (days < 7) return daysAgo(days);
  return formatSpanishDate(new Date(timestamp), { day: "numeric", month: "short" });
}
