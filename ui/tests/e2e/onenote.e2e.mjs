// The OneNote view through the real test host and back end: a signed-in user switches OneNote on (which reads the
// notebook list), the view shows the notebooks without pages, "Sincronizar" runs the OneNote synchronisation against
// the loopback Graph peer to its end, and the user opens a notebook and a section, reads a page with a hostile part
// safely (its picture inlined, its link handed to the browser), meets an empty page, and searches, by mouse and
// keyboard at the window's minimum size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openApp, signInAndSwitchOn, waitFor } from "./harness.mjs";
import { prepareAppData, skipReason } from "./filesReal.mjs";

test("real host: OneNote is synchronised, its notebooks browsed and its pages read safely and searched at 900×600", { skip: skipReason }, async () => {
  const appData = mkdtempSync(join(tmpdir(), "lumora-onenote-e2e-"));
  prepareAppData(appData);
  const app = await openApp({ real: true, peers: true, appData });
  const { page, host } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    await signInAndSwitchOn(app, "onenote");

    const entry = page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "OneNote" });
    await waitFor(async () => (await entry.getAttribute("aria-disabled")) === null, 30_000);
    await entry.click();
    const main = page.locator('main[data-view="onenote"]');
    // Switching on read the notebooks; no page is stored yet.
    await main.locator('[data-notebook-id="nb-clases"]').waitFor({ timeout: 30_000 });
    await main.getByText("No hay páginas").waitFor();
    await main.getByText("Selecciona una página").waitFor();
    await app.shot("a0-onenote-empty-900x600");

    await main.getByRole("button", { name: "Sincronizar" }).click();
    await main.locator('[data-page-id="page-ecuaciones"]').waitFor({ timeout: 90_000 });
    await main.getByRole("button", { name: "Sincronizar" }).waitFor({ timeout: 90_000 });
    const ids = () => main.locator("[data-page-id]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-page-id")).sort().join(","));
    await waitFor(async () => (await ids()) === "page-ecuaciones,page-factorizar,page-triangulos,page-viaje", 20_000).catch(async (e) => {
      throw new Error(`${e.message}: pages listed ${await ids()}`);
    });
    assert.ok(host.identity.requests.some((r) => r.path === "/v1.0/me/onenote/pages/page-ecuaciones/content"), "the page was downloaded from Graph");
    await app.shot("a1-onenote-pages-900x600");

    // Keyboard: the notebook opens with Enter and shows its sections; a section narrows the pages.
    await main.locator('[data-notebook-id="nb-clases"]').focus();
    await page.keyboard.press("Enter");
    await main.locator('[data-section-id="sec-algebra"]').waitFor({ timeout: 30_000 });
    await main.getByText("2 secciones · 0 páginas").waitFor();
    await main.locator('[data-section-id="sec-algebra"]').click();
    await waitFor(async () => (await main.locator("[data-page-id]").count()) === 2, 30_000);

    await main.locator('[data-page-id="page-ecuaciones"]').focus();
    await page.keyboard.press("Enter");
    const reader = main.getByRole("article", { name: "Ecuaciones de segundo grado" });
    await reader.getByText("Clases / Álgebra").waitFor({ timeout: 30_000 });
    await reader.getByText(/^Modificado: /).waitFor();
    const frame = page.frameLocator('iframe[title="Contenido de la página"]');
    await frame.getByRole("heading", { name: "Ecuaciones" }).waitFor({ timeout: 30_000 });
    await frame.getByRole("cell", { name: "-3" }).waitFor();
    const iframe = main.locator('iframe[title="Contenido de la página"]');
    assert.equal(await iframe.getAttribute("sandbox"), "allow-same-origin");
    const srcdoc = await iframe.getAttribute("srcdoc");
    assert.match(srcdoc, /<img src="data:image\/png;base64,[^"]+" alt="gráfica"/, "the OneNote picture is inlined");
    assert.doesNotMatch(srcdoc, /<script|onmouseover|tracker\.example|evil\.example|<form|<input/);
    for (const [name, box] of [["reader", await reader.boundingBox()], ["frame", await iframe.boundingBox()]]) {
      assert.ok(box && box.x + box.width <= 900 && box.y + box.height <= 600, `${name} is inside the window`);
    }
    await app.shot("a2-onenote-page-900x600");

    // A link inside the page goes to the browser, and the page stays.
    await frame.getByRole("link", { name: "Guía de ejercicios" }).click();
    await waitFor(() => host.logLines().some((l) => l.includes("Opening URL in browser: https://docs.example/guia")), 30_000);
    await frame.getByRole("heading", { name: "Ecuaciones" }).waitFor();
    await reader.getByRole("button", { name: "Abrir en OneNote" }).click();
    await waitFor(() => host.logLines().some((l) => l.includes("Opening OneNote page in browser: page-ecuaciones")), 30_000);

    // Arrow keys move through the list.
    await main.locator('[data-page-id="page-ecuaciones"]').focus();
    await page.keyboard.press("ArrowDown");
    await main.getByRole("article", { name: "Factorización" }).waitFor({ timeout: 30_000 });
    await page.frameLocator('iframe[title="Contenido de la página"]').getByText("Sacar factor común").waitFor();

    // A page whose content cannot be read: the failure is answered at the page's transport, the rest stays real.
    await page.route("**/__lumora/ipc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      if (body.cmd === "onenote_get_page_content") return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: "Page content not found" }) });
      return route.continue();
    });
    await main.locator('[data-section-id="sec-geometria"]').click();
    await main.locator('[data-page-id="page-triangulos"]').click();
    await main.getByRole("article", { name: "Triángulos" }).getByText("No se pudo cargar el contenido de la página").waitFor({ timeout: 30_000 });
    await app.shot("a3-onenote-page-error-900x600");
    await page.unroute("**/__lumora/ipc");

    // Search over the indexed pages through the real commands.
    const search = main.getByRole("searchbox", { name: "Buscar notas..." });
    await search.fill("fórmula");
    await main.getByText(/^\d+ resultados$/).waitFor({ timeout: 30_000 });
    await main.locator('[data-page-id="page-ecuaciones"]').waitFor();
    await app.shot("a4-onenote-search-900x600");
    await search.press("Escape");
    // The list is the chosen section's again.
    await waitFor(async () => (await main.locator("[data-page-id]").count()) === 1, 30_000);
    await main.locator('[data-page-id="page-triangulos"]').waitFor();

    // The filter of indexed pages hides the sections (whose page counts are unknown).
    await main.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Con búsqueda por significado" }).click();
    await app.shot("a4b-onenote-filter-menu-900x600");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await main.locator("[data-section-id]").count()) === 0, 30_000);
    await app.shot("a5-onenote-filtered-900x600");

    await page.setViewportSize({ width: 1200, height: 700 });
    await main.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    await main.locator('[data-section-id="sec-algebra"]').click();
    await main.locator('[data-page-id="page-ecuaciones"]').click();
    await frame.getByRole("heading", { name: "Ecuaciones" }).waitFor({ timeout: 30_000 });
    await app.shot("a6-onenote-page-1200x700");

    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
    rmSync(appData, { recursive: true, force: true });
  }
});
