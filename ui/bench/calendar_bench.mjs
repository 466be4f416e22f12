// Calendar figures in headless Chromium, through the real test host and back end with the loopback identity and
// Graph peers: a month holding 500 events (read live from Graph, as the view always reads). For each run, on a freshly
// loaded page: the time from choosing "Calendario" in the sidebar to the first frame that paints the month's events,
// and the longest main-thread task (Long Tasks API) from that click until the month has settled.
//   node bench/calendar_bench.mjs [runs]
import { openApp, signInThroughPeer, waitFor } from "../tests/e2e/harness.mjs";
import { testHostPath } from "../tests/e2e/realHost.mjs";

const runs = Number(process.argv[2] ?? 7);
const EVENTS = 500;

if (!testHostPath()) {
  console.log("calendar view: lumora-test-host is not built in this tree; nothing measured");
  process.exit(0);
}

/** `count` Graph events spread over the days of the current month: timed meetings, some all-day, a few cancelled. */
function monthOfEvents(now, count) {
  const y = now.getUTCFullYear();
  const m = now.getUTCMonth();
  const days = new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
  const text = (date) => date.toISOString().replace(/\.\d{3}Z$/, ".0000000");
  return Array.from({ length: count }, (_, i) => {
    const day = 1 + (i % days);
    const hour = 7 + (Math.floor(i / days) % 12);
    const allDay = i % 37 === 0;
    const start = new Date(Date.UTC(y, m, day, allDay ? 0 : hour, (i % 4) * 15));
    const end = allDay ? new Date(Date.UTC(y, m, day + 1)) : new Date(start.getTime() + 45 * 60_000);
    const person = (name, address) => ({ emailAddress: { name, address } });
    return {
      id: `bench-${i}`, subject: `Reunión ${i} del departamento`, bodyPreview: `Orden del día ${i}`,
      body: { contentType: "html", content: `<p>Orden del día <b>${i}</b></p>` },
      start: { dateTime: text(start), timeZone: "UTC" }, end: { dateTime: text(end), timeZone: "UTC" },
      location: { displayName: `Sala ${i % 9}` }, isAllDay: allDay, isCancelled: i % 23 === 0, isOnlineMeeting: i % 3 === 0,
      importance: i % 11 === 0 ? "high" : "normal", organizer: person("Ana Pérez", "ana.perez@lumora.edu.example"),
      attendees: [{ type: "required", status: { response: "accepted" }, ...person("Luis Gómez", "luis.gomez@lumora.edu.example") }],
      webLink: `https://outlook.office.com/calendar/item/bench-${i}`,
    };
  });
}

const app = await openApp({ real: true, peers: true });
const { page, host } = app;
const figures = { firstEventPaintMs: [], longestTaskMs: [], eventsRendered: [] };
try {
  host.identity.calendar.events.push(...monthOfEvents(new Date(), EVENTS));
  await signInThroughPeer(app);
  await host.invoke("update_integration", { integration: "calendar", enabled: true });
  for (let run = 0; run < runs; run++) {
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 20_000 });
    const entry = page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Calendario" });
    await waitFor(async () => (await entry.getAttribute("aria-disabled")) === null, 10_000);
    const measured = await entry.evaluate(async (button) => {
      const tasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) tasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "longtask" });
      const clicked = performance.now();
      button.click();
      // The frame whose animation callback first sees an event is the frame that paints it; its paint follows the
      // callback, so the next callback's timestamp bounds the paint from above.
      const painted = await new Promise((resolve) => {
        const check = () => {
          if (document.querySelector('main[data-view="calendar"] [data-event-id]')) requestAnimationFrame((t) => resolve(t));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      // Let the month settle (late renders, tooltips, fonts) before reading the long tasks.
      await new Promise((r) => setTimeout(r, 1000));
      const longest = tasks.filter((t) => t.start + t.duration >= clicked).reduce((max, t) => Math.max(max, t.duration), 0);
      return { paint: painted - clicked, longest, rendered: document.querySelectorAll('main[data-view="calendar"] [data-event-id]').length };
    });
    figures.firstEventPaintMs.push(Math.round(measured.paint));
    figures.longestTaskMs.push(Math.round(measured.longest));
    figures.eventsRendered.push(measured.rendered);
  }
  const calls = host.identity.requests.filter((r) => r.path === "/v1.0/me/calendarView").length;
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  console.log(`calendar month view, ${EVENTS} events in the month, lumora-test-host, ${runs} runs (median / min / max):`);
  for (const [name, xs] of Object.entries(figures)) {
    const unit = name === "eventsRendered" ? "" : " ms";
    console.log(`  ${name}: ${median(xs)} / ${Math.min(...xs)} / ${Math.max(...xs)}${unit}`);
  }
  console.log(`  (Graph calendarView requests: ${calls}; the longest task is 0 when no task passed 50 ms)`);
} finally {
  await app.close();
}
