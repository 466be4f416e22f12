// The page in a real browser: loading, sign-in, navigation and shortcuts, settings, theme, toasts and the
// notification centre.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signIn, waitFor } from "./harness.mjs";

async function withApp(options, body) {
  const app = await openApp(options);
  try {
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

test("loading screen, then sign-in through the identity provider to the main layout", () =>
  withApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.getByText("Cargando...").waitFor();
    await app.shot("01-loading");
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await page.getByText("@lumora.edu.example", { exact: true }).waitFor();
    await app.shot("02-sign-in");

    // The window was shown, focused and centred once the page mounted.
    const windowOps = host.calls().filter((c) => c.cmd.startsWith("plugin:window|")).map((c) => c.cmd);
    assert.deepEqual(windowOps.slice(0, 3), ["plugin:window|show", "plugin:window|set_focus", "plugin:window|center"]);

    await signIn(app);
    await page.getByRole("navigation", { name: "Sidebar" }).waitFor();
    await page.locator('main[data-view="chat"]').waitFor();
    await app.shot("03-main-layout");
    const complete = host.calls("complete_microsoft_login");
    assert.equal(complete.length, 1);
    assert.ok(complete[0].args.state, "the callback's state travels with the code");
  }));

test("a refused domain shows its Spanish message and never starts a sign-in", () =>
  withApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.getByLabel("Email").fill("someone@gmail.com");
    await page.getByLabel("Email").press("Enter");
    await page.getByText("Dominio no autorizado. Usa tu correo institucional de Lumora.").waitFor();
    await page.getByLabel("Email").fill("sinarroba");
    await page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).click();
    await page.getByText("Ingresa un email válido.").waitFor();
    await app.shot("04-refused-domain");
    assert.equal(host.calls("start_microsoft_login").length, 0);
  }));

test("the identity provider's refusal ends on the sign-in screen with its error", () =>
  withApp({}, async (app) => {
    const { page, host, context } = app;
    await app.goto();
    await page.getByLabel("Email").fill("ana@lumora.edu.example");
    await page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).click();
    const url = await waitFor(() => host.calls("plugin:opener|open_url").at(-1)?.args.url);
    const tab = await context.newPage();
    await tab.goto(url);
    await tab.click("#deny");
    await page.getByText("Error de autenticación").waitFor();
    await page.getByText("Error al iniciar sesión: access_denied").waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Completa el inicio de sesión" }).count(), 0);
  }));

test("navigation by sidebar and shortcuts, with the shortcut gate", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page } = app;
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();

    await page.getByRole("button", { name: "Mis archivos" }).click();
    await page.locator('main[data-view="files"]').waitFor();
    await page.getByRole("button", { name: "Programador" }).click();
    await page.locator('main[data-view="scheduler"]').waitFor();
    // A disabled integration stays where it is.
    await page.getByRole("button", { name: "Teams" }).click({ force: true });
    await page.locator('main[data-view="scheduler"]').waitFor();
    await page.getByRole("button", { name: "Calendario" }).click();
    await page.locator('main[data-view="calendar"]').waitFor();

    await page.keyboard.press("Control+1");
    await page.locator('main[data-view="chat"]').waitFor();
    await page.keyboard.press("Control+2");
    await page.locator('main[data-view="files"]').waitFor();

    // Ctrl+. toggles the mini chat away from the chat view.
    await page.getByRole("button", { name: "Abrir chat" }).waitFor();
    await page.keyboard.press("Control+.");
    await page.getByTestId("mini-chat-panel").waitFor();
    await app.shot("05-files-view-mini-chat");
    // The expanded state survives a reload; the view and the sidebar start afresh.
    await page.keyboard.press("Control+b");
    await page.locator('nav[data-state="expanded"]').waitFor();
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor();
    await page.locator('nav[data-state="collapsed"]').waitFor();
    await page.getByRole("button", { name: "Mis archivos" }).click();
    await page.getByTestId("mini-chat-panel").waitFor();
    await page.keyboard.press("Control+.");
    await page.getByRole("button", { name: "Abrir chat" }).waitFor();
    // On the chat view Ctrl+. does nothing.
    await page.keyboard.press("Control+1");
    await page.keyboard.press("Control+.");
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora_mini_chat_ui")), '{"isExpanded":false}');
    await page.keyboard.press("Control+2");
    await page.getByRole("button", { name: "Abrir chat" }).waitFor();

    // F1 opens the shortcut list; Ctrl+1 is held back until Escape.
    await page.keyboard.press("F1");
    await page.getByRole("dialog", { name: "Atajos de teclado" }).waitFor();
    await app.shot("06-shortcuts");
    await page.keyboard.press("Control+1");
    await page.locator('main[data-view="files"]').waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.keyboard.press("Control+1");
    await page.locator('main[data-view="chat"]').waitFor();

  }));

test("the settings dialog opens on Cuenta, and the theme survives a reload", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page } = app;
    await page.emulateMedia({ colorScheme: "light" });
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();

    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("tab", { selected: true }).textContent(), "Cuenta");
    await dialog.getByText("Estado de conexión").waitFor();
    await dialog.getByText("María José Ana").waitFor();
    await dialog.getByText("Ingeniería", { exact: true }).waitFor();
    await app.shot("07-settings-account");

    await dialog.getByRole("tab", { name: "Apariencia" }).click();
    await dialog.getByRole("combobox", { name: "Tema" }).click();
    await page.getByRole("option", { name: "Oscuro" }).click();
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("dark")));
    await app.shot("08-settings-appearance-dark");
    await page.keyboard.press("Escape");

    // Reopened from the sidebar, it starts on "Cuenta" again.
    await page.getByRole("button", { name: "Configuración" }).click();
    assert.equal(await page.getByRole("dialog", { name: "Configuraciones" }).getByRole("tab", { selected: true }).textContent(), "Cuenta");
    await page.keyboard.press("Escape");

    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora-theme")), "dark");
    await app.shot("09-main-layout-dark");

    // "Sistema" follows the operating system live.
    await page.keyboard.press("Control+,");
    await page.getByRole("tab", { name: "Apariencia" }).click();
    await page.getByRole("combobox", { name: "Tema" }).click();
    await page.getByRole("option", { name: "Sistema" }).click();
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("light")));
    await page.emulateMedia({ colorScheme: "dark" });
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("dark")));
  }));

test("a toast, the notification centre and its confirmed clearing", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page, host } = app;
    await page.addInitScript(() => {
      const day = 86_400_000;
      const now = Date.now();
      localStorage.setItem("lumora_notifications", JSON.stringify([
        { id: "a", timestamp: now - 30_000, read: false, type: "task_completed", title: "Indexación completada", message: "120 archivos", isActive: false },
        { id: "b", timestamp: now - 3 * day, read: false, type: "task_failed", title: "Sincronización fallida", message: "Sin red", isActive: false },
        { id: "c", timestamp: now - 8 * day, read: false, type: "info", title: "Antigua", message: "se descarta", isActive: false },
      ]));
    });
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();
    assert.equal(await page.getByTestId("bell-badge").textContent(), "2");

    // A back-end event that ends in a toast: the Python alert's retry.
    await fetch(`${host.state.origin}/__test/emit`, { method: "POST", headers: { "X-Lumora-Token": host.token }, body: JSON.stringify({ event: "python-init-failed", payload: { error: "venv missing" } }) });
    await page.getByRole("alertdialog", { name: "Error de Python" }).waitFor();
    await page.getByText("Error: venv missing").waitFor();
    await app.shot("10-python-alert");
    await page.getByRole("button", { name: "Reintentar" }).click();
    await page.getByText("Python inicializado correctamente").waitFor();
    await app.shot("11-toast");
    assert.equal(host.calls("retry_python_init").length, 1);

    await page.getByRole("button", { name: "Notificaciones" }).click();
    const centre = page.getByRole("dialog");
    await centre.getByText("Hoy").waitFor();
    await centre.getByText("Esta semana").waitFor();
    await centre.getByText("Ahora").waitFor();
    assert.equal(await centre.getByText("Antigua").count(), 0, "entries older than seven days are dropped");
    await app.shot("12-notification-centre");
    assert.equal(await page.getByTestId("bell-badge").count(), 0, "opening the centre marks everything read");

    await centre.getByRole("button", { name: "Eliminar notificaciones" }).click();
    await page.getByRole("alertdialog", { name: "Eliminar notificaciones" }).getByRole("button", { name: "Eliminar" }).click();
    await page.getByRole("button", { name: "Notificaciones" }).click();
    await page.getByText("No hay notificaciones").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora_notifications")), "[]");
  }));

test("a stored session of a domain no longer allowed ends on the sign-in screen with the rejected message", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("eve@gmail.com")) }, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.getByText("El dominio de tu cuenta no está autorizado. Usa tu correo institucional de Lumora.").waitFor();
    assert.equal(host.calls("logout_microsoft").length, 1);
    assert.equal(host.state.storedUser, null);
  }));

test("signing out from the account menu returns to the sign-in screen; external links open outside", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();
    await page.getByRole("button", { name: "Ayuda" }).click();
    await page.getByRole("menuitem", { name: "Guía rápida" }).click();
    const opened = await waitFor(() => host.calls("open_url_in_browser").at(-1));
    assert.match(opened.args.url, /^https:\/\//);
    assert.equal(new URL(page.url()).hostname, "127.0.0.1", "the window never navigates away");

    await page.getByRole("button", { name: "Cuenta" }).click();
    await page.getByRole("menuitem", { name: "Cerrar sesión" }).click();
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
  }));

test("the survey reminder: seeded on first sign-in, shown after 30 days, closed only by its button", () =>
  withApp({ seed: (h) => { h.state.storedUser = h.userFor("ana@lumora.edu.example"); h.state.config.survey_last_shown_at = null; } }, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();
    const seeded = await waitFor(() => host.state.config.survey_last_shown_at);
    assert.ok(Number.isInteger(seeded) && Math.abs(seeded - Date.now() / 1000) < 60, "whole seconds, now");
    assert.equal(await page.getByRole("alertdialog").count(), 0);

    // Thirty days later (the configuration changed on the back end; the next read sees it).
    host.state.config.survey_last_shown_at = Math.floor(Date.now() / 1000) - 30 * 86_400;
    host.state.config.ai_models = [{ id: "changed-elsewhere" }];
    await page.reload();
    const dialog = page.getByRole("alertdialog", { name: "Tu opinión nos ayuda" });
    await dialog.waitFor();
    await app.shot("13-survey-reminder");
    await page.keyboard.press("Escape");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Abrir encuesta" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(host.calls("open_url_in_browser").length, 1);
    assert.ok(host.state.config.survey_last_shown_at > Date.now() / 1000 - 60);
    assert.deepEqual(host.state.config.ai_models, [{ id: "changed-elsewhere" }], "a write never reverts what other commands changed");
  }));

test("signing out from the Cuenta tab leaves the dialog open on 'No has iniciado sesión' over the sign-in screen", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page } = app;
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();
    await page.getByRole("button", { name: "Configuración" }).click();
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.getByRole("button", { name: "Cerrar sesión" }).click();
    await dialog.getByText("No has iniciado sesión").waitFor();
    await dialog.getByText("Sin conexión").waitFor();
    await app.shot("14-settings-signed-out");
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
  }));

test("the developer-mode sequence switches developer_mode on and off, never from a text field", () =>
  withApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    // Typed in the sign-in field it does nothing.
    await page.getByLabel("Email").pressSequentially("lumor");
    await page.waitForTimeout(300);
    assert.equal(host.state.config.developer_mode, false);

    await page.locator("body").click({ position: { x: 5, y: 300 } });
    await page.keyboard.type("lumor");
    await page.getByText("Modo desarrollador activado").waitFor();
    assert.equal(host.state.config.developer_mode, true);
    await page.keyboard.type("lumor");
    await page.getByText("Modo desarrollador desactivado").waitFor();
    assert.equal(host.state.config.developer_mode, false);
  }));
