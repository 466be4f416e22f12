// "Mis archivos" on the real test host with a folder of 400 files of every format the program reads: indexing
// runs to its end while the screen shows it, the state filters and the keyboard work on the full list, and a
// restart on the same data folder shows the same index.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";
import { addFolder, openFiles, prepareAppData, skipReason } from "./filesReal.mjs";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const FILE_COUNT = 400;

/** 400 files in eleven formats, each with text of its own, written by the extraction fixtures' generator. */
function writeCorpus(dir) {
  execFileSync("/usr/bin/python3", ["-c", `
import json, os, random, sys
sys.path.insert(0, ${JSON.stringify(join(root, "tests/extract/fixtures"))})
import generate
out = ${JSON.stringify(dir)}
os.makedirs(out)
rng = random.Random(11)
kinds = ["txt", "md", "csv", "json", "xml", "yaml", "html", "pdf", "docx", "xlsx", "pptx"]
for i in range(${FILE_COUNT}):
    kind = kinds[i % len(kinds)]
    path = os.path.join(out, "doc-%04d.%s" % (i, kind))
    text = generate.sentence(rng, 20)
    if kind == "pdf":
        generate.write_pdf(path, rng, pages=1, title="Documento %d" % i)
    elif kind == "docx":
        generate.write_docx(path, rng, pages=1, title="Documento %d" % i)
    elif kind == "xlsx":
        generate.write_xlsx(path, rng, rows=8)
    elif kind == "pptx":
        generate.write_pptx(path, rng, slides=1)
    elif kind == "csv":
        open(path, "w", encoding="utf-8").write("numero,texto\\n%d,%s\\n" % (i, text))
    elif kind == "json":
        json.dump({"numero": i, "texto": text}, open(path, "w", encoding="utf-8"), ensure_ascii=False)
    elif kind == "xml":
        open(path, "w", encoding="utf-8").write("<doc><numero>%d</numero><texto>%s</texto></doc>" % (i, text))
    elif kind == "yaml":
        open(path, "w", encoding="utf-8").write("numero: %d\\ntexto: \\"%s\\"\\n" % (i, text))
    elif kind == "html":
        open(path, "w", encoding="utf-8").write("<html><body><h1>Documento %d</h1><p>%s</p></body></html>" % (i, text))
    elif kind == "md":
        open(path, "w", encoding="utf-8").write("# Documento %d\\n\\n%s\\n" % (i, text))
    else:
        open(path, "w", encoding="utf-8").write("Documento %d. %s\\n" % (i, text))
`]);
}

/** The footer's figures: [files, indexed] (written with the locale's digit grouping, "1,000" for larger folders). */
async function footer(page) {
  const text = await page.getByText(/^[\d.,\s]+ archivos · [\d.,\s]+ indexados$/).first().textContent({ timeout: 30_000 });
  return text.split("·").map((part) => Number(part.replace(/\D/g, "")));
}

test("real host: 400 files of every format are indexed to the end, filtered by state, used by keyboard, and kept across a restart", { skip: skipReason }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-files-scale-"));
  const appData = join(work, "appdata");
  const folder = join(work, "Curso");
  writeCorpus(folder);
  prepareAppData(appData);

  let app = await openFiles(appData);
  let indexed = 0;
  try {
    const { page } = app;
    await addFolder(app, folder);

    // While indexing runs the screen says so and its figures grow; at the end every file is listed and embedded.
    // The title bar's synchronisation popover opens by itself with the run's progress bar, which fills up and goes
    // away when the run ends.
    // The title bar's button and the screen's own (disabled while it runs) may both say so at once.
    await page.getByRole("button", { name: /^Sincronizando/ }).first().waitFor({ timeout: 30_000 });
    const bar = page.getByRole("progressbar", { name: "Archivos" });
    await bar.waitFor({ timeout: 30_000 });
    await app.shot("95-real-files-scale-indexing");
    const seen = new Set();
    const percentages = new Set();
    await waitFor(async () => {
      const value = await bar.getAttribute("aria-valuenow", { timeout: 50 }).catch(() => null);
      if (value !== null) percentages.add(Number(value));
      const [files, embedded] = await footer(page);
      seen.add(embedded);
      return files === FILE_COUNT && embedded === FILE_COUNT;
    }, 600_000);  // a hang guard: two busy cores beside the other test stages take minutes
    assert.ok(seen.size > 1, "the indexed count was seen growing, not only at its end");
    assert.ok(percentages.size > 1, `the progress bar moved: ${[...percentages]}`);
    await page.getByRole("button", { name: /^Sincronizar$/ }).waitFor({ timeout: 60_000 });
    await bar.waitFor({ state: "detached", timeout: 30_000 });
    indexed = FILE_COUNT;
    await app.shot("96-real-files-scale-indexed");

    // The state filters: everything has its embeddings, nothing is pending or failed.
    const listed = page.locator('[data-testid="files-scroll"]');
    const byState = async (name) => {
      await page.getByRole("button", { name: "Filtrar" }).click();
      await page.getByRole("menuitemcheckbox", { name }).click();
      await page.keyboard.press("Escape");
    };
    const clearFilters = async () => {
      await page.getByRole("button", { name: "Filtrar" }).click();
      await page.getByRole("menuitem", { name: "Limpiar filtros" }).click();
    };
    await byState("Sin búsqueda por significado");
    await page.getByText("No se encontraron archivos").waitFor({ timeout: 30_000 });
    await app.shot("97-real-files-scale-state-filter");
    await clearFilters();
    await byState("Con búsqueda por significado");
    await listed.locator("[data-file-path]").first().waitFor({ timeout: 30_000 });
    await clearFilters();

    // Keyboard: Tab reaches the search box before the list, the list's cards are reachable, and focus is visible.
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    const order = [];
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        // A control shows its focus itself or through the box around it (the search field's ring).
        const ring = (node) => {
          const style = getComputedStyle(node);
          return (style.outlineStyle !== "none" && style.outlineWidth !== "0px") || style.boxShadow !== "none";
        };
        const visible = ring(el) || (el.parentElement !== null && ring(el.parentElement));
        return { role: el.getAttribute("role") ?? el.tagName.toLowerCase(), type: el.getAttribute("type"),
          file: el.closest("[data-file-path]") !== null, visible };
      });
      if (focused) order.push(focused);
      if (focused?.file) break;
    }
    const search = order.findIndex((f) => f.type === "search" || f.role === "searchbox");
    const card = order.findIndex((f) => f.file);
    assert.ok(search >= 0, `the search box is reached by Tab: ${JSON.stringify(order)}`);
    assert.ok(card > search, `a file card is reached by Tab after the search box: ${JSON.stringify(order)}`);
    assert.ok(order.every((f) => f.visible), `every focused control shows its focus: ${JSON.stringify(order)}`);
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Detalles" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } catch (e) {
    await app.shot("99-real-files-scale-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(app.host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
  }

  // A restart on the same data folder shows the whole index again, without indexing anything anew.
  app = await openFiles(appData);
  try {
    const { page } = app;
    await waitFor(async () => {
      const [files, embedded] = await footer(page);
      return files === indexed && embedded === indexed;
    }, 30_000);
    await page.locator('[data-testid="files-scroll"] [data-file-path]').first().waitFor();
    await app.shot("98-real-files-scale-after-restart");
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});
