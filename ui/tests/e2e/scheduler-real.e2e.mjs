// "Programador" through the real back end of the test host, at 900×600 and by keyboard: a scheduled prompt is
// created in the editor and listed with its schedule and next run, edited, switched off and deleted after
// confirming; a real background task of the back end (embedding the mailbox) and a failed scheduled run show
// in the notification centre and as a toast.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openApp, signInWithLocalModel, waitFor } from "./harness.mjs";
import { openFiles, prepareAppData, skipReason } from "./filesReal.mjs";
import { startModelPeer, textAnswer, toolAnswer } from "./modelPeer.mjs";

test("real host: scheduled prompts created, listed with their next run, edited, switched off and deleted; task notices", { skip: skipReason }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-scheduler-e2e-"));
  const appData = join(work, "appdata");
  prepareAppData(appData);
  const app = await openFiles(appData);
  const { page, host } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    const sidebar = page.getByRole("navigation", { name: "Barra lateral" });
    await sidebar.getByRole("button", { name: "Programador" }).focus();
    await page.keyboard.press("Enter");
    const view = page.locator('main[data-view="scheduler"]');
    await view.getByText("No hay tareas programadas").waitFor({ timeout: 30_000 });
    await app.shot("s1-scheduler-empty");

    // Create: every field reached from the keyboard.
    await view.getByRole("button", { name: "Crear tarea" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Nueva tarea programada" });
    await dialog.waitFor();
    await dialog.getByLabel("Nombre (opcional)").fill("Resumen de correos");
    await dialog.getByLabel("Frecuencia").selectOption({ label: "Personalizado" });
    await dialog.getByRole("button", { name: "Cada intervalo" }).focus();
    await page.keyboard.press("Enter");
    await dialog.getByLabel("Repetir cada").fill("15");
    await dialog.getByLabel("Instrucción para el agente").fill("Revisa mis correos no leídos y mándame un resumen");
    await app.shot("s2-scheduler-editor-interval");
    await dialog.getByRole("button", { name: "Hora específica" }).focus();
    await page.keyboard.press("Enter");
    await dialog.getByRole("button", { name: "lunes" }).focus();
    await page.keyboard.press("Space");
    await app.shot("s3-scheduler-editor-specific");
    await dialog.getByRole("button", { name: "Cada intervalo" }).focus();
    await page.keyboard.press("Enter");
    await dialog.getByRole("button", { name: "Crear", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.getByText("Tarea creada").waitFor();
    await dialog.waitFor({ state: "detached" });

    const row = view.locator("li[data-task-id]", { hasText: "Resumen de correos" });
    await row.getByText("Cada 15 minutos").waitFor();
    const nextRun = await row.locator("[data-next-run]").innerText();
    assert.match(nextRun, /^En (menos de 1 min|\d+ min)$/);
    const [stored] = await host.invoke("scheduler_cron_list", {});
    assert.equal(stored.schedule_expr, "*/15 * * * *");
    assert.equal(stored.prompt, "Revisa mis correos no leídos y mándame un resumen");
    assert.ok(Date.parse(stored.next_run) > Date.now() - 1000, "the back end computed a next run ahead");
    await app.shot("s4-scheduler-listed");

    // Edit through the row's menu: a preset replaces the interval.
    const openMenu = async (item) => {
      await row.getByRole("button", { name: /^Más opciones/ }).focus();
      await page.keyboard.press("Enter");
      await page.getByRole("menuitem", { name: item }).waitFor();
      if (item === "Editar") await app.shot("s5-scheduler-row-menu");
      await page.getByRole("menuitem", { name: item }).focus();
      await page.keyboard.press("Enter");
    };
    await openMenu("Editar");
    const edit = page.getByRole("dialog", { name: "Editar tarea programada" });
    await edit.waitFor();
    assert.equal(await edit.getByLabel("Repetir cada").inputValue(), "15");
    await edit.getByLabel("Frecuencia").selectOption({ label: "Cada hora" });
    await edit.getByRole("button", { name: "Guardar" }).click();
    await page.getByText("Tarea actualizada").waitFor();
    await row.getByText("Cada hora").waitFor();
    assert.equal((await host.invoke("scheduler_cron_list", {}))[0].schedule_expr, "0 * * * *");

    await openMenu("Desactivar");
    await page.getByText("Tarea desactivada").waitFor();
    await row.getByText("(deshabilitada)").waitFor();
    assert.equal((await host.invoke("scheduler_cron_list", {}))[0].enabled, false);
    await app.shot("s6-scheduler-disabled");

    // A failed run of this task, as the cron runner reports it, reaches the toasts and the notification centre.
    await host.emit("cron://task-failed", { task_id: stored.id, name: "Resumen de correos", error: "sin conexión", auto_disabled: true });
    await page.getByText("Deshabilitada: Resumen de correos").first().waitFor();
    await page.getByText("Deshabilitada tras 5 fallos consecutivos").first().waitFor();

    // A real background task of the back end: embedding the (empty) mailbox.
    await host.invoke("email_generate_all_embeddings", {});
    await page.getByRole("button", { name: "Notificaciones" }).click();
    const centre = page.getByRole("dialog");
    // Running, it reads "Preparando la búsqueda por significado de los correos"; once ended, "Completado: preparación de la búsqueda por significado de los correos".
    await centre.getByText(/búsqueda por significado de los correos/).first().waitFor({ timeout: 30_000 });
    await centre.getByText("Programador: Deshabilitada: Resumen de correos").waitFor();
    await app.shot("s7-scheduler-notices");
    await page.keyboard.press("Escape");
    // The centre gives focus back to the bell once it has closed: a focus moved before that is taken back, and the
    // next Enter would open the centre again instead of the row's menu.
    await centre.waitFor({ state: "detached" });
    const bell = page.getByRole("button", { name: "Notificaciones" });
    await waitFor(async () => bell.evaluate((b) => b === document.activeElement));

    // Delete asks first.
    await openMenu("Eliminar");
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText('Se eliminará la tarea "Resumen de correos"').waitFor();
    await app.shot("s8-scheduler-delete-confirm");
    await confirm.getByRole("button", { name: "Eliminar" }).click();
    await page.getByText("Tarea eliminada").waitFor();
    await view.getByText("No hay tareas programadas").waitFor();
    await waitFor(async () => (await host.invoke("scheduler_cron_list", {})).length === 0);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } catch (e) {
    await app.shot("s99-scheduler-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test("real host: a prompt scheduled every minute runs unattended against a loopback model; its notice opens the thread", { skip: skipReason }, async () => {
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    await signInWithLocalModel(app, model.url);
    // The run's model first asks for a command: nobody can approve it, so the run refuses it and goes on.
    model.answers.push(toolAnswer("shell_exec", { command: "touch /tmp/lumora-no-debe-existir" }));
    for (let i = 0; i < 3; i++) model.answers.push(textAnswer("Tienes 3 correos sin leer: el más urgente es del proveedor."));
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Programador" }).click();
    const view = page.locator('main[data-view="scheduler"]');
    await view.getByRole("button", { name: "Nueva tarea" }).click();
    const dialog = page.getByRole("dialog", { name: "Nueva tarea programada" });
    await dialog.getByLabel("Nombre (opcional)").fill("Correos urgentes");
    await dialog.getByLabel("Frecuencia").selectOption({ label: "Personalizado" });
    await dialog.getByRole("button", { name: "Cada intervalo" }).click();
    await dialog.getByLabel("Repetir cada").fill("1");
    await dialog.getByLabel("Instrucción para el agente").fill("Dime qué correos son urgentes");
    await dialog.getByRole("button", { name: "Crear", exact: true }).click();
    const row = view.locator("li[data-task-id]", { hasText: "Correos urgentes" });
    await row.getByText("Cada 1 minutos").waitFor();

    // The runner looks for due prompts every 30 seconds; the first run is due at the next whole minute.
    await page.getByText("Tarea completada", { exact: true }).waitFor({ timeout: 150_000 });
    await row.locator("[data-run-status=success]").waitFor({ timeout: 30_000 });
    const [stored] = await host.invoke("scheduler_cron_list", {});
    assert.equal(stored.last_status, "success");
    assert.ok(model.requests.some((r) => r.path.endsWith("/chat/completions") && r.body.includes("Dime qué correos son urgentes")), "the run reached the model");
    await app.shot("s9-scheduler-run-completed");

    await page.getByRole("button", { name: "Ver resultado" }).first().click();
    await page.locator('main[data-view="chat"]').waitFor();
    const answer = page.locator("[data-message-role=assistant]", { hasText: "el más urgente es del proveedor" });
    await answer.waitFor({ timeout: 30_000 });
    // The refused command is drawn as refused, with why in Spanish, when the thread opens and after a reload.
    const refused = async () => {
      const toolRow = answer.locator("[data-tool-row]", { hasText: "Ejecutando comando" });
      await toolRow.waitFor({ timeout: 30_000 });
      assert.equal(await toolRow.getAttribute("data-status"), "error");
      await toolRow.getByText(/^Rechazada: las tareas programadas se ejecutan sin nadie que apruebe|^Rechazada: esta herramienta está deshabilitada/).waitFor();
      assert.equal(await toolRow.locator(".text-green-600").count(), 0, "no check mark on a refused call");
    };
    await refused();
    await app.shot("s10-scheduler-run-thread");
    await page.reload();
    await page.locator("[data-thread-id]", { hasText: "Correos urgentes" }).first().getByRole("button", { name: "Correos urgentes" }).click({ timeout: 30_000 });
    await answer.waitFor({ timeout: 30_000 });
    await refused();
    await app.shot("s11-scheduler-run-thread-reloaded");
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } catch (e) {
    await app.shot("s98-scheduler-run-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
    await model.close();
  }
});
