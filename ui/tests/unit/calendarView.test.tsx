process.env.TZ = "Europe/Madrid";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import CalendarView from "@/features/calendar/CalendarView";
import { useCalendarStore } from "@/features/calendar/calendarStore";
import type { CalendarEvent } from "@/features/calendar/calendarModel";
import { failWith, installFakeBridge, type FakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initial = useCalendarStore.getState();
let root: Root | null = null;
beforeEach(() => useCalendarStore.setState({ ...initial, selectedDate: new Date(2025, 3, 15) }, true));
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  delete window.__LUMORA__;
  vi.useRealTimers();
});
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const ev = (id: string, start: string, end: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, subject: `Evento ${id}`, start_datetime: start, end_datetime: end, is_all_day: false, is_online_meeting: false,
  is_cancelled: false, attendee_count: 0, importance: "normal", calendar_name: null, web_link: null, online_meeting_url: null, ...extra,
});

/** A back end holding events by month ("2025-4"). */
function backend(months: Record<string, CalendarEvent[]>, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeBridge {
  return installFakeBridge({
    calendar_get_events_by_period: ({ year, month }) => months[`${year}-${month}`] ?? [],
    calendar_get_sync_config: () => ({ enabled_calendars: [{ id: "c1", name: "Calendario", is_enabled: true, owner_email: null, is_shared: false }] }),
    ...extra,
  });
}

async function mount() {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider><CalendarView /></TooltipProvider>));
  await flush();
  await flush();
}
const periodCalls = (bridge: FakeBridge) => bridge.calls.filter((c) => c.cmd === "calendar_get_events_by_period").map((c) => c.args);
const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label);

describe("calendar store", () => {
  it("reads both months of a week across them and shows an event both answers hold once", async () => {
    const shared = ev("shared", "2025-04-30T20:00:00", "2025-04-30T21:00:00");
    const bridge = backend({ "2025-4": [shared, ev("apr", "2025-04-28T08:00:00", "2025-04-28T09:00:00")], "2025-5": [shared, ev("may", "2025-05-04T08:00:00", "2025-05-04T09:00:00")] });
    useCalendarStore.setState({ selectedDate: new Date(2025, 4, 4) });
    await act(() => useCalendarStore.getState().loadWeekEvents());
    expect(periodCalls(bridge)).toEqual([{ year: 2025, month: 4 }, { year: 2025, month: 5 }]);
    expect(useCalendarStore.getState().events.map((e) => e.id)).toEqual(["shared", "apr", "may"]);
  });

  it("drops the answer of a month the user has already left", async () => {
    let release!: (v: CalendarEvent[]) => void;
    installFakeBridge({
      calendar_get_events_by_period: ({ month }) => (month === 4 ? new Promise<CalendarEvent[]>((r) => (release = r)) : [ev("may", "2025-05-02T08:00:00", "2025-05-02T09:00:00")]),
    });
    const store = useCalendarStore.getState();
    const slow = store.loadEvents();
    store.goToNext();
    await flush();
    release([ev("apr", "2025-04-02T08:00:00", "2025-04-02T09:00:00")]);
    await act(() => slow);
    expect(useCalendarStore.getState().events.map((e) => e.id)).toEqual(["may"]);
  });

  it.each([
    ["week", new Date(2025, 3, 8)],
    ["month", new Date(2025, 4, 1)],
    ["year", new Date(2026, 3, 1)],
  ] as const)("steps forward by a %s", (mode, next) => {
    installFakeBridge();
    useCalendarStore.setState({ viewMode: mode, selectedDate: new Date(2025, 3, 1) });
    useCalendarStore.getState().goToNext();
    expect(useCalendarStore.getState().selectedDate).toEqual(next);
  });

  it("keeps the filters when a load fails and shows the back end's text with a retry", async () => {
    const bridge = backend({}, { calendar_get_events_by_period: failWith("Failed to fetch events: offline") });
    useCalendarStore.getState().toggleEventType("online");
    await mount();
    expect(document.body.textContent).toContain("Error al cargar eventos");
    expect(document.body.textContent).toContain("No se pudieron cargar los eventos del calendario. Detalle: offline");
    bridge.handlers.calendar_get_events_by_period = () => [ev("ok", "2025-04-15T08:00:00", "2025-04-15T09:00:00", { is_online_meeting: true })];
    await click(button("Reintentar"));
    await flush();
    expect(document.querySelector('[data-event-id="ok"]')).not.toBeNull();
    expect(useCalendarStore.getState().selectedEventTypes.has("online")).toBe(true);
  });

  it("reads the month anew from Graph when the user asks to update it, past what the back end keeps", async () => {
    const bridge = backend({ "2025-4": [ev("apr", "2025-04-15T08:00:00", "2025-04-15T09:00:00")] });
    await mount();
    expect(periodCalls(bridge)).toEqual([{ year: 2025, month: 4 }]);
    await click(button("Actualizar"));
    await flush();
    expect(periodCalls(bridge)).toEqual([{ year: 2025, month: 4 }, { year: 2025, month: 4, refresh: true }]);
  });
});

describe("calendar grids", () => {
  it("lists a month's events on their start days, three per day and a count of the rest", async () => {
    const day = (d: number, id: string, extra: Partial<CalendarEvent> = {}) => ev(id, `2025-04-${String(d).padStart(2, "0")}T08:00:00`, `2025-04-${String(d).padStart(2, "0")}T09:00:00`, extra);
    backend({ "2025-4": [day(7, "a"), day(7, "b"), day(7, "c"), day(7, "d"), day(7, "e"), ev("span", "2025-04-09T22:00:00", "2025-04-11T10:00:00"), day(10, "x", { is_cancelled: true })] });
    await mount();
    const cell = (n: number) => document.querySelector(`[data-day="${n}"]`)!;
    expect(cell(7).querySelectorAll("[data-event-id]")).toHaveLength(3);
    expect(cell(7).textContent).toContain("+2 más");
    // 22:00 UTC on the 9th is midnight of the 10th in Madrid: the event belongs to the 10th only.
    expect(cell(9).querySelector('[data-event-id="span"]')).toBeNull();
    expect(cell(10).querySelector('[data-event-id="span"]')).not.toBeNull();
    expect(cell(10).querySelector('[data-event-id="x"]')!.className).toContain("line-through");
    expect(document.querySelector('[data-testid="calendar-title"]')!.textContent).toBe("abril 2025");
  });

  it("shows a week's all-day events in their columns and timed events by hour, reading both months", async () => {
    const bridge = backend({
      "2025-4": [ev("trip", "2025-04-29T00:00:00", "2025-05-02T00:00:00", { is_all_day: true }), ev("talk", "2025-04-30T07:00:00", "2025-04-30T08:30:00")],
      "2025-5": [ev("fri", "2025-05-02T12:00:00", "2025-05-02T13:00:00")],
    });
    useCalendarStore.setState({ selectedDate: new Date(2025, 3, 30) });
    await mount();
    await click(button("Semana"));
    await flush();
    expect(periodCalls(bridge).slice(-2)).toEqual([{ year: 2025, month: 4 }, { year: 2025, month: 5 }]);
    const allDay = [...document.querySelectorAll("[data-all-day-column]")].map((c) => c.querySelectorAll('[data-event-id="trip"]').length);
    expect(allDay).toEqual([0, 1, 1, 1, 0, 0, 0]);
    const talk = document.querySelector<HTMLElement>('[data-day-column="2"] [data-event-id="talk"]')!;
    expect(talk.style.top).toBe(`${9 * 48 + 4}px`); // 07:00 UTC is 09:00 in Madrid
    expect(document.querySelector('[data-day-column="4"] [data-event-id="fri"]')).not.toBeNull();
    expect(document.querySelector('[data-testid="calendar-title"]')!.textContent).toBe("28 abr - 4 may 2025");
  });

  it("opens a month from the year grid and loads it", async () => {
    const bridge = backend({});
    await mount();
    await click(button("Año"));
    expect(document.querySelector('[data-testid="year-grid"]')!.querySelectorAll("[data-month]")).toHaveLength(12);
    await click(document.querySelector('[data-month="9"]'));
    await flush();
    expect(useCalendarStore.getState().viewMode).toBe("month");
    expect(periodCalls(bridge).at(-1)).toEqual({ year: 2025, month: 9 });
  });
});

describe("event details", () => {
  const listed = ev("e1", "2025-04-15T08:00:00", "2025-04-15T09:00:00", { is_online_meeting: true, organizer_email: "ana@contoso.test" });

  it.each([
    ["the event with its pictures", {}, "Con imágenes"],
    ["the plain details when pictures fail", { calendar_get_event_with_images: failWith("boom") }, "Sin imágenes"],
    ["the listed event when both fail", { calendar_get_event_with_images: failWith("boom"), calendar_get_event_details: failWith("boom") }, "Evento e1"],
  ])("shows %s", async (_name, failures, subject) => {
    const full = (s: string) => () => ({ ...listed, subject: s, attendees: [{ name: "Ana", email: "ana@contoso.test" }, { name: "Luis", email: "luis@contoso.test" }], body_content: "<p>Agenda</p>" });
    const bridge = backend({ "2025-4": [listed] }, { calendar_get_event_with_images: full("Con imágenes"), calendar_get_event_details: full("Sin imágenes"), ...failures });
    await mount();
    await click(document.querySelector('[data-event-id="e1"]'));
    await flush();
    await flush();
    const dialog = document.querySelector('[data-testid="event-details"]')!;
    expect(dialog.querySelector("h2")!.textContent).toBe(subject);
    expect(bridge.calls.find((c) => c.cmd === "calendar_get_event_with_images")!.args).toEqual({ eventId: "e1" });
    if (subject !== "Evento e1") {
      expect(dialog.textContent).toContain("2 personas invitadas");
      expect(dialog.textContent).toContain("Organizador");
      expect(dialog.querySelector('[data-testid="event-description"]')!.innerHTML).toBe("<p>Agenda</p>");
    } else {
      expect(dialog.textContent).toContain("0 personas invitadas");
    }
  });

  it("opens a description link in the browser and keeps the dialog", async () => {
    const bridge = backend({ "2025-4": [listed] }, {
      calendar_get_event_with_images: () => ({ ...listed, attendees: [], body_content: '<p onclick="x()">Ver <a href="https://docs.test/acta"><b>acta</b></a></p>' }),
    });
    await mount();
    await click(document.querySelector('[data-event-id="e1"]'));
    await flush();
    const description = document.querySelector('[data-testid="event-description"]')!;
    expect(description.innerHTML).not.toContain("onclick");
    await click(description.querySelector("b"));
    expect(bridge.calls.at(-1)).toEqual({ cmd: "open_url_in_browser", args: { url: "https://docs.test/acta" } });
    expect(document.querySelector('[data-testid="event-details"]')).not.toBeNull();
  });

  it("offers joining through a Teams link found in the description", async () => {
    const bridge = backend({ "2025-4": [listed] }, {
      calendar_get_event_with_images: () => ({ ...listed, attendees: [], body_content: '<a href="https://teams.microsoft.com/l/meetup-join/19%3a1/0">Unirse</a>' }),
    });
    await mount();
    await click(document.querySelector('[data-event-id="e1"]'));
    await flush();
    await click(button("Unirse"));
    expect(bridge.calls.at(-1)).toEqual({ cmd: "open_url_in_browser", args: { url: "https://teams.microsoft.com/l/meetup-join/19%3a1/0" } });
  });
});

describe("calendar search", () => {
  const type = async (text: string) => {
    const input = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const wait = () => act(async () => void (await new Promise((r) => setTimeout(r, 350))));

  it("searches after a pause and shows the hits as event cards that open the details", async () => {
    const hit = { event_id: "h1", subject: "Revisión trimestral", content_preview: "Resumen", start_datetime: "2025-04-20T09:00:00", end_datetime: "2025-04-20T10:00:00", location: "Sala 2", is_all_day: false, is_online_meeting: true, organizer_name: "Ana" };
    const bridge = backend({}, { calendar_search_events: () => [hit] });
    await mount();
    await type("revisión");
    expect(bridge.calls.some((c) => c.cmd === "calendar_search_events")).toBe(false);
    await wait();
    expect(bridge.calls.filter((c) => c.cmd === "calendar_search_events").map((c) => c.args)).toEqual([{ query: "revisión" }]);
    const results = document.querySelector('[data-testid="calendar-search-results"]')!;
    expect(results.textContent).toContain("1 resultado encontrado");
    expect(results.textContent).toContain("Sala 2");
    await click(results.querySelector('[data-event-id="h1"] button'));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === "calendar_get_event_with_images")!.args).toEqual({ eventId: "h1" });
  });

  it.each([
    ["spaces only: nothing is sent and the grid stays", "   ", null, "month-grid"],
    ["no hits", "nada", () => [], "No se encontraron eventos"],
    ["a failure", "x", failWith("Search failed: 500"), "Error al buscar eventos"],
  ])("handles %s", async (_name, text, handler, expected) => {
    const bridge = backend({}, handler ? { calendar_search_events: handler } : {});
    await mount();
    await type(text);
    await wait();
    if (expected === "month-grid") {
      expect(bridge.calls.some((c) => c.cmd === "calendar_search_events")).toBe(false);
      expect(document.querySelector('[data-testid="month-grid"]')).not.toBeNull();
    } else expect(document.body.textContent).toContain(expected);
  });

  it("takes the calendar list from a switch-on announcement that carries a bare list", async () => {
    const bridge = backend({ "2025-4": [ev("mine", "2025-04-15T08:00:00", "2025-04-15T09:00:00")] });
    await mount();
    act(() => bridge.fire("calendar-config-updated", [{ id: "n", name: "Nuevo", is_enabled: true }]));
    expect(useCalendarStore.getState().mainCalendar).toBe("Nuevo");
    act(() => useCalendarStore.getState().toggleCalendar("Nuevo"));
    expect(document.querySelector('[data-event-id="mine"]')).not.toBeNull();
  });
});
