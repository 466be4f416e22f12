// "Mis archivos" through the real back end of the test host when a folder goes away: renamed away while the program
// runs, the files view says so at once (it reads the watchers' states again when a watcher reports the change);
// after a restart with the folder still away the notice is there from the start. (Its return is found by the
// watchers' look of every minute, which the C++ watcher tests cover.) A disk mounted inside a folder and unmounted
// while the program runs is named in the view, its files kept, from the start after a restart too, until it is
// mounted again; the folder's runs meanwhile warn of no part they could not read.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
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

// Mounting needs a user and mount namespace of the test's own: the test runs again inside one, as its root.
const IN_MOUNT_NAMESPACE = "LUMORA_E2E_IN_MOUNT_NAMESPACE";
const DISK_TEST = "real host: a disk unmounted inside a folder is named in the files view until it is mounted again";
const namespaceMissing = () =>
  spawnSync("unshare", ["-rm", "--propagation", "private", "true"], { stdio: "ignore" }).status === 0
    ? false : "no user and mount namespace can be made here";

test(DISK_TEST, { skip: skipReason || (!process.env[IN_MOUNT_NAMESPACE] && namespaceMissing()), timeout: 240_000 }, async () => {
  if (!process.env[IN_MOUNT_NAMESPACE]) {
    const pattern = `^${DISK_TEST.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
    // Run as a test file of its own: the runner's mark of a child file is left out.
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const run = spawnSync("unshare", ["-rm", "--propagation", "private", process.execPath, "--test", `--test-name-pattern=${pattern}`,
      fileURLToPath(import.meta.url)], { env: { ...env, [IN_MOUNT_NAMESPACE]: "1" }, encoding: "utf8", timeout: 230_000 });
    const output = `${run.stdout}${run.stderr}`;
    assert.equal(run.status, 0, output);
    assert.match(output, /^# pass 1$/m, output);
    return;
  }
  const work = mkdtempSync(join(tmpdir(), "lumora-files-disk-"));
  const appData = join(work, "appdata");
  const folder = join(work, "Fotos");
  const disk = join(folder, "usb");
  mkdirSync(disk, { recursive: true });
  writeFileSync(join(folder, "notas.txt"), "Notas de la entrega del pedido.\n");
  const plugIn = () => {
    execFileSync("mount", ["-t", "tmpfs", "disco", disk]);
    for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(disk, name), `Texto de ${name} en el disco.\n`);
  };
  plugIn();
  prepareAppData(appData);

  let app = await openFiles(appData);
  let { page } = app;
  try {
    await addFolder(app, folder);
    await page.getByText("4 archivos · 4 indexados").waitFor({ timeout: 60_000 });
    const diskAway = () => app.page.locator('main[data-view="files"] [role=alert]').getByText(
      `Disco no disponible: ${disk}. Sus archivos siguen en el índice y, en cuanto se vuelva a conectar, se vigila y se revisa de nuevo.`);
    assert.equal(await diskAway().count(), 0, "no notice while the disk is mounted");

    // Unmounted while the view is open: the disk is named without leaving the view, its files stay listed.
    execFileSync("umount", [disk]);
    await diskAway().waitFor({ timeout: 60_000 });
    await page.getByText("4 archivos · 4 indexados").waitFor();
    await app.shot("97-files-disk-away-live");
    // The folder's automatic runs go on while the disk is away; the disk the notice names is no part they could
    // not read.
    writeFileSync(join(folder, "nueva.txt"), "Nueva nota de la entrega.\n");
    await page.getByText("5 archivos · 5 indexados").waitFor({ timeout: 60_000 });
    const unreadWarning = () => app.page.locator("[data-sonner-toast]", { hasText: "una parte no se pudo leer" });
    assert.equal(await unreadWarning().count(), 0, "no warning for the disk the notice names");

    // A restart with the disk still away: the line is there as the view opens, and the start-up walk warns of
    // nothing.
    await app.close();
    app = await openFiles(appData);
    page = app.page;
    await diskAway().waitFor({ timeout: 30_000 });
    await page.getByText("5 archivos · 5 indexados").waitFor();
    assert.equal(await unreadWarning().count(), 0, "no warning after the start-up walk");

    // Mounted again: the line goes once the run its return starts has ended.
    plugIn();
    await diskAway().waitFor({ state: "detached", timeout: 60_000 });
    await page.getByText("5 archivos · 5 indexados").waitFor();
    assert.deepEqual(app.problems, []);
  } catch (e) {
    await app.shot("97-files-disk-away-failure");
    throw e;
  } finally {
    await app.close();
    spawnSync("umount", [disk], { stdio: "ignore" });
    rmSync(work, { recursive: true, force: true });
  }
});
