// "Mis archivos" and the storage tab in Chromium against the stand-in host with a scripted files back end: the
// screens' states (empty, indexing, list, grid, details, previews, error) and 100,000 files, which a real index
// cannot hold in a test (the figures are measured by bench/files_bench.mjs). The same screens through the real back
// end, on a generated folder, are in files-real.e2e.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

import { fail, filesBackEnd, ok } from "./fakeFiles.mjs";

async function withFiles(total, body, { viewport } = {}) {
  const app = await openApp({
    seed: (h) => {
      h.state.storedUser = h.userFor("ana@lumora.edu.example");
      h.state.overrides = filesBackEnd(total);
    },
  });
  try {
    if (viewport) await app.page.setViewportSize(viewport);
    await app.goto();
    await app.page.locator('main[data-view="chat"]').waitFor();
    await app.page.getByRole("button", { name: "Mis archivos" }).first().click();
    await app.page.locator('main[data-view="files"]').waitFor();
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

test("files: the empty screen offers to add a folder; the chooser's answer opens the filter dialog", () =>
  withFiles(0, async (app) => {
    const { page, host } = app;
    await page.getByText("No se encontraron archivos").waitFor();
    await page.getByText("No hay carpetas indexadas").waitFor();
    await page.getByText("0 archivos · 0 indexados").waitFor();
    await app.shot("60-files-empty");
    host.state.overrides["plugin:dialog|open"] = () => ok("/home/ana/Proyectos");
    await page.getByRole("button", { name: "Agregar Carpeta" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Filtros de indexación — Proyectos" });
    await dialog.waitFor();
    await dialog.getByLabel("Extensiones excluidas").fill("TMP *.bak");
    await dialog.getByLabel("Patrones excluidos").focus();
    assert.equal(await dialog.getByLabel("Extensiones excluidas").inputValue(), ".tmp, .bak");
    await app.shot("61-files-filter-dialog");
    await dialog.getByRole("button", { name: "Agregar" }).click();
    await waitFor(() => host.calls("update_config").length > 0);
    const saved = host.calls("update_config").at(-1).args.config.folders.at(-1);
    assert.deepEqual(saved, { path: "/home/ana/Proyectos", name: "Proyectos", is_onedrive: false, index_status: "Pending", filters: { excluded_extensions: [".tmp", ".bak"], excluded_patterns: [] } });
    // Escape closes a dialog.
    await page.getByRole("button", { name: "Agregar Carpeta" }).first().click();
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  }));

test("files: grid, list, details with every preview kind, sort, filter, and the indexing state", () =>
  withFiles(1000, async (app) => {
    const { page, host } = app;
    await page.getByText("Archivos Recientes").waitFor();
    await page.locator('[data-file-path]').first().waitFor();
    await page.getByText("1,000 archivos · 800 indexados").waitFor();
    await app.shot("62-files-grid");
    await page.getByRole("radio", { name: "Vista de lista" }).click();
    await app.shot("63-files-list");

    // A run the back end starts shows as synchronising, then the list refreshes when it completes.
    host.emit("pipeline://started", { integration: "files" });
    await page.getByRole("button", { name: /Sincronizando/ }).waitFor();
    await app.shot("64-files-indexing");
    host.emit("pipeline://completed", { integration: "files", success: true, items_synced: 10, items_deleted: 0, items_failed: 0, errors: [] });
    await page.getByRole("button", { name: /^Sincronizar/ }).waitFor();
    await waitFor(() => host.calls("cleanup_deleted_files").length > 0);

    const openDetails = async (ext) => {
      const card = page.locator(`[data-file-path$=".${ext}"]`).first();
      await card.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "Detalles" }).waitFor();
    };
    const closeDetails = async () => {
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    };

    await openDetails("pdf");
    await page.locator("[data-pdf-status]").filter({ hasText: "1 / 50" }).waitFor({ timeout: 30_000 });
    await app.shot("65-files-details-pdf");
    await page.getByRole("button", { name: "Página siguiente" }).click();
    await page.locator("[data-pdf-status]").filter({ hasText: "2 / 50" }).waitFor();
    await page.getByRole("tab", { name: "Info" }).click();
    await page.getByText("Pendientes").or(page.getByText("Generados")).or(page.getByText("Error", { exact: true })).first().waitFor();
    await app.shot("66-files-details-info");
    await closeDetails();

    await openDetails("md");
    await page.getByRole("heading", { name: "Notas del proyecto" }).waitFor();
    await app.shot("67-files-details-markdown");
    await closeDetails();
    await openDetails("xlsx");
    await page.getByText("Ventas").waitFor();
    await page.getByText("+ 9 filas más").waitFor();
    await app.shot("68-files-details-sheet");
    await closeDetails();
    await openDetails("png");
    await page.locator('[role="dialog"] img').first().waitFor();
    await closeDetails();
    await openDetails("pptx");
    await page.getByText("Primera diapositiva").waitFor();
    await closeDetails();

    // A preview that fails says so in the box.
    host.state.overrides.get_pdf_base64 = () => fail("No se pudo leer el archivo");
    await openDetails("pdf");
    await page.getByText("No se pudo cargar el PDF").waitFor();
    await app.shot("69-files-details-error");
    await closeDetails();

    // Filter by type and by state; sort by name.
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Imágenes" }).click();
    await page.keyboard.press("Escape");
    await waitFor(() => host.calls("get_files_by_extensions").length > 0);
    const listed = page.locator('[data-testid="files-scroll"]');
    await listed.locator('[data-file-path$=".png"]').first().waitFor();
    assert.equal(await listed.locator('[data-file-path$=".pdf"]').count(), 0);
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    await page.getByRole("button", { name: "Ordenar" }).click();
    await page.getByRole("menuitemradio", { name: "Nombre" }).click();

    // Name search and search by meaning.
    await page.getByRole("searchbox").fill("archivo-000123");
    await page.locator('[data-file-path*="archivo-000123."]').waitFor();
    await page.getByRole("radio", { name: "Semántico" }).click();
    await page.getByRole("searchbox").fill("presupuesto anual");
    await waitFor(() => host.calls("rag_search").some((c) => c.args.query === "presupuesto anual" && c.args.limit === 100));
    await app.shot("70-files-semantic-search");
  }));

test("files: 100,000 indexed files: scrolling loads further pages, and a name search finds a file past the first page", () =>
  withFiles(100_000, async (app) => {
    const { page, host } = app;
    await page.getByRole("radio", { name: "Vista de lista" }).click();
    await page.locator('[data-file-path]').first().waitFor();
    for (let i = 0; i < 40; i++) {
      await page.mouse.move(400, 400);
      await page.mouse.wheel(0, 1200);
      await page.waitForTimeout(20);
    }
    await waitFor(() => host.calls("get_all_files").some((c) => c.args.offset >= 50 && c.args.limit === 50));
    // Only the rows on screen are in the document.
    assert.ok((await page.locator('[data-testid="files-scroll"] [data-file-path]').count()) < 80);
    await page.getByRole("searchbox").fill("archivo-009999");
    await page.locator('[data-file-path*="archivo-009999."]').waitFor();
    await app.shot("71-files-100k-search");
  }));

test("files: the screen works at the window's minimum size of 900×600", () =>
  withFiles(200, async (app) => {
    const { page } = app;
    await page.locator('[data-file-path]').first().waitFor();
    for (const name of ["Agregar Carpeta", "Agregar Archivo", "Filtrar", "Ordenar"]) {
      const box = await page.getByRole("button", { name }).first().boundingBox();
      assert.ok(box && box.x + box.width <= 900 && box.y + box.height <= 600, `${name} is inside the window`);
    }
    await app.shot("72-files-900x600");
  }, { viewport: { width: 900, height: 600 } }));

test("files: a sync that could not read some folders says so in a toast inside the window, above the mini-chat tab", () =>
  withFiles(20, async (app) => {
    const { page, host } = app;
    await page.locator('[data-file-path]').first().waitFor();
    const tab = page.getByRole("button", { name: "Abrir chat", exact: true });
    const skipped = Array.from({ length: 12 }, (_, i) => `Folder:Proyecto ${i + 1}: Cannot read /datos/proyecto-${i + 1}: Permission denied`);
    host.emit("pipeline://completed", { integration: "files", success: true, items_synced: 3, items_deleted: 0, items_failed: 0, errors: [], skipped });
    const toast = page.locator("[data-sonner-toast]", { hasText: "La sincronización de Archivos terminó, pero una parte no se pudo leer" });
    await toast.waitFor();
    await tab.waitFor();
    // Placed once its entrance has settled.
    await waitFor(async () => { const a = await toast.boundingBox(); await new Promise((r) => setTimeout(r, 200)); const b = await toast.boundingBox(); return !!a && !!b && a.y === b.y; }, 10_000);
    const box = await toast.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 700, `the toast is inside the window: ${JSON.stringify(box)}`);
    const under = await tab.boundingBox();
    assert.ok(under && box.y + box.height <= under.y, `the toast is above the mini-chat tab: ${JSON.stringify({ box, under })}`);
    await app.shot("72b-files-partial-sync-toast-1200x700");
  }, { viewport: { width: 1200, height: 700 } }));

test("storage tab: the numbers, the confirmations and clearing the index", () =>
  withFiles(1000, async (app) => {
    const { page, host } = app;
    // A folder the system lets the watcher see only in part, and another watched whole with a disk inside it that is
    // not mounted: "Mis archivos" and the files tab both say so, in Spanish.
    const partial = { folder: "/home/ana/Proyectos", watching: true, available: true, complete: false, unwatched_folders: 3,
      examples: [], reason: "Permission denied (os error 13)", limit_reached: false, away_mounts: [] };
    let awayMounts = ["/media/ana/Fotos/usb"];
    host.state.overrides.get_watcher_states = () => ok([partial, { folder: "/media/ana/Fotos", watching: true, available: true,
      complete: true, unwatched_folders: 0, examples: [], reason: "", limit_reached: false, away_mounts: awayMounts }]);
    const diskAway = "Disco no disponible: /media/ana/Fotos/usb. Sus archivos siguen en el índice y, en cuanto se vuelva a conectar, se vigila y se revisa de nuevo.";
    await page.getByRole("button", { name: "Chat", exact: true }).first().click();
    await page.getByRole("button", { name: "Mis archivos" }).first().click();
    await page.locator("main").getByText("La carpeta /home/ana/Proyectos no se puede vigilar entera: 3 subcarpetas quedan sin vigilar.").waitFor();
    await page.locator("main [role=alert]").getByText(diskAway).waitFor();
    await app.shot("75-files-watched-in-part");
    // The disk is back: the run its return starts ends, and the line goes without leaving the screen.
    awayMounts = [];
    host.emit("pipeline://completed", { integration: "files", success: true, items_synced: 30, items_deleted: 0, items_failed: 0, errors: [] });
    await page.locator("main").getByText(diskAway).waitFor({ state: "detached" });
    await page.locator("main").getByText("La carpeta /home/ana/Proyectos no se puede vigilar entera: 3 subcarpetas quedan sin vigilar.").waitFor();
    awayMounts = ["/media/ana/Fotos/usb"];
    host.state.overrides.clear_indexed_files = () => ok({ files_deleted: 1000, embeddings_deleted: 4000 });
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.waitFor();
    await dialog.getByRole("tab", { name: "Almacenamiento" }).click();
    await dialog.getByText("621.8 MB").waitFor();
    await app.shot("73-storage-tab");
    await dialog.getByRole("button", { name: "Restablecer" }).click();
    await page.getByRole("alertdialog", { name: "Restablecer aplicación" }).waitFor();
    await app.shot("74-storage-reset-confirmation");
    await page.getByRole("button", { name: "Cancelar" }).click();
    assert.equal(host.calls("clear_all_data").length, 0);
    await dialog.getByRole("button", { name: "Eliminar" }).nth(1).click();
    await page.getByRole("button", { name: "Eliminar índice" }).click();
    await page.getByText("1,000 archivos y 4,000 vectores de búsqueda eliminados").waitFor();
    await dialog.getByRole("tab", { name: "Mis Archivos" }).click();
    await dialog.getByText("Indexación automática", { exact: true }).waitFor();
    await dialog.getByText("Recorrer tus carpetas e indexar lo que haya cambiado").waitFor();
    assert.equal(await dialog.getByText("Generar embeddings automáticamente").count(), 0, "no switch that nothing reads");
    await dialog.getByText("Motivo: Permiso denegado. Vuelve a activar la indexación automática").waitFor();
    await dialog.getByText(diskAway).waitFor();
    await app.shot("75-files-settings-tab");
  }));

const skipReal = testHostPath() ? false : "lumora-test-host is not built in this tree";

test("real host: the files screen's totals and search by meaning, and clearing the logs from the storage tab", { skip: skipReal }, async () => {
  const app = await openApp({ real: true, peers: true });
  try {
    const { page } = app;
    await signInThroughPeer(app);
    await page.getByRole("button", { name: "Mis archivos" }).first().click();
    await page.locator('main[data-view="files"]').waitFor();
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    await page.getByRole("radio", { name: "Semántico" }).click();
    await page.getByRole("searchbox").fill("presupuesto");
    await page.getByText("Sin Resultados").waitFor({ timeout: 30_000 });
    await app.shot("76-real-files-search");
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.getByRole("tab", { name: "Almacenamiento" }).click();
    await dialog.getByRole("button", { name: "Limpiar" }).click();
    await page.getByRole("button", { name: "Limpiar" }).last().click();
    await page.getByText("Registros eliminados correctamente").waitFor();
    await app.shot("77-real-storage-logs-cleared");
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
});
