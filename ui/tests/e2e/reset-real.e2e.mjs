// "Restablecer aplicación" through the real back end of the test host, on a populated profile: an indexed folder
// and a chat thread. After the reset nothing of them remains, the page asks the host to restart the program, and
// the program started again on the same data folder is clean (and the session is kept: the reset signs no one out).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { addFolder, openFiles, prepareAppData, skipReason } from "./filesReal.mjs";

test("real host: the reset empties a populated profile, restarts the program and the next start is clean", { skip: skipReason }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-reset-e2e-"));
  const appData = join(work, "appdata");
  const folder = join(work, "Viajes");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "itinerario.txt"), "Vuelo a Monterrey el lunes, hotel junto al centro.\n".repeat(4));
  writeFileSync(join(folder, "gastos.txt"), "Gastos del viaje: transporte, comidas y hospedaje.\n".repeat(4));
  prepareAppData(appData);

  let app = await openFiles(appData);
  try {
    const { page, host } = app;
    await addFolder(app, folder);
    await page.getByText("2 archivos · 2 indexados").waitFor({ timeout: 60_000 });
    await host.invoke("create_chat_thread", { title: "Plan de viaje" });
    assert.equal((await host.invoke("get_chat_threads", {})).length, 1);

    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Configuraciones" });
    await settings.getByRole("tab", { name: "Almacenamiento" }).click();
    await settings.getByRole("button", { name: "Desinstalar" }).click();
    const uninstall = page.getByRole("alertdialog", { name: "Desinstalar Lumora" });
    await uninstall.getByText("El programa Lumora no se elimina desde aquí: quítalo con el gestor de paquetes del sistema.").waitFor();
    await app.shot("r1-uninstall-dialog");
    await uninstall.getByRole("button", { name: "Cancelar" }).click();

    await settings.getByRole("button", { name: "Restablecer" }).click();
    await page.getByRole("button", { name: "Sí, restablecer todo" }).click();
    await page.getByText("Aplicación restablecida. Recargando...").waitFor({ timeout: 30_000 });
    await app.shot("r2-reset-done");
    // 1.5 s later the page asks the host to restart the program.
    await waitFor(async () => (await host.operations()).some((o) => o.plugin === "process" && o.operation === "restart"), 30_000);

    assert.deepEqual(await host.invoke("get_chat_threads", {}), []);
    const config = await host.invoke("get_config", {});
    assert.deepEqual(config.folders, []);
    assert.deepEqual(config.individual_files, []);
    assert.equal(config.rag.embeddings_ready, false);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }

  // The program started again on the same folder: signed in, nothing listed, nothing indexed anew.
  app = await openFiles(appData);
  try {
    const { page, host } = app;
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    await page.getByText("No se encontraron archivos").waitFor();
    await app.shot("r3-clean-start");
    assert.deepEqual(await host.invoke("get_chat_threads", {}), []);
    assert.deepEqual((await host.invoke("get_config", {})).folders, []);
    assert.equal(await host.invoke("get_visible_files_count", {}), 0);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});
