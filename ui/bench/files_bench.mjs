// "Mis archivos" figures in headless Chromium, against the stand-in host's scripted files back end (the desktop test
// host does not answer the listing commands yet): with 100,000 indexed files, the time from choosing the view to the
// first file on screen, the longest main-thread task while scrolling the list (40 wheel turns a second), and the
// time from the last keystroke of a name search to its result on screen (250 ms debounce included); and the time
// from opening a 50-page PDF's details to its first page drawn.
//   node bench/files_bench.mjs [runs]
import { openApp } from "../tests/e2e/harness.mjs";
import { filesBackEnd } from "../tests/e2e/fakeFiles.mjs";

const runs = Number(process.argv[2] ?? 3);
const figures = { firstFileMs: [], longestScrollTaskMs: [], searchToScreenMs: [], pdfFirstPageMs: [] };

for (let run = 0; run < runs; run++) {
  const app = await openApp({
    seed: (h) => {
      h.state.storedUser = h.userFor("ana@lumora.edu.example");
      h.state.overrides = filesBackEnd(100_000);
    },
  });
  const { page } = app;
  try {
    await page.goto(app.host.url);
    await page.locator('main[data-view="chat"]').waitFor();
    const start = Date.now();
    await page.getByRole("button", { name: "Mis archivos" }).first().click();
    await page.locator("[data-file-path]").first().waitFor();
    figures.firstFileMs.push(Date.now() - start);

    await page.getByRole("radio", { name: "Vista de lista" }).click();
    await page.locator('[data-testid="files-scroll"] [data-file-path]').first().waitFor();
    await page.evaluate(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      }).observe({ type: "longtask" });
    });
    for (let i = 0; i < 400; i++) {
      await page.mouse.move(400, 400);
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(25);
    }
    figures.longestScrollTaskMs.push(await page.evaluate(() => window.__longest));

    figures.searchToScreenMs.push(
      Math.round(
        await page.evaluate(async () => {
          const input = document.querySelector('input[type="search"]');
          input.focus();
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          let last = 0;
          for (const text of ["a", "ar", "archivo-00999", "archivo-009999"]) {
            await new Promise((r) => setTimeout(r, 80));
            setter.call(input, text);
            input.dispatchEvent(new Event("input", { bubbles: true }));
            last = performance.now();
          }
          await new Promise((resolve) => {
            const check = () => (document.querySelector('[data-file-path*="archivo-009999."]') ? resolve() : requestAnimationFrame(check));
            check();
          });
          return performance.now() - last;
        }),
      ),
    );

    await page.getByRole("button", { name: "Limpiar búsqueda" }).click();
    const pdf = page.locator('[data-testid="files-scroll"] [data-file-path$=".pdf"]').first();
    await pdf.waitFor();
    const pdfStart = Date.now();
    await pdf.click();
    await page.locator("[data-pdf-status]").filter({ hasText: "1 / 50" }).waitFor({ timeout: 20_000 });
    figures.pdfFirstPageMs.push(Date.now() - pdfStart);
  } finally {
    await app.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
console.log(`files view, 100,000 files, ${runs} runs (median / max):`);
for (const [name, xs] of Object.entries(figures)) console.log(`  ${name}: ${median(xs)} / ${Math.max(...xs)} ms`);
