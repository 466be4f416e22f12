// "Estilos IA" and "Chat" settings through the real test host and back end: a style is created, chosen and edited,
// the terminal and sub-agent permissions are changed; after reopening the dialog and reloading the page they are
// kept, the chat input shows the chosen style, and the back end's configuration (the one the chat reads) holds them
// without undoing a switch another command made meanwhile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";

test("real host: an answer style and the AI permissions edited, kept after reopening, and read by the chat", { skip }, async () => {
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  const dialog = page.getByRole("dialog", { name: "Configuraciones" });
  const openTab = async (name) => {
    if (!(await dialog.isVisible())) {
      await page.getByRole("button", { name: "Configuración", exact: true }).click();
      await dialog.waitFor();
    }
    await dialog.getByRole("tab", { name, exact: true }).click();
  };
  // Pictures are taken once the toasts, which sit over the dialog, have gone.
  const shotWithoutToasts = async (name) => {
    await waitFor(async () => (await page.locator("[data-sonner-toast]").count()) === 0, 30_000);
    await app.shot(name);
  };
  const closeDialog = async () => {
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  };
  try {
    await signInThroughPeer(app);
    await page.setViewportSize({ width: 900, height: 600 });

    // A style of one's own: created, chosen, then edited.
    await openTab("Estilos IA");
    await dialog.getByText("Estilos del Sistema").waitFor({ timeout: 30_000 });
    await dialog.getByText("No tienes estilos personalizados", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Agregar" }).click();
    const form = page.getByRole("form", { name: "Nuevo Estilo" });
    await form.getByLabel("Nombre").fill("Telegráfico");
    await form.getByLabel("Descripción").fill("Frases cortas");
    await form.getByLabel("Instrucciones").fill("Responde con frases de menos de diez palabras.");
    await app.shot("90-styles-form");
    await form.getByRole("button", { name: "Crear" }).click();
    await page.getByText("Estilo creado").waitFor({ timeout: 30_000 });
    await form.waitFor({ state: "detached" });
    const mine = dialog.getByRole("region", { name: "Mis Estilos" });
    await mine.getByRole("button", { name: /Telegráfico/ }).first().click();
    await page.getByText("Estilo activado").waitFor({ timeout: 30_000 });
    await mine.getByRole("button", { name: "Editar Telegráfico" }).click();
    const edit = page.getByRole("form", { name: "Editar Estilo" });
    await edit.getByLabel("Instrucciones").fill("Responde con frases de menos de ocho palabras.");
    await edit.getByRole("button", { name: "Guardar" }).click();
    await page.getByText("Estilo actualizado").waitFor({ timeout: 30_000 });
    await shotWithoutToasts("91-styles-tab");

    // The permissions, while another command switches an integration on behind the page's back.
    await host.invoke("update_integration", { integration: "teams", enabled: true });
    await openTab("Chat");
    const shell = dialog.getByRole("radiogroup", { name: "Ejecución de comandos en terminal" });
    await shell.getByLabel("Permitir sin preguntar").check();
    await dialog.getByRole("alert").getByText("Sin confirmación", { exact: false }).waitFor();
    await dialog.getByRole("switch", { name: "Permitir que la IA use sub-agentes" }).click();
    await waitFor(async () => (await host.invoke("get_config", {})).tool_permissions?.block_sub_agents === true, 30_000);
    await shotWithoutToasts("92-chat-permissions");
    await closeDialog();

    // Reopened: everything kept.
    await openTab("Chat");
    assert.equal(await dialog.getByRole("radiogroup", { name: "Ejecución de comandos en terminal" }).getByLabel("Permitir sin preguntar").isChecked(), true);
    assert.equal(await dialog.getByRole("radiogroup", { name: "Modificación de archivos" }).getByLabel("Pedir confirmación").isChecked(), true);
    assert.equal(await dialog.getByRole("switch", { name: "Permitir que la IA use sub-agentes" }).getAttribute("aria-checked"), "false");
    await openTab("Estilos IA");
    await dialog.getByRole("region", { name: "Mis Estilos" }).getByRole("button", { name: /Telegráfico.*Activo/ }).waitFor({ timeout: 30_000 });
    await closeDialog();

    // What the chat reads: its input's selector and the back end's configuration, also after a reload.
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
    await page.getByRole("combobox", { name: "Estilo de respuesta" }).getByText("Telegráfico").waitFor({ timeout: 30_000 });
    const active = await host.invoke("get_active_style", {});
    assert.equal(active.name, "Telegráfico");
    assert.equal(active.instructions, "Responde con frases de menos de ocho palabras.");
    const config = await host.invoke("get_config", {});
    assert.equal(config.tool_permissions.shell_exec, "allow");
    assert.equal(config.tool_permissions.file_edits, "ask");
    assert.equal(config.tool_permissions.block_sub_agents, true);
    assert.equal((await host.invoke("get_integrations_config", {})).teams_enabled, true, "saving the permissions kept the switch made meanwhile");
    await app.shot("93-chat-style-selector");

    // Back to no style, chosen from the tab.
    await openTab("Estilos IA");
    await dialog.getByRole("button", { name: /Sin estilo adicional/ }).click();
    await page.getByText("Estilo predeterminado activado").waitFor({ timeout: 30_000 });
    assert.equal(await host.invoke("get_active_style", {}), null);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
