// The mail view through the real test host and back end: a signed-in user switches e-mail on, the back end mirrors
// the loopback Graph peer's inbox, and the view lists it, opens messages by mouse and keyboard at the window's
// minimum size, shows a hostile body without its script or remote image, and searches through the real commands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";

test("real host: stored mail is listed, opened, read safely and searched at 900×600", { skip }, async () => {
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    await signInThroughPeer(app);
    await host.invoke("update_integration", { integration: "outlook", enabled: true });
    assert.equal(await host.invoke("email_sync_all", {}), 3);
    // The page reads the integration switches at start.
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
    await page.setViewportSize({ width: 900, height: 600 });

    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Email" }).click();
    const list = page.getByRole("list", { name: "Correos" });
    await page.getByRole("heading", { name: "Correos (3)" }).waitFor();
    assert.equal(await list.locator("[data-message-id]").count(), 3);
    await page.getByText("Ningún correo seleccionado").waitFor();
    await app.shot("80-email-list-900x600");

    // Keyboard: the first row takes the focus, Enter opens it, the arrow opens the next one.
    await list.locator('[data-message-id="msg-1"]').focus();
    await page.keyboard.press("Enter");
    const pane = page.getByRole("article", { name: "Presupuesto del laboratorio" });
    await pane.waitFor();
    await pane.getByText("CC: Dirección <direccion@lumora.edu.example>").waitFor();
    await pane.getByText("Este correo tiene adjuntos").waitFor();
    const body = page.frameLocator('iframe[title="Contenido del correo"]');
    await body.getByText("presupuesto").waitFor();
    await body.getByRole("cell", { name: "Equipo" }).waitFor();
    const srcdoc = await page.locator('iframe[title="Contenido del correo"]').getAttribute("srcdoc");
    assert.doesNotMatch(srcdoc, /<script|onclick|tracker\.example/);
    assert.equal(await page.locator('iframe[title="Contenido del correo"]').getAttribute("sandbox"), "");
    for (const [name, box] of [["list", await list.boundingBox()], ["pane", await pane.boundingBox()]]) {
      assert.ok(box && box.x + box.width <= 900 && box.y + box.height <= 600, `${name} is inside the window`);
    }
    await app.shot("81-email-reading-900x600");

    await page.keyboard.press("ArrowDown");
    await page.getByRole("article", { name: "Horario de tutorías" }).waitFor();
    await page.frameLocator('iframe[title="Contenido del correo"]').getByText("jueves").waitFor();

    // Search through the real commands: the mirror alone indexes no words yet, and meaning needs the model.
    await page.getByRole("searchbox", { name: "Buscar correos..." }).fill("presupuesto");
    await page.getByText("No se encontraron emails").waitFor({ timeout: 30_000 });
    await app.shot("82-email-search-none");
    await page.getByRole("radio", { name: "Semántico" }).click();
    await page.getByText("Error en la búsqueda").waitFor({ timeout: 30_000 });
    await app.shot("83-email-search-error");
    await page.keyboard.press("Tab");
    await page.getByRole("searchbox", { name: "Buscar por significado..." }).press("Escape");
    await page.getByRole("article", { name: "Horario de tutorías" }).waitFor();

    // Filter and sort menus: one mail has attachments; the dot on the button says a filter is on until cleared.
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Con adjuntos" }).click();
    await app.shot("84-email-filter-menu-900x600");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await list.locator("[data-message-id]").count()) === 1, 30_000);
    await list.locator('[data-message-id="msg-1"]').waitFor();
    assert.equal(await page.locator("[data-filter-active]").count(), 1);
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    await waitFor(async () => (await list.locator("[data-message-id]").count()) === 3, 30_000);
    assert.equal(await page.locator("[data-filter-active]").count(), 0);
    await page.getByRole("button", { name: "Ordenar" }).click();
    await page.getByRole("menuitemradio", { name: "Asunto" }).click();
    const firstRow = () => list.locator("[data-message-id]").first().getAttribute("data-message-id");
    await waitFor(async () => (await firstRow()) === "msg-3", 30_000);
    await page.getByRole("button", { name: "Ordenar" }).click();
    await page.getByRole("menuitem", { name: "Descendente" }).click();
    await waitFor(async () => (await firstRow()) === "msg-2", 30_000);

    // Parsing the hostile body for cleaning makes the engine check its onclick against the page's policy, which
    // refuses it (nothing runs); every other script error, policy violation or remote request is a fault.
    const refusedHandler = /^Executing inline event handler violates/;
    assert.equal(app.problems.filter((p) => refusedHandler.test(p)).length <= 1, true);
    assert.deepEqual(app.problems.filter((p) => !refusedHandler.test(p)), [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
});
