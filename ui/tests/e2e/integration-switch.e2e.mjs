// The Microsoft 365 switches through the real test host and back end, with the loopback identity and Graph peers:
// each integration is switched on in its settings tab, synchronised, shown, and switched off again; what it stored
// must be gone from the views and from the back end's answers, and a later synchronisation must not bring it back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerAtPeer, openApp, waitFor } from "./harness.mjs";
import { prepareAppData, skipReason } from "./filesReal.mjs";

/** One event today, as Graph answers the calendar view. */
function todaysEvent() {
  const day = new Date().toISOString().slice(0, 10);
  return {
    id: "evt-switch", subject: "Consejo escolar", bodyPreview: "Consejo escolar", body: { contentType: "html", content: "<p>Consejo escolar</p>" },
    start: { dateTime: `${day}T10:00:00.0000000`, timeZone: "UTC" }, end: { dateTime: `${day}T11:00:00.0000000`, timeZone: "UTC" },
    location: { displayName: "Sala 2" }, isAllDay: false, isCancelled: false, isOnlineMeeting: false, importance: "normal",
    organizer: { emailAddress: { name: "Ana Pérez", address: "ana.perez@lumora.edu.example" } }, attendees: [],
    webLink: "https://outlook.office.com/calendar/item/evt-switch",
  };
}

// tab name, switch label, integration key, synchronisation source (none for the calendar, read live).
const INTEGRATIONS = [
  ["Email", "Activar Email", "outlook", "email"],
  ["Calendario", "Activar Calendario", "calendar", null],
  ["Teams", "Activar Teams", "teams", "teams"],
  ["OneNote", "Activar OneNote", "onenote", "onenote"],
  ["OneDrive", "Activar OneDrive", "onedrive", "onedrive"],
];

test("real host: each Microsoft 365 integration switched on, synchronised, switched off, and its data gone", { skip: skipReason }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-switch-e2e-"));
  const appData = join(work, "appdata");
  mkdirSync(join(appData, "lumora"), { recursive: true });
  prepareAppData(appData);
  const app = await openApp({ real: true, peers: true, appData });
  const { page, host } = app;
  const config = () => host.invoke("get_integrations_config", {});
  const settings = page.getByRole("dialog", { name: "Configuraciones" });
  const sidebar = page.getByRole("navigation", { name: "Barra lateral" });
  const switchTo = async (tab, label, key, on) => {
    await settings.getByRole("tab", { name: tab, exact: true }).click();
    const toggle = settings.getByRole("switch", { name: label });
    await toggle.waitFor({ timeout: 30_000 });
    if ((await toggle.getAttribute("aria-checked")) !== String(on)) await toggle.click();
    await waitFor(async () => (await toggle.getAttribute("aria-checked")) === String(on) && (await toggle.isEnabled()), 30_000);
    assert.equal((await config())[`${key}_enabled`], on, `${key} saved as ${on}`);
  };
  // Closed with Escape as a user would, pressed again while the dialog is still up: a run on a loaded machine once saw
  // a single press leave it open.
  const closeSettings = () =>
    waitFor(async () => {
      if ((await settings.count()) === 0) return true;
      await page.keyboard.press("Escape");
      await page.waitForTimeout(500);
      return (await settings.count()) === 0;
    }, 30_000);
  try {
    host.identity.samples.workspace = true;
    host.identity.calendar.events.push(todaysEvent());
    await app.goto();
    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#accept");
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });

    // On: every switch through its tab, then one synchronisation of every source.
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await settings.waitFor();
    for (const [tab, label, key] of INTEGRATIONS) await switchTo(tab, label, key, true);
    await app.shot("70-integrations-all-on");
    for (const [, , , source] of INTEGRATIONS) {
      if (!source) continue;
      const run = await host.invoke("pipeline_start", { integration: source });
      assert.deepEqual(run.errors, [], `${source} synchronised without errors`);
    }
    await closeSettings();

    // What the synchronisation stored, as the views and the back end show it.
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
    await sidebar.getByRole("button", { name: "Email" }).click();
    await page.getByRole("heading", { name: "Correos (3)" }).waitFor({ timeout: 30_000 });
    await sidebar.getByRole("button", { name: "Calendario" }).click();
    await page.locator('main[data-view="calendar"] [data-event-id="evt-switch"]').waitFor({ timeout: 30_000 });
    const teams = await host.invoke("teams_get_stats", {});
    assert.equal(teams.total_messages, 3);
    assert.equal(teams.messages_with_embeddings, 3);
    const onenote = await host.invoke("onenote_get_stats", {});
    assert.equal(onenote.total_pages, 2);
    assert.equal(onenote.total_sections, 1);
    assert.ok((await host.invoke("get_storage_stats", {})).total_embeddings >= 8, "mail, Teams and OneNote were indexed");

    // OneDrive's files are indexed too; switching OneDrive off removes nothing of them (checked apart below).
    const oneDriveFiles = (await host.invoke("onedrive_get_files", {})).length;
    assert.equal(oneDriveFiles, 1);

    // Off: every switch through its tab.
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await settings.waitFor();
    for (const [tab, label, key] of INTEGRATIONS) await switchTo(tab, label, key, false);
    await app.shot("71-integrations-all-off");
    await closeSettings();

    // The views of every switched-off integration are out of reach.
    for (const [name] of INTEGRATIONS) {
      await waitFor(async () => (await sidebar.getByRole("button", { name, exact: true }).getAttribute("aria-disabled")) === "true", 30_000);
    }
    await app.shot("72-integrations-off-sidebar");

    // The back end's answers: nothing of mail, Teams or OneNote is left, stored or indexed; the only embeddings
    // left are OneDrive's.
    assert.deepEqual(await host.invoke("email_get_local_emails", { limit: 50 }), []);
    const teamsAfter = await host.invoke("teams_get_stats", {});
    assert.equal(teamsAfter.total_messages, 0);
    assert.equal(teamsAfter.messages_with_embeddings, 0);
    const onenoteAfter = await host.invoke("onenote_get_stats", {});
    assert.equal(onenoteAfter.total_pages, 0);
    assert.equal(onenoteAfter.total_sections, 0);
    assert.deepEqual(await host.invoke("email_fts_search", { query: "presupuesto", limit: 10 }), []);
    assert.deepEqual(await host.invoke("teams_fts_search", { query: "claustro", limit: 10 }), []);
    assert.deepEqual(await host.invoke("onenote_fts_search", { query: "matriz", limit: 10 }), []);
    assert.equal((await host.invoke("get_storage_stats", {})).total_embeddings, oneDriveFiles, "no embedding of mail, Teams or OneNote remains");

    // A later synchronisation (by command, schedule or agent) is refused and brings nothing back.
    for (const [source, display] of [["email", "email"], ["teams", "teams"], ["onenote", "onenote"]]) {
      await assert.rejects(host.invoke("pipeline_start", { integration: source }), new RegExp(`Integration '${display}' is disabled`, "i"));
    }
    assert.deepEqual(await host.invoke("email_get_local_emails", { limit: 50 }), []);
    assert.equal((await host.invoke("teams_get_stats", {})).total_messages, 0);
    assert.equal((await host.invoke("onenote_get_stats", {})).total_pages, 0);

    // In the mail view: switched on again, it shows an empty mailbox until the next synchronisation (not the list it
    // showed before the switch-off).
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await switchTo("Email", "Activar Email", "outlook", true);
    await closeSettings();
    await sidebar.getByRole("button", { name: "Email", exact: true }).click();
    await page.getByText("No hay correos").waitFor({ timeout: 30_000 });
    await app.shot("73-integrations-email-on-again-empty");
    assert.deepEqual(app.problems.filter((p) => p.startsWith("pageerror")), []);
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});
