// "Mis archivos" through the real back end of the test host when a folder goes away: renamed away while the program
// runs, the files view says so at once (it reads the watchers' states again when a watcher reports the change);
// after a restart with the folder still away the notice is there from the start. (Its return is found by the
// watchers' look of every minute, which the C++ watcher tests cover.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { addFolder, openFiles, prepareAppData, skipReason } from "./filesReal.mjs";

const FILE_AWAY = "El archivo no está: se borró, se movió o su disco no está conectado.";
const awaySentence = (folder) =>
  `La carpeta ${folder} no está disponible: se eliminó, se movió o su disco no está conectado. Sus archivos siguen en el índice y se vuelve a vigilar sola en cuanto vuelva.`;

test("real host: a folder renamed away is told in the files view at once and after a restart", { skip: skipReason, timeout: 240_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-files-lost-"));
  const appData = join(work, "appdata");
  const folder = join(work, "Informes");
  const elsewhere = join(work, "Informes-movida");
  mkdirSync(folder, { recursive: true });
  for (const name of ["notas.txt", "guia.md"]) writeFileSync(join(folder, name), `Notas de ${name} sobre la entrega del pedido.\n`);
  prepareAppData(appData);

  let app = await openFiles(appData);
  try {
    await addFolder(app, folder);
    let { page } = app;
    await page.getByText("2 archivos · 2 indexados").waitFor({ timeout: 60_000 });
    const notice = () => app.page.locator('main[data-view="files"] [role=alert]', { hasText: awaySentence(folder) });
    assert.equal(await notice().count(), 0, "no notice while the folder is there");

    // Renamed away while the view is open: the notice comes without leaving the view; the files stay listed.
    renameSync(folder, elsewhere);
    await notice().waitFor({ timeout: 30_000 });
    await page.getByText("2 archivos · 2 indexados").waitFor();
    await app.shot("96-files-folder-lost-live");
    // A file of it opened: its preview says the same as the notice, not that the file does not exist.
    await page.locator(`[data-file-path="${join(folder, "notas.txt")}"]`).first().click();
    const details = page.getByRole("dialog", { name: "Detalles" });
    await details.getByText(FILE_AWAY).first().waitFor({ timeout: 30_000 });
    assert.equal(await details.getByText("El archivo no existe.").count(), 0);
    await app.shot("96-files-folder-lost-preview");
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });

    // A restart with the folder still away: the notice is there as the view opens.
    await app.close();
    app = await openFiles(appData);
    page = app.page;
    await notice().waitFor({ timeout: 30_000 });
    await app.shot("96-files-folder-lost-after-restart");
    assert.deepEqual(app.problems, []);
  } catch (e) {
    await app.shot("96-files-folder-lost-failure");
    throw e;
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});
