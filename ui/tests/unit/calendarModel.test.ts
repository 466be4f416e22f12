// Runs in a zone with daylight-saving time, so that day boundaries and hours are checked where they move.
process.env.TZ = "Europe/Madrid";
import { describe, expect, it } from "vitest";
import {
  allDayEventsOn, eventColor, eventsStartingOn, filterEvents, layoutTimedEvents, meetingLink, monthCells, monthsOfWeek, mondayOf,
  parseEventTime, sanitizeDescription, type CalendarEvent,
} from "@/features/calendar/calendarModel";

const ev = (id: string, start: string, end: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, subject: id, start_datetime: start, end_datetime: end, is_all_day: false, is_online_meeting: false, ...extra,
});

describe("event times", () => {
  it.each([
    ["2025-03-30T10:00:00.0000000", "2025-03-30T10:00:00.000Z"],
    ["2025-03-30T10:00:00Z", "2025-03-30T10:00:00.000Z"],
    ["2025-03-30T10:00:00+02:00", "2025-03-30T08:00:00.000Z"],
    ["2025-03-30T10:00:00-05:00", "2025-03-30T15:00:00.000Z"],
  ])("reads %s", (text, iso) => expect(parseEventTime(text).toISOString()).toBe(iso));
});

describe("month grid across the spring clock change", () => {
  const cells = monthCells(2025, 2);
  it("runs whole weeks from Monday 24 February to Sunday 6 April, one cell per day", () => {
    expect(cells).toHaveLength(42);
    expect(cells[0].date.getDate()).toBe(24);
    expect(cells.at(-1)!.date.getDate()).toBe(6);
    for (let i = 1; i < cells.length; i++) expect(cells[i].date.getTime() - cells[i - 1].date.getTime()).toBeGreaterThan(20 * 3600e3);
    expect(cells.filter((c) => c.inMonth)).toHaveLength(31);
  });
  it("adds no empty row when the month ends on a Sunday", () => {
    expect(monthCells(2025, 7).at(-1)!.date.getDate()).toBe(31); // August 2025 ends on a Sunday
  });
  it("puts an event on the local day it starts, before and after the change", () => {
    const events = [ev("late", "2025-03-29T23:30:00", "2025-03-30T00:30:00"), ev("noon", "2025-03-30T10:00:00", "2025-03-30T11:00:00")];
    const day30 = cells.find((c) => c.inMonth && c.date.getDate() === 30)!.date;
    expect(eventsStartingOn(events, day30).map((e) => e.id)).toEqual(["late", "noon"]);
    // 10:00 UTC is 12:00 in summer time: 12 hours of 48 pixels from the top.
    expect(layoutTimedEvents([events[1]])[0].top).toBe(12 * 48);
  });
});

describe("weeks", () => {
  it.each([
    ["2025-04-28", [{ year: 2025, month: 4 }, { year: 2025, month: 5 }]],
    ["2025-05-04", [{ year: 2025, month: 4 }, { year: 2025, month: 5 }]], // a Sunday belongs to the week before
    ["2025-12-31", [{ year: 2025, month: 12 }, { year: 2026, month: 1 }]],
    ["2025-05-14", [{ year: 2025, month: 5 }]],
  ])("the week of %s reads %j", (day, months) => {
    const [y, m, d] = day.split("-").map(Number);
    expect(monthsOfWeek(new Date(y, m - 1, d))).toEqual(months);
  });
  it("starts the week of a Sunday on the Monday six days earlier", () => {
    expect(mondayOf(new Date(2025, 4, 4)).getDate()).toBe(28);
  });
  it("shows an all-day event on each of its days and not on the day its end names", () => {
    const trip = ev("trip", "2025-04-29T00:00:00", "2025-05-02T00:00:00", { is_all_day: true });
    // 28 April to 2 May (day 31 of April is 1 May)
    const days = [28, 29, 30, 31, 32].map((d) => new Date(2025, 3, d));
    expect(days.map((d) => allDayEventsOn([trip], d).length)).toEqual([0, 1, 1, 1, 0]);
  });
});

describe("timed event columns", () => {
  const at = (id: string, from: string, to: string) => ev(id, `2025-06-02T${from}:00+02:00`, `2025-06-02T${to}:00+02:00`);
  const place = (events: CalendarEvent[]) => Object.fromEntries(layoutTimedEvents(events).map((p) => [p.event.id, [p.column, p.columns]]));
  it("gives three overlapping events a third each and lets a later one reuse the first freed column", () => {
    expect(place([at("a", "09:00", "10:00"), at("b", "09:15", "11:00"), at("c", "09:30", "11:00"), at("d", "10:00", "10:45")]))
      .toEqual({ a: [0, 3], b: [1, 3], c: [2, 3], d: [0, 3] });
  });
  it("starts a new cluster once every earlier event has ended", () => {
    expect(place([at("a", "09:00", "10:00"), at("b", "09:30", "10:00"), at("c", "10:00", "11:00")])).toEqual({ a: [0, 2], b: [1, 2], c: [0, 1] });
  });
  it("draws a 10-minute event 30 minutes high", () => {
    expect(layoutTimedEvents([at("short", "08:00", "08:10")])[0].height).toBe(24);
  });
});

describe("colours and filters", () => {
  it.each([
    [{ is_cancelled: true, is_online_meeting: true }, "#9ca3af"],
    [{ is_online_meeting: true, importance: "high" }, "#3b82f6"],
    [{ importance: "high", is_shared_calendar: true }, "#ef4444"],
    [{ is_shared_calendar: true }, "#8b5cf6"],
    [{}, "#22c55e"],
  ])("colours %j as %s", (extra, colour) => expect(eventColor(ev("x", "", "", extra))).toBe(colour));

  const online = ev("online", "", "", { is_online_meeting: true });
  const cancelled = ev("cancelled", "", "", { is_cancelled: true, calendar_name: "Equipo" });
  const plain = ev("plain", "", "");
  const ids = (types: string[], calendars: string[], main: string | null = "Calendario") =>
    filterEvents([online, cancelled, plain], new Set(types) as never, new Set(calendars), main).map((e) => e.id);
  it.each([
    [[], [], ["online", "cancelled", "plain"]],
    [["online", "cancelled"], [], ["online", "cancelled"]],
    [["online", "cancelled"], ["Equipo"], ["cancelled"]],
    // Events of the default calendar's view carry no calendar name: they belong to the main calendar.
    [[], ["Calendario"], ["online", "plain"]],
  ])("types %j and calendars %j keep %j", (types, calendars, kept) => expect(ids(types, calendars)).toEqual(kept));
});

describe("meeting links", () => {
  it.each([
    [{ online_meeting_url: "https://x.test/join" }, "https://x.test/join"],
    [{ body_content: '<a href="https://teams.microsoft.com/l/meetup-join/19%3a1/0?c=1">Unirse</a>' }, "https://teams.microsoft.com/l/meetup-join/19%3a1/0?c=1"],
    [{ body_content: "see https://meet.lync.com/acme/bob/ABC then" }, "https://meet.lync.com/acme/bob/ABC"],
    [{ body_content: "<p>nada</p>" }, null],
  ])("finds %j", (extra, link) => expect(meetingLink(ev("m", "", "", extra))).toBe(link));
});

describe("description cleaning", () => {
  it.each([
    ['<p onclick="steal()">Hola</p><script>alert(1)</script>', "<p>Hola</p>"],
    ['<div><iframe src="https://evil.test"></iframe><form><input value="x"></form>Texto</div>', "<div>Texto</div>"],
    ['<a href="javascript:alert(1)" onmouseover="x()">enlace</a>', "<a>enlace</a>"],
    ['<img/onerror=x() src="data:image/gif;base64,R0"><b title="a"ONCLICK="y()">t</b>', '<img src="data:image/gif;base64,R0"><b>t</b>'],
    ['<a href="https://a.test/" target="_blank">a</a>', '<a href="https://a.test/" target="_blank">a</a>'],
    ['<span style="color: red; font-weight: bold; background-color: #fff">x</span>', '<span style="font-weight: bold">x</span>'],
    ['<span style="color:red">x</span>', "<span>x</span>"],
    ['<font face="Arial"><b>negrita</b></font>', "<b>negrita</b>"],
    ['<img src="https://tracker.test/p.gif"><img src="data:image/png;base64,AAAA" onerror="x()">', '<img src="data:image/png;base64,AAAA">'],
    ['<div style="background:url(https://t.test/x.png); margin: 2px">x</div>', '<div style="margin: 2px">x</div>'],
    // Text inside a value is not an attribute: an address ending in "/online" keeps its path.
    ['<a href="https://x.test/online" title="on line">x</a>', '<a href="https://x.test/online">x</a>'],
  ])("cleans %s", (html, clean) => expect(sanitizeDescription(html)).toBe(clean));
});
