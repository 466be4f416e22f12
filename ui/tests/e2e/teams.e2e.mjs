// The Teams view through the real test host and back end: a signed-in user switches Teams on, the view shows its
// empty state, the "Sincronizar" button runs the Teams synchronisation against the loopback Graph peer to its end,
// and the user reads a group chat (long, windowed, with a hostile message), a channel and a whole team, by mouse and
// keyboard at the window's minimum size, and searches the indexed messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openApp, signInAndSwitchOn, waitFor } from "./harness.mjs";
import { prepareAppData, skipReason } from "./filesReal.mjs";
import { LONG_MESSAGE } from "./teamsGraph.mjs";

test("real host: Teams is synchronised, its chats, channels and teams read and searched at 900×600", { skip: skipReason }, async () => {
  const appData = mkdtempSync(join(tmpdir(), "lumora-teams-e2e-"));
  prepareAppData(appData);
  const app = await openApp({ real: true, peers: true, appData });
  const { page, host } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    await signInAndSwitchOn(app, "teams");

    const entry = page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Teams" });
    await waitFor(async () => (await entry.getAttribute("aria-disabled")) === null, 30_000);
    await entry.focus();
    await page.keyboard.press("Enter");
    const main = page.locator('main[data-view="teams"]');
    await main.getByText("No hay equipos disponibles").waitFor({ timeout: 30_000 });
    await main.getByText("No hay conversaciones disponibles").waitFor();
    await main.getByText("Ninguna conversación seleccionada").waitFor();
    await app.shot("90-teams-empty-900x600");

    // The synchronisation runs through the pipeline to its end, then the lists are read again. Every progress
    // line the title bar's popover could show is kept, to check that it names chats, channels and messages the
    // way a person knows them, never by their Graph ids.
    await page.evaluate(() => {
      window.__progressLines = [];
      return window.__LUMORA__.listen("pipeline://progress", (e) => window.__progressLines.push(String(e.payload?.message ?? "")));
    });
    await main.getByRole("button", { name: "Sincronizar" }).click();
    await main.locator('[data-chat-id="chat-group"]').waitFor({ timeout: 90_000 });
    await main.getByRole("button", { name: "Sincronizar" }).waitFor({ timeout: 90_000 });
    const lines = await page.evaluate(() => window.__progressLines);
    // The popover's lines are samples of the run's state taken at an interval, so a short download may fall between
    // two of them; whatever was sampled must name items as a person knows them.
    assert.ok(lines.length > 0, "the synchronisation reported its progress");
    const ids = /\b(?:chat-group|chat-direct|chan-general|chan-actas|team-claustro|msg-\d+)\b/;
    assert.deepEqual(lines.filter((l) => ids.test(l)), [], "no progress line names an item by its id");
    await main.locator('[data-team-id="team-claustro"]').waitFor({ timeout: 30_000 });
    for (const path of ["/v1.0/me/chats", "/v1.0/me/joinedTeams", "/v1.0/teams/team-claustro/channels", "/v1.0/me/chats/chat-group/messages"]) {
      assert.ok(host.identity.requests.some((r) => r.path === path), `synchronisation asked Graph for ${path}`);
    }
    await main.getByText("Equipos(1)").waitFor();
    await main.getByText("Conversaciones(2)").waitFor();
    assert.match(await main.locator('[data-chat-id="chat-group"]').innerText(), /Vaz Ortega, Zuze Lima/);
    assert.match(await main.locator('[data-chat-id="chat-direct"]').innerText(), /Luis Gómez/);
    await app.shot("91-teams-list-900x600");

    // Keyboard: the group chat opens with Enter; the conversation shows its end, windowed.
    await main.locator('[data-chat-id="chat-group"]').focus();
    await page.keyboard.press("Enter");
    const pane = main.getByRole("region", { name: "Mensajes" });
    await pane.getByRole("heading", { name: "Vaz Ortega, Zuze Lima" }).waitFor({ timeout: 30_000 });
    await pane.getByText(/^40 mensajes/).waitFor();
    const list = pane.getByRole("list", { name: "Mensajes" });
    await list.getByText("Mensaje número 36 del hilo.").waitFor();
    const drawn = await list.locator("[data-message-id]").count();
    assert.ok(drawn > 0 && drawn < 40, `only part of the 40 messages is drawn (${drawn})`);
    const last = await list.getByText("Mensaje número 36 del hilo.").boundingBox();
    assert.ok(last && last.y + last.height <= 600, "the newest message is in view");
    // Own messages sit at the right; another member's avatar is the photo Graph gave.
    const own = list.locator("[data-own]").last();
    const other = list.locator("[data-message-id]:not([data-own])").last();
    const bubble = (row) => row.locator(":scope > div").last().boundingBox();
    assert.ok((await bubble(own)).x > (await bubble(other)).x + 100, "own messages are drawn at the right");
    await app.shot("92-teams-chat-900x600");

    // Up to the start: the hostile message shows as text only, the long one in full.
    await list.evaluate((el) => (el.scrollTop = 0));
    await list.getByText("Adjunto la propuesta").waitFor();
    await list.getByText("Fin del resumen.", { exact: false }).waitFor();
    assert.ok((await list.innerText()).includes(LONG_MESSAGE), "the whole long message is shown, not its 200-character preview");
    await waitFor(async () => (await list.locator('img[src^="data:image/png"]').count()) > 0, 30_000);
    assert.equal(await page.locator("script").filter({ hasText: "document.title" }).count(), 0);
    await app.shot("93-teams-chat-start-900x600");
    // Arrow keys walk the messages.
    await list.locator("[data-message-id]").first().focus();
    const second = await list.locator("[data-message-id]").nth(1).getAttribute("data-message-id");
    await page.keyboard.press("ArrowDown");
    // Focus moves on the next frame, once the row is scrolled into view.
    await waitFor(async () => (await page.evaluate(() => document.activeElement?.getAttribute("data-message-id"))) === second, 30_000);

    // A channel, then its whole team.
    await main.getByRole("button", { name: "Mostrar canales de Claustro de profesores" }).click();
    await main.locator('[data-channel-id="chan-general"]').click();
    await pane.getByRole("heading", { name: "Claustro de profesores / General" }).waitFor();
    await list.getByText("Bienvenidos al claustro.").waitFor();
    await main.locator('[data-channel-id="chan-actas"] [data-rag="empty"]').waitFor();
    await main.locator('[data-team-id="team-claustro"]').click();
    await pane.getByRole("heading", { name: "Claustro de profesores", exact: true }).waitFor();
    await pane.getByText("2 mensajes", { exact: true }).waitFor();
    await app.shot("94-teams-team-900x600");

    // Search over the indexed messages through the real commands.
    const search = main.getByRole("searchbox", { name: "Buscar mensajes..." });
    await search.fill("propuesta");
    await main.getByText(/resultados? encontrados?/).waitFor({ timeout: 30_000 });
    await main.getByText("Adjunto la propuesta").first().waitFor();
    await app.shot("95-teams-search-900x600");
    await search.fill("palabraquenoexiste");
    await main.getByText("No se encontraron mensajes").waitFor({ timeout: 30_000 });
    await app.shot("96-teams-search-none-900x600");
    await search.press("Escape");
    await pane.getByRole("heading", { name: "Claustro de profesores", exact: true }).waitFor();

    // The chat-type filter leaves the group chat; the dot on the button says a filter is on until cleared.
    await main.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Grupos" }).click();
    await app.shot("99-teams-filter-menu-900x600");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await main.locator("[data-chat-id]").count()) === 1, 30_000);
    await main.locator('[data-chat-id="chat-group"]').waitFor();
    assert.equal(await main.locator("[data-filter-active]").count(), 1);
    await main.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    await waitFor(async () => (await main.locator("[data-chat-id]").count()) === 2, 30_000);
    assert.equal(await main.locator("[data-filter-active]").count(), 0);

    // A chat list the database cannot read: the failure is answered at the page's transport, the rest stays real.
    await page.route("**/__lumora/ipc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      if (body.cmd === "teams_get_chats") return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: "Database error: disk I/O error" }) });
      return route.continue();
    });
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Chat" }).click();
    await entry.click();
    await main.getByText("Error al cargar chats").waitFor({ timeout: 30_000 });
    await main.getByText("Error de la base de datos. Detalle: disk I/O error").waitFor();
    await app.shot("97-teams-chats-error-900x600");
    await page.unroute("**/__lumora/ipc");
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Chat" }).click();
    await entry.click();

    await page.setViewportSize({ width: 1200, height: 700 });
    await main.locator('[data-chat-id="chat-direct"]').click();
    await pane.getByRole("heading", { name: "Luis Gómez" }).waitFor();
    await list.getByText("Te la envío ahora.").waitFor();
    await app.shot("98-teams-direct-1200x700");

    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
    rmSync(appData, { recursive: true, force: true });
  }
});
