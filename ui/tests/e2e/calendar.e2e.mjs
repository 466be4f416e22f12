// The calendar view through the real back end and the loopback Graph peer: the calendar switched on, a month read
// live, the week and year layouts, an event opened with its inline picture and attendees, and a search. Runs at
// 900×600 and is driven by keyboard where a user would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** Graph events of the current month (UTC texts without designator, as Graph answers with the UTC preference). */
function monthEvents(now) {
  const y = now.getUTCFullYear();
  const m = String(now.getUTCMonth() + 1).padStart(2, "0");
  const at = (day, hh, mm = "00") => ({ dateTime: `${y}-${m}-${String(day).padStart(2, "0")}T${hh}:${mm}:00.0000000`, timeZone: "UTC" });
  const d = String(now.getUTCDate()).padStart(2, "0");
  const today = (hh, mm = "00") => ({ dateTime: `${y}-${m}-${d}T${hh}:${mm}:00.0000000`, timeZone: "UTC" });
  const person = (name, address) => ({ emailAddress: { name, address } });
  const base = (id, subject, start, end, extra = {}) => ({
    id, subject, bodyPreview: subject, body: { contentType: "html", content: `<p>${subject}</p>` }, start, end,
    location: { displayName: "Sala 1" }, isAllDay: false, isCancelled: false, isOnlineMeeting: false, importance: "normal",
    organizer: person("Ana Pérez", "ana.perez@lumora.edu.example"), attendees: [], webLink: `https://outlook.office.com/calendar/item/${id}`, ...extra,
  });
  return [
    base("evt-review", "Revisión trimestral", at(10, "09"), at(10, "10"), {
      isOnlineMeeting: true, onlineMeeting: { joinUrl: "https://teams.microsoft.com/l/meetup-join/19%3ameeting/0" },
      body: { contentType: "html", content: `<p onclick="alert(1)">Orden del día <b>importante</b></p><img src="cid:logo@1"><img src="https://tracker.example/p.gif"><script>alert(2)</script><a href="https://docs.example/acta">Acta</a>` },
      attendees: [
        { type: "required", status: { response: "accepted" }, ...person("Ana Pérez", "ana.perez@lumora.edu.example") },
        { type: "required", status: { response: "none" }, ...person("Luis Gómez", "luis.gomez@lumora.edu.example") },
      ],
    }),
    base("evt-overlap", "Clase de álgebra", at(10, "09", "30"), at(10, "11")),
    base("evt-high", "Entrega de notas", at(11, "14"), at(11, "15"), { importance: "high" }),
    base("evt-cancel", "Tutoría cancelada", at(12, "08"), at(12, "09"), { isCancelled: true }),
    base("evt-today", "Reunión de hoy", today(12), today(13)),
    base("evt-today-2", "Café con Luis", today(12, "30"), today(13, "30")),
    base("evt-allday", "Jornada de puertas abiertas", at(13, "00"), at(14, "00"), { isAllDay: true }),
  ];
}

test("the calendar view over the real back end: month, week, year, an event's details and a search", { skip }, async () => {
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    const now = new Date();
    host.identity.calendar.events.push(...monthEvents(now));
    host.identity.calendar.attachments["evt-review"] = [
      { "@odata.type": "#microsoft.graph.fileAttachment", id: "att-1", name: "logo.png", contentType: "image/png", isInline: true, contentId: "logo@1", contentBytes: PIXEL },
    ];
    await signInThroughPeer(app);
    await host.invoke("update_integration", { integration: "calendar", enabled: true });
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });

    const entry = page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Calendario" });
    await waitFor(async () => (await entry.getAttribute("aria-disabled")) === null, 30_000);
    await entry.focus();
    await page.keyboard.press("Enter");
    const main = page.locator('main[data-view="calendar"]');
    await main.locator('[data-event-id="evt-review"]').waitFor({ timeout: 30_000 });
    await main.locator('[data-event-id="evt-cancel"]').waitFor();
    assert.ok(host.identity.requests.some((r) => r.path === "/v1.0/me/calendarView"), "the month was read from Graph");
    assert.ok(host.identity.requests.some((r) => r.path === "/v1.0/me/calendars"), "switching on read the calendar list");
    await app.shot("60-calendar-month");

    // This week: today's two overlapping events side by side.
    await main.getByRole("radio", { name: "Semana" }).click();
    await main.getByTestId("week-grid").locator('[data-event-id="evt-today"]').waitFor({ timeout: 30_000 });
    const [a, b] = await Promise.all(["evt-today", "evt-today-2"].map((id) => main.locator(`[data-event-id="${id}"]`).boundingBox()));
    assert.ok(b.x >= a.x + a.width - 2, "overlapping events take columns of their own");
    await app.shot("61-calendar-week");

    await main.getByRole("radio", { name: "Año" }).click();
    await main.getByTestId("year-grid").waitFor();
    await app.shot("62-calendar-year");
    await main.locator(`[data-month="${now.getMonth() + 1}"]`).click();
    await main.locator('[data-event-id="evt-review"]').waitFor();

    // The event's details: attendees, the join button, the description cleaned, its inline picture embedded.
    await main.locator('[data-event-id="evt-review"]').focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Detalles del evento" });
    await dialog.getByText("2 personas invitadas").waitFor({ timeout: 30_000 });
    await dialog.getByText("Organizador").waitFor();
    await dialog.getByRole("button", { name: "Unirse" }).waitFor();
    const description = dialog.getByTestId("event-description");
    await description.waitFor();
    const described = await description.innerHTML();
    assert.match(described, /Orden del día <b>importante<\/b>/);
    assert.match(described, /src="data:image\/png;base64,/);
    assert.doesNotMatch(described, /onclick|script|tracker\.example/);
    await app.shot("63-calendar-event-dialog");
    // A link in the description opens in the user's browser; the dialog stays.
    await description.getByRole("link", { name: "Acta" }).click();
    // (The test host's command opener cannot launch a browser; the request reaching it is what is checked.)
    await waitFor(() => host.logLines().some((l) => l.includes("Opening URL in browser: https://docs.example/acta")), 30_000);
    await dialog.getByText("2 personas invitadas").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // Search through Graph's search endpoint; a hit opens the same details.
    await main.getByRole("searchbox").fill("entrega");
    await main.getByText("1 resultado encontrado").waitFor({ timeout: 30_000 });
    await main.getByText("Entrega de notas").waitFor();
    await app.shot("64-calendar-search");
    await main.getByRole("searchbox").press("Escape");
    await main.locator('[data-event-id="evt-high"]').waitFor();

    // Graph refuses the next month with its JSON error document: the error state says so in Spanish, with at
    // most the status and the service's message, never the document.
    host.identity.calendar.refusal = {
      status: 403,
      body: { error: { code: "ErrorAccessDenied", message: "Access is denied. Check credentials and try again.", innerError: { date: "2026-12-19T10:00:00", "request-id": "3f1e-req", "client-request-id": "3f1e-client" } } },
    };
    // Two months ahead: a month the week view may have read already could come from the cache.
    await main.getByRole("button", { name: "Siguiente" }).click();
    await main.getByRole("button", { name: "Siguiente" }).click();
    // The refusal reads as every other Graph refusal of the window does.
    await main.getByText("No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied. Check credentials and try again.").waitFor({ timeout: 30_000 });
    const shown = await main.innerText();
    for (const raw of ['{"', "innerError", "request-id", "ErrorAccessDenied", "Graph API returned error", "403"]) assert.ok(!shown.includes(raw), `the calendar shows "${raw}"`);
    await app.shot("65-calendar-refused");
    // An answer that is no Graph document at all (a proxy's HTML page) reads as a malformed answer.
    host.identity.calendar.refusal = { status: 200, type: "text/html", body: "<html><body>Puerta de enlace</body></html>" };
    await main.getByRole("button", { name: "Siguiente" }).click();
    await main.getByText("La respuesta de Microsoft 365 no es válida.", { exact: true }).waitFor({ timeout: 30_000 });
    assert.ok(!(await main.innerText()).includes("Failed to parse"), "the calendar shows the parse failure's English");
    await app.shot("65-calendar-malformed");
    await main.getByRole("button", { name: "Anterior" }).click();
    host.identity.calendar.refusal = null;

    // Back on the month read first, which the back end keeps for a while: an event added since shows once the user
    // asks for the month anew.
    await main.getByRole("button", { name: "Anterior" }).click();
    await main.getByRole("button", { name: "Anterior" }).click();
    await main.locator('[data-event-id="evt-high"]').waitFor({ timeout: 30_000 });
    const high = monthEvents(now).find((e) => e.id === "evt-high");
    host.identity.calendar.events.push({ ...high, id: "evt-added", subject: "Evento añadido", bodyPreview: "Evento añadido" });
    await main.getByRole("button", { name: "Actualizar" }).click();
    await main.locator('[data-event-id="evt-added"]').waitFor({ timeout: 30_000 });
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
