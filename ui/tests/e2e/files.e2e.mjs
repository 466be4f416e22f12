// "Mis archivos" and the storage tab in Chromium. The file-listing, preview and maintenance commands are not answered
// by the back end of this tree yet, so the screens' states (empty, indexing, list, grid, details, previews, error)
// and the figures (scrolling 100,000 files, search to screen) run against the stand-in host with a scripted files
// back end; what the real back end answers today (embedding totals, semantic search, clearing the logs) runs
// through the real test host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openApp, SCREENSHOTS, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const ok = (value = null) => ({ ok: true, value });
const fail = (error) => ({ ok: false, error });
const EXTS = ["pdf", "docx", "txt", "md", "xlsx", "csv", "pptx", "png", "jpg", "py", "json", "mp4", "zip", "sql", "bin"];

/** A PDF of `pages` pages, each with its number written on it. */
function makePdf(pages) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids = [];
  for (let i = 0; i < pages; i++) {
    const page = objects.length + 1;
    const content = `BT /F1 36 Tf 72 700 Td (Pagina ${i + 1}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${page + 1} 0 R /Resources << /Font << /F1 ${3 + pages * 2} 0 R >> >> >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    kids.push(`${page} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const PNG_1PX = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** A scripted files back end of `total` files under /home/ana/Documentos. */
function filesBackEnd(total) {
  const root = "/home/ana/Documentos";
  const record = (i) => {
    const ext = EXTS[i % EXTS.length];
    return {
      id: i + 1, name: `archivo-${String(i + 1).padStart(6, "0")}.${ext}`, path: `${root}/${i % 3 ? "Proyectos" : "Notas"}/archivo-${String(i + 1).padStart(6, "0")}.${ext}`,
      ext, size_bytes: 1000 + i * 37, modified_at: 1_760_000_000 - i * 60, created_at: 1_750_000_000 - i * 60, folder: root,
      has_embeddings: i % 7 !== 0, needs_embedding: ext !== "bin", embedding_error: i % 97 === 0 ? "Tiempo de espera agotado" : null,
      text_excerpt: `<!-- Lumora-data: {"i":${i}} -->\nContenido del archivo ${i + 1}.`,
    };
  };
  const all = Array.from({ length: total }, (_, i) => record(i));
  const pdf = makePdf(50);
  return {
    get_root_folders_with_stats: () => ok(total ? [{ path: root, name: "Documentos", file_count: total }] : []),
    get_subfolders_with_stats: () => ok([{ path: `${root}/Notas`, name: "Notas", file_count: Math.ceil(total / 3) }, { path: `${root}/Proyectos`, name: "Proyectos", file_count: total - Math.ceil(total / 3) }]),
    get_all_files: ({ offset, limit, folderFilter }) => ok((folderFilter ? all.filter((f) => f.path.startsWith(`${folderFilter}/`)) : all).slice(offset, offset + limit)),
    get_files_count_filtered: ({ folderFilter }) => ok(folderFilter ? all.filter((f) => f.path.startsWith(`${folderFilter}/`)).length : all.length),
    get_files_by_extensions: ({ offset, limit, extensions }) => ok(all.filter((f) => extensions.includes(f.ext)).slice(offset, offset + limit)),
    get_files_count_by_extensions: ({ extensions }) => ok(all.filter((f) => extensions.includes(f.ext)).length),
    get_recent_files: ({ limit }) => ok(all.slice(0, limit)),
    cleanup_deleted_files: () => ok(0),
    get_total_embedding_info: () => ok({ total_files: total, total_files_with_embeddings: Math.floor(total * 0.8), total_failed_files: Math.floor(total / 97), total_unsupported_files: Math.floor(total / 15) }),
    rag_search: ({ query }) => ok(all.slice(0, 5).map((f, i) => ({ id: String(f.id), file_path: f.path, file_name: f.name, content_preview: `…${query}…`, relevance_score: 0.9 - i * 0.2, modified_at: "2025-10-09T10:00:00Z" }))),
    read_file_content: ({ filePath }) => ok(filePath.endsWith(".md") ? "# Notas del proyecto\n\n- [x] Indexar carpetas\n- [ ] Revisar ~~borradores~~\n\n| Col | Valor |\n|---|---|\n| a | 1 |" : "Texto de ejemplo\nsegunda línea"),
    get_pdf_base64: () => ok(`data:application/pdf;base64,${pdf.toString("base64")}`),
    generate_preview_thumbnail: () => ok(PNG_1PX),
    get_excel_preview: () => ok({ file_name: "x.xlsx", total_sheets: 2, sheets: [
      { name: "Ventas", headers: ["Mes", "Total", "Región"], rows: [["Enero", "100", "Norte"], ["Febrero", "", "Sur"]], total_rows: 12, total_cols: 9 },
      { name: "Vacía", headers: [], rows: [], total_rows: 0, total_cols: 0 }] }),
    regenerate_file_embeddings: () => ok({ success: true, chunks_generated: 3 }),
    delete_file: () => ok(null),
    get_storage_stats: () => ok({ data_path: "/home/ana/.local/share/lumora", logs_path: "/home/ana/.local/share/lumora/logs", database_path: "/home/ana/.local/share/lumora/lumora.db",
      database_size_bytes: 52_428_800, logs_size_bytes: 1_536, models_size_bytes: 480_000_000, fastembed_cache_size_bytes: 120_000_000, total_all_data_bytes: 652_000_000,
      total_files: total, total_embeddings: total * 4, total_threads: 3, total_messages: 20, files_with_embeddings: Math.floor(total * 0.8) }),
  };
}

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
    await page.locator("[data-pdf-status]").filter({ hasText: "1 / 50" }).waitFor({ timeout: 15_000 });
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

test("files: 100,000 indexed files scroll without long frames and a name search is on screen within 300 ms", () =>
  withFiles(100_000, async (app) => {
    const { page } = app;
    await page.getByRole("radio", { name: "Vista de lista" }).click();
    await page.locator('[data-file-path]').first().waitFor();
    await page.evaluate(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      }).observe({ type: "longtask", buffered: false });
    });
    // Scroll down through the pages as a user would, 40 wheel turns per second.
    for (let i = 0; i < 400; i++) {
      await page.mouse.move(400, 400);
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(25);
    }
    const { loaded, longest } = await page.evaluate(() => ({ loaded: document.querySelector('[data-testid="files-scroll"]').scrollTop, longest: window.__longest }));
    // Search by name: the time from the last keystroke to the row on screen, debounce included.
    const searchMs = await page.evaluate(async () => {
      const input = document.querySelector('input[type="search"]');
      input.focus();
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      let start = 0;
      for (const text of ["a", "ar", "archivo-00999", "archivo-009999"]) {
        await new Promise((r) => setTimeout(r, 30));
        setter.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        start = performance.now();
      }
      await new Promise((resolve) => {
        const check = () => (document.querySelector('[data-file-path*="archivo-009999."]') ? resolve() : requestAnimationFrame(check));
        check();
      });
      return performance.now() - start;
    });
    await app.shot("71-files-100k-search");
    const figures = { scrolledPixels: loaded, longestTaskWhileScrollingMs: longest, searchToScreenMs: Math.round(searchMs) };
    writeFileSync(join(SCREENSHOTS, "files-figures.json"), JSON.stringify(figures, null, 2));
    console.log("files figures", figures);
    assert.ok(longest <= 50, `longest task while scrolling ${longest} ms`);
    assert.ok(searchMs <= 300, `search on screen ${searchMs} ms after the last keystroke`);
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

test("storage tab: the numbers, the confirmations and clearing the index", () =>
  withFiles(1000, async (app) => {
    const { page, host } = app;
    host.state.overrides.clear_indexed_files = () => ok({ files_deleted: 1000, embeddings_deleted: 4000 });
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.waitFor();
    await dialog.getByRole("tab", { name: "Almacenamiento" }).click();
    await dialog.getByText("622 MB").waitFor();
    await app.shot("73-storage-tab");
    await dialog.getByRole("button", { name: "Restablecer" }).click();
    await page.getByRole("alertdialog", { name: "Restablecer aplicación" }).waitFor();
    await app.shot("74-storage-reset-confirmation");
    await page.getByRole("button", { name: "Cancelar" }).click();
    assert.equal(host.calls("clear_all_data").length, 0);
    await dialog.getByRole("button", { name: "Eliminar" }).nth(1).click();
    await page.getByRole("button", { name: "Eliminar índice" }).click();
    await page.getByText("1,000 archivos y 4,000 embeddings eliminados").waitFor();
    await dialog.getByRole("tab", { name: "Mis Archivos" }).click();
    await dialog.getByText("Indexación automática").waitFor();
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
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 10_000 });
    await page.getByRole("radio", { name: "Semántico" }).click();
    await page.getByRole("searchbox").fill("presupuesto");
    await page.getByText("Sin Resultados").waitFor({ timeout: 10_000 });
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
