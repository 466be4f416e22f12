// The calendar's pure rules: reading the back end's UTC times, event colours and filters, the days of the month,
// week and year grids, the columns of overlapping timed events and the cleaning of an event's HTML description.
// Days follow the machine's local calendar: an event belongs to the local day on which it starts.
import { defuseHandlers } from "@/lib/defuseHandlers";

export interface CalendarEvent {
  id: string;
  subject: string;
  body_content?: string | null;
  body_preview?: string | null;
  start_datetime: string;
  end_datetime: string;
  location?: string | null;
  is_all_day: boolean;
  is_online_meeting: boolean;
  is_cancelled?: boolean;
  organizer_name?: string | null;
  organizer_email?: string | null;
  attendee_count?: number;
  attendees?: { name: string; email: string }[];
  importance?: string;
  online_meeting_url?: string | null;
  calendar_name?: string | null;
  is_shared_calendar?: boolean;
  web_link?: string | null;
}

export interface CalendarSearchHit {
  event_id: string;
  subject: string;
  content_preview: string;
  start_datetime: string;
  end_datetime: string;
  location: string | null;
  is_all_day: boolean;
  is_online_meeting: boolean;
  organizer_name: string | null;
}

export interface CalendarChoice { id: string; name: string; is_enabled: boolean; owner_email?: string | null; is_shared?: boolean }

export const hitToEvent = (hit: CalendarSearchHit): CalendarEvent => ({
  id: hit.event_id, subject: hit.subject, body_preview: hit.content_preview, start_datetime: hit.start_datetime,
  end_datetime: hit.end_datetime, location: hit.location, is_all_day: hit.is_all_day, is_online_meeting: hit.is_online_meeting,
  organizer_name: hit.organizer_name, importance: "normal", attendee_count: 0, is_cancelled: false, body_content: null,
  organizer_email: null, online_meeting_url: null, calendar_name: null, is_shared_calendar: false, web_link: null,
});

/** A time without its own zone is UTC (the back end asks Graph for UTC and drops the designator). */
export function parseEventTime(text: string): Date {
  const zoned = text.endsWith("Z") || text.includes("+") || /T\d\d:\d\d:\d\d(\.\d+)?[+-]/.test(text);
  return new Date(zoned ? text : `${text}Z`);
}

export function eventColor(e: CalendarEvent): string {
  if (e.is_cancelled) return "#9ca3af";
  if (e.is_online_meeting) return "#3b82f6";
  if (e.importance === "high") return "#ef4444";
  if (e.is_shared_calendar) return "#8b5cf6";
  return "#22c55e";
}

export type EventTypeKey = "online" | "all-day" | "meetings" | "cancelled";
export const eventTypeKeys: EventTypeKey[] = ["online", "all-day", "meetings", "cancelled"];
const typeMatches: Record<EventTypeKey, (e: CalendarEvent) => boolean> = {
  online: (e) => e.is_online_meeting,
  "all-day": (e) => e.is_all_day,
  meetings: (e) => (e.attendee_count ?? 0) > 0,
  cancelled: (e) => !!e.is_cancelled,
};

/** `mainCalendar` names the calendar of events that carry none: the month view reads the main calendar only. */
export function filterEvents(events: CalendarEvent[], types: Set<EventTypeKey>, calendars: Set<string>, mainCalendar: string | null): CalendarEvent[] {
  return events.filter((e) => {
    if (types.size > 0 && ![...types].some((k) => typeMatches[k](e))) return false;
    if (calendars.size > 0) {
      const name = e.calendar_name ?? mainCalendar;
      if (!name || !calendars.has(name)) return false;
    }
    return true;
  });
}

// ---- Days -------------------------------------------------------------------------------------------------------

export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
export const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
/** Monday = 0 … Sunday = 6. */
export const weekdayIndex = (d: Date) => (d.getDay() + 6) % 7;
export const mondayOf = (d: Date) => addDays(startOfDay(d), -weekdayIndex(d));
export const weekDays = (d: Date) => Array.from({ length: 7 }, (_, i) => addDays(mondayOf(d), i));

/** The (year, month 1–12) pairs a week touches: one, or two when it crosses a month. */
export function monthsOfWeek(d: Date): { year: number; month: number }[] {
  const out: { year: number; month: number }[] = [];
  for (const day of [mondayOf(d), addDays(mondayOf(d), 6)]) {
    const key = { year: day.getFullYear(), month: day.getMonth() + 1 };
    if (!out.some((m) => m.year === key.year && m.month === key.month)) out.push(key);
  }
  return out;
}

export interface MonthCell { date: Date; inMonth: boolean }
/** Whole weeks from the Monday before the first day to the Sunday after the last. */
export function monthCells(year: number, month0: number): MonthCell[] {
  const first = new Date(year, month0, 1);
  const cells: MonthCell[] = [];
  for (let d = mondayOf(first); ; d = addDays(d, 1)) {
    const inMonth = d.getMonth() === month0 && d.getFullYear() === year;
    if (!inMonth && d > first && weekdayIndex(d) === 0) break;
    cells.push({ date: d, inMonth });
  }
  return cells;
}

export const eventsStartingOn = (events: CalendarEvent[], day: Date) =>
  events.filter((e) => sameDay(parseEventTime(e.start_datetime), day));

/** All-day events cover the days from their start up to, not including, the midnight their end names. */
export function allDayEventsOn(events: CalendarEvent[], day: Date): CalendarEvent[] {
  const next = addDays(day, 1);
  return events.filter((e) => {
    if (!e.is_all_day) return false;
    const start = allDayDate(e.start_datetime);
    let end = allDayDate(e.end_datetime);
    if (end <= start) end = addDays(start, 1);
    return start < next && end > day;
  });
}
// An all-day event's dates are calendar dates: their UTC date parts name the day whatever the machine's zone.
function allDayDate(text: string): Date {
  const t = parseEventTime(text);
  return new Date(t.getUTCFullYear(), t.getUTCMonth(), t.getUTCDate());
}

// ---- Week columns -----------------------------------------------------------------------------------------------

export const HOUR_PX = 48;
export interface PlacedEvent { event: CalendarEvent; top: number; height: number; column: number; columns: number }

/** Overlapping events share the width: each cluster of overlaps gets as many columns as it needs at once. */
export function layoutTimedEvents(events: CalendarEvent[]): PlacedEvent[] {
  const items = events.map((event) => {
    const s = parseEventTime(event.start_datetime);
    const e = parseEventTime(event.end_datetime);
    const start = s.getHours() * 60 + s.getMinutes();
    let end = sameDay(s, e) ? e.getHours() * 60 + e.getMinutes() : 24 * 60;
    end = Math.max(end, start + 30);
    return { event, start, end, column: 0 };
  });
  items.sort((a, b) => a.start - b.start || (b.end - b.start) - (a.end - a.start));
  const placed: PlacedEvent[] = [];
  let cluster: typeof items = [];
  let columnEnds: number[] = [];
  let clusterEnd = -1;
  const close = () => {
    for (const it of cluster) {
      placed.push({ event: it.event, top: (it.start / 60) * HOUR_PX, height: Math.max(((it.end - it.start) / 60) * HOUR_PX, 20), column: it.column, columns: columnEnds.length });
    }
    cluster = [];
    columnEnds = [];
  };
  for (const it of items) {
    if (it.start >= clusterEnd) close();
    clusterEnd = cluster.length ? Math.max(clusterEnd, it.end) : it.end;
    let col = columnEnds.findIndex((end) => end <= it.start);
    if (col < 0) {
      col = columnEnds.length;
      columnEnds.push(it.end);
    } else columnEnds[col] = it.end;
    it.column = col;
    cluster.push(it);
  }
  close();
  return placed;
}

// ---- Meeting links ----------------------------------------------------------------------------------------------

export const TEAMS_HOST = "teams.microsoft.com";
export const LYNC_HOST = "meet.lync.com";
export function meetingLink(e: CalendarEvent): string | null {
  if (e.online_meeting_url) return e.online_meeting_url;
  const body = e.body_content ?? "";
  const teams = body.match(/https:\/\/teams\.microsoft\.com\/l\/meetup-join\/[^\s"<]*/);
  if (teams) return teams[0];
  const lync = body.match(/https:\/\/meet\.lync\.com[^\s"<]*/);
  return lync ? lync[0] : null;
}

// ---- Description HTML -------------------------------------------------------------------------------------------

const allowedTags = new Set(["p", "br", "strong", "b", "em", "i", "u", "a", "ul", "ol", "li", "h1", "h2", "h3", "h4", "span", "div", "table", "tr", "td", "th", "tbody", "thead", "blockquote", "pre", "code", "hr", "img"]);
const droppedWithContent = new Set(["script", "style", "iframe", "object", "embed", "form", "input", "textarea", "select", "button", "noscript", "template", "svg", "math", "head", "title", "meta", "link", "base"]);
const allowedAttrs = new Set(["href", "target", "rel", "style", "class", "src", "alt"]);
const droppedStyle = /^(color|background|background-color)$/i;

/**
 * Keeps an allow-list of elements and attributes; everything else is unwrapped (unknown tags) or removed (active
 * content). Links keep only web and mail addresses; pictures only embedded data, so nothing is fetched remotely.
 * Text colours and backgrounds go: the description follows the app's theme.
 */
export function sanitizeDescription(html: string): string {
  const defused = defuseHandlers(html);
  const doc = new DOMParser().parseFromString(`<body>${defused}</body>`, "text/html");
  const clean = (node: Element) => {
    for (const child of [...node.children]) {
      const tag = child.tagName.toLowerCase();
      if (droppedWithContent.has(tag)) {
        child.remove();
        continue;
      }
      clean(child);
      if (!allowedTags.has(tag)) {
        child.replaceWith(...child.childNodes);
        continue;
      }
      for (const attr of [...child.attributes]) {
        const name = attr.name.toLowerCase();
        if (!allowedAttrs.has(name)) child.removeAttribute(attr.name);
      }
      const href = child.getAttribute("href");
      if (href !== null && !/^(https?:|mailto:)/i.test(href.trim())) child.removeAttribute("href");
      const src = child.getAttribute("src");
      if (src !== null && (tag !== "img" || !/^data:image\//i.test(src.trim()))) child.removeAttribute("src");
      if (tag === "img" && !child.hasAttribute("src")) {
        child.remove();
        continue;
      }
      const style = child.getAttribute("style");
      if (style !== null) {
        const kept = style.split(";").map((d) => d.trim()).filter((d) => d && !droppedStyle.test(d.split(":")[0].trim()) && !/url\s*\(|expression\s*\(/i.test(d));
        child.setAttribute("style", kept.join("; "));
      }
      for (const attr of [...child.attributes]) if (attr.value.trim() === "") child.removeAttribute(attr.name);
    }
  };
  clean(doc.body);
  return doc.body.innerHTML;
}
