// "Mis archivos" through the real back end of the test host: a generated folder of text, Markdown, CSV, PDF, Word
// and Excel files is added, indexed with the generated test embedding model, searched, filtered, previewed,
// trimmed and cleared, and the host is restarted on the same data folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";
import { addFolder, openFiles, prepareAppData, skipReason } from "./filesReal.mjs";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const skip = skipReason;

/** Writes the folder of files: plain formats here, PDF/Word/Excel through the extraction fixtures' generator. */
function writeCorpus(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "notas.txt"), "Notas de la reunión con el proveedor sobre la entrega del pedido.\n".repeat(5));
  writeFileSync(join(dir, "guia.md"), "# Guía del proyecto\n\nPasos para la **entrega** del informe trimestral.\n\n- revisar\n- enviar\n");
  writeFileSync(join(dir, "ventas.csv"), "fecha,cliente,importe\n" + Array.from({ length: 20 }, (_, i) => `2024-01-${String(i + 1).padStart(2, "0")},Cliente ${i},${100 + i}`).join("\n") + "\n");
  const generator = join(root, "tests/extract/fixtures");
  execFileSync("/usr/bin/python3", ["-c", `
import random, sys
sys.path.insert(0, ${JSON.stringify(generator)})
import generate
rng = random.Random(7)
out = ${JSON.stringify(dir)}
generate.write_pdf(out + "/informe.pdf", rng, pages=3)
generate.write_docx(out + "/contrato.docx", rng, pages=1)
generate.write_xlsx(out + "/presupuesto.xlsx", rng, rows=30)
`]);
}

test("real host: add a folder, index it, search, filter, preview, details, remove, clear, restart", { skip }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-files-e2e-"));
  const appData = join(work, "appdata");
  const folder = join(work, "Informes");
  writeCorpus(folder);
  prepareAppData(appData);
  const names = ["contrato.docx", "guia.md", "informe.pdf", "notas.txt", "presupuesto.xlsx", "ventas.csv"];

  let app = await openFiles(appData);
  try {
    const { page } = app;
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    await app.shot("80-real-files-empty");

    await addFolder(app, folder);

    // Indexing runs to its end: every file listed and embedded.
    await page.getByText(`${names.length} archivos · ${names.length} indexados`).waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: /^Sincronizar/ }).waitFor({ timeout: 60_000 });
    for (const name of names) await page.locator(`[data-file-path="${join(folder, name)}"]`).first().waitFor();
    await app.shot("81-real-files-indexed");
    await page.getByRole("radio", { name: "Vista de lista" }).click();
    await app.shot("82-real-files-list");

    // Search by name.
    const listed = page.locator('[data-testid="files-scroll"]');
    await page.getByRole("searchbox").fill("presup");
    await listed.locator(`[data-file-path$="presupuesto.xlsx"]`).waitFor();
    await waitFor(async () => (await listed.locator("[data-file-path]").count()) === 1, 30_000);
    await app.shot("83-real-files-name-search");
    await page.getByRole("searchbox").fill("");
    await waitFor(async () => (await listed.locator("[data-file-path]").count()) === names.length, 30_000);

    // Search by meaning: the generated test model's vectors carry no meaning, so what this shows is the hybrid
    // search's keyword side answering through the real `rag_search`.
    await page.getByRole("radio", { name: "Semántico" }).click();
    await page.getByRole("searchbox").fill("trimestral");
    await listed.locator(`[data-file-path$="/guia.md"]`).waitFor({ timeout: 30_000 });
    await app.shot("83b-real-files-semantic-search");
    await page.getByRole("searchbox").fill("");
    await page.getByRole("radio", { name: "Normal" }).click();
    await waitFor(async () => (await listed.locator("[data-file-path]").count()) === names.length, 30_000);

    // Filter by type.
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Hojas de cálculo" }).click();
    await page.keyboard.press("Escape");
    await listed.locator(`[data-file-path$="presupuesto.xlsx"]`).waitFor();
    await waitFor(async () => (await listed.locator('[data-file-path$=".pdf"], [data-file-path$=".md"]').count()) === 0, 30_000);
    await app.shot("84-real-files-type-filter");
    await page.getByRole("button", { name: "Filtrar" }).click();
    await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    await waitFor(async () => (await listed.locator("[data-file-path]").count()) === names.length, 30_000);

    // Every preview kind through the real preview commands.
    const openDetails = async (name) => {
      await listed.locator(`[data-file-path$="/${name}"]`).first().focus();
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "Detalles" }).waitFor();
      return page.getByRole("dialog", { name: "Detalles" });
    };
    const closeDetails = async () => {
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    };
    let dialog = await openDetails("informe.pdf");
    await page.locator("[data-pdf-status]").filter({ hasText: "1 / 3" }).waitFor({ timeout: 30_000 });
    await app.shot("85-real-files-preview-pdf");
    await closeDetails();
    dialog = await openDetails("guia.md");
    await dialog.getByRole("heading", { name: "Guía del proyecto" }).waitFor({ timeout: 30_000 });
    await app.shot("86-real-files-preview-markdown");
    await closeDetails();
    dialog = await openDetails("presupuesto.xlsx");
    await dialog.locator("table").first().waitFor({ timeout: 30_000 });
    await app.shot("87-real-files-preview-sheet");
    await closeDetails();
    dialog = await openDetails("ventas.csv");
    await dialog.getByText("Cliente 3", { exact: false }).first().waitFor({ timeout: 30_000 });
    await app.shot("88-real-files-preview-csv");
    // Its content is the file itself, not the table the extractor made of it.
    await dialog.getByRole("tab", { name: "Contenido" }).click();
    const csvText = dialog.locator("[data-file-text]");
    await csvText.waitFor({ timeout: 30_000 });
    const csvShown = await csvText.innerText();
    assert.ok(csvShown.startsWith("fecha,cliente,importe\n2024-01-01,Cliente 0,100"), csvShown.slice(0, 120));
    assert.ok(!csvShown.includes("|"), "no pipe table");
    await closeDetails();
    dialog = await openDetails("notas.txt");
    await dialog.getByText(/Notas de la reunión/).first().waitFor({ timeout: 30_000 });
    await closeDetails();
    dialog = await openDetails("contrato.docx");
    // A Word file has no preview kind: it opens on the extracted text, shown as the document's words without the
    // extractor's frame.
    const content = dialog.getByRole("tabpanel");
    await content.locator(".whitespace-pre-wrap").first().waitFor({ timeout: 30_000 });
    const shown = await content.innerText();
    for (const raw of ["Contenido del Documento", "**Type:**", "<!--", "ctx_"]) {
      assert.ok(!shown.includes(raw), `the content tab shows "${raw}": ${shown.slice(0, 200)}`);
    }
    await app.shot("89-real-files-preview-docx");

    // The details tab, then removing the Word file from the index from the same dialog.
    await dialog.getByRole("tab", { name: "Info" }).click();
    await dialog.getByText("contrato.docx").first().waitFor();
    await app.shot("90-real-files-details-info");
    await dialog.getByRole("button", { name: "Eliminar", exact: true }).click();
    await page.getByRole("button", { name: "Eliminar del índice" }).click();
    await page.getByText("Archivo eliminado del índice").waitFor();
    await listed.locator(`[data-file-path$="/contrato.docx"]`).waitFor({ state: "detached", timeout: 30_000 });
    const left = names.length - 1;
    await waitFor(async () => (await listed.locator("[data-file-path]").count()) === left, 30_000);
    // The back end keeps a removed file's row (hidden, so a watcher does not bring it back) and its totals still
    // count it, so the footer's figures are not checked here.
    await app.shot("91-real-files-removed-one");

    // Clearing the index from the storage tab empties the screen.
    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Configuraciones" });
    await settings.getByRole("tab", { name: "Almacenamiento" }).click();
    await app.shot("92-real-storage-tab");
    await settings.getByRole("button", { name: "Eliminar" }).nth(1).click();
    await page.getByRole("button", { name: "Eliminar índice" }).click();
    await page.getByText(/\d+ archivos y \d+ vectores de búsqueda eliminados/).waitFor({ timeout: 30_000 });
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    await page.getByText("No se encontraron archivos").waitFor();
    await app.shot("93-real-files-cleared");
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } catch (e) {
    await app.shot("99-real-files-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(app.host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
  }

  // A restart on the same data folder shows the same (empty) index.
  app = await openFiles(appData);
  try {
    const { page } = app;
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    await page.getByText("No se encontraron archivos").waitFor();
    await app.shot("94-real-files-after-restart");
    assert.equal(await page.locator("[data-file-path]").count(), 0);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});
