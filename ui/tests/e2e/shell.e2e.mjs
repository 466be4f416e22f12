// The shell through the real test host and back end, with the loopback identity peer: loading, sign-in, refused
// domains, the provider's refusal, navigation and shortcuts, the settings dialog and theme, a toast and the
// notification centre.
import { test } from "node:test";
import assert from "node:assert/strict";
import { answerAtPeer, openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";

async function withRealApp(options, body) {
  const app = await openApp({ real: true, peers: true, ...options });
  try {
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

const openerUrls = async (host) => (await host.operations()).filter((o) => o.plugin === "opener");

test("real host: sign-in through the identity peer to the main layout", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await page.getByText("@lumora.edu.example", { exact: true }).waitFor();
    await app.shot("51-real-sign-in");

    // The window was shown, focused and centred once the page mounted.
    const windowOps = (await host.operations()).filter((o) => o.plugin === "window").map((o) => o.operation);
    assert.deepEqual(windowOps.slice(0, 3), ["show", "set_focus", "center"]);

    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#accept");
    await page.getByRole("navigation", { name: "Barra lateral" }).waitFor({ timeout: 30_000 });
    await page.locator('main[data-view="chat"]').waitFor();
    await app.shot("52-real-main-layout");
    const tokenRequests = host.identity.requests.filter((r) => r.path.endsWith("/oauth2/v2.0/token"));
    assert.equal(tokenRequests.length, 1, "the code was exchanged once at the peer");
    assert.equal((await host.invoke("get_current_user")).email, "ana.perez@lumora.edu.example");
  }));

test("real host: refused domains in Spanish, typed on the page and answered by the identity provider", { skip }, () =>
  withRealApp({ identity: { user: { mail: "eve@gmail.com", userPrincipalName: "eve@gmail.com" } } }, async (app) => {
    const { page, host } = app;
    await app.goto();
    // The page checks the typed address against the back end's allowed domains and never starts a sign-in.
    await page.getByLabel("Email").fill("someone@gmail.com");
    await page.getByLabel("Email").press("Enter");
    await page.getByText("Dominio no autorizado. Usa tu correo institucional de Lumora.").waitFor();
    await page.getByLabel("Email").fill("sinarroba");
    await page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).click();
    await page.getByText("Ingresa un email válido.").waitFor();
    await app.shot("53-real-refused-domain");
    assert.equal((await openerUrls(host)).length, 0);
    assert.equal(host.identity.requests.length, 0);

    // An allowed address typed, but the provider's account is outside the allowed domains: the back end refuses it.
    await answerAtPeer(app, "eve@lumora.edu.example", "#accept");
    await page.getByText(/^Error al iniciar sesión: .*Acceso denegado\. El dominio del email 'eve@gmail\.com' no está autorizado\. Lumora está disponible únicamente para la comunidad del Valdoria\.$/).waitFor({ timeout: 30_000 });
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await app.shot("54-real-refused-account");
    assert.equal(await host.invoke("get_current_user"), null);
  }));

test("real host: sign-in by keyboard: the e-mail field has the focus once the check ends, and Enter starts the sign-in", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    const field = page.getByLabel("Email");
    await field.waitFor();
    await waitFor(() => field.evaluate((el) => !el.disabled && el === document.activeElement), 30_000);
    await page.keyboard.type("ana.perez@lumora.edu.example");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Completa el inicio de sesión" });
    await dialog.waitFor();
    await waitFor(async () => (await openerUrls(host)).length === 1, 30_000);
    // The key press that started the sign-in does not also press "Cancelar", nor does a second Enter.
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 1, "the waiting dialog stays open");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitFor(() => field.evaluate((el) => el === document.activeElement));
  }));

test("real host: the identity provider's refusal ends on the sign-in screen with its error", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page } = app;
    await app.goto();
    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#deny");
    await page.getByText("Error de autenticación").waitFor({ timeout: 30_000 });
    await page.getByText("Error al iniciar sesión: Se canceló o se denegó el acceso.").waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Completa el inicio de sesión" }).count(), 0);
  }));

/** Signs in at the peer; `before` runs first (on the host's configuration or the page). */
async function withSignedInRealApp(options, body, before) {
  return withRealApp(options, async (app) => {
    await before?.(app);
    await signInThroughPeer(app);
    await body(app);
  });
}

/** The calendar integration switched on in the stored configuration, Teams left off. */
async function calendarOnly({ host }) {
  const config = await host.invoke("get_config");
  await host.invoke("update_config", { config: { ...config, integrations: { ...config.integrations, calendar_enabled: true, teams_enabled: false } } });
}

test("real host: navigation by sidebar and shortcuts, with the shortcut gate", { skip }, () =>
  withSignedInRealApp({}, async (app) => {
    const { page } = app;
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
    await app.shot("55-real-files-view-mini-chat");
    // The expanded state survives a reload (the back end restores the session); the view and the sidebar start afresh.
    await page.keyboard.press("Control+b");
    await page.locator('nav[data-state="expanded"]').waitFor();
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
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
    await app.shot("56-real-shortcuts");
    await page.keyboard.press("Control+1");
    await page.locator('main[data-view="files"]').waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.keyboard.press("Control+1");
    await page.locator('main[data-view="chat"]').waitFor();
  }, calendarOnly));

test("real host: only the empty parts of the title bar drag the window; its buttons never do", { skip }, () =>
  withSignedInRealApp({}, async (app) => {
    const { page, host } = app;
    const drags = async () => (await host.operations()).filter((o) => o.plugin === "window" && o.operation === "start_dragging").length;
    const bar = page.locator("header").first();
    for (const name of ["Mostrar/ocultar panel lateral", "Minimizar", "Maximizar", "Notificaciones"]) {
      await bar.getByRole("button", { name }).click();
      await page.keyboard.press("Escape");
    }
    // The icon inside a button is the element pressed most often.
    await bar.getByRole("button", { name: "Cerrar" }).locator("svg").click();
    await waitFor(async () => (await host.operations()).some((o) => o.operation === "close"));
    assert.equal(await drags(), 0, "a pressed button starts no window drag");

    const box = await bar.boundingBox();
    await page.mouse.click(box.x + box.width / 3 + 4, box.y + box.height / 2);
    await waitFor(async () => (await drags()) === 1);
  }));

test("real host: the settings dialog opens on Cuenta with the signed-in profile, and the theme survives a reload", { skip }, () =>
  withSignedInRealApp({ identity: { user: { displayName: "maría josé ana", department: "Ingeniería" } } }, async (app) => {
    const { page } = app;
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Configuraciones" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("tab", { selected: true }).textContent(), "Cuenta");
    await dialog.getByText("Estado de conexión").waitFor();
    await dialog.getByText("María José Ana").waitFor();
    await dialog.getByText("Docente · Ingeniería", { exact: true }).waitFor();
    await app.shot("57-real-settings-account");

    await dialog.getByRole("tab", { name: "Apariencia" }).click();
    await dialog.getByRole("combobox", { name: "Tema" }).click();
    await page.getByRole("option", { name: "Oscuro" }).click();
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("dark")));
    await app.shot("58-real-settings-appearance-dark");
    await page.keyboard.press("Escape");

    // Reopened from the sidebar, it starts on "Cuenta" again.
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    assert.equal(await page.getByRole("dialog", { name: "Configuraciones" }).getByRole("tab", { selected: true }).textContent(), "Cuenta");
    await page.keyboard.press("Escape");

    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora-theme")), "dark");
    await app.shot("59-real-main-layout-dark");

    // "Sistema" follows the operating system live.
    await page.keyboard.press("Control+,");
    await page.getByRole("tab", { name: "Apariencia" }).click();
    await page.getByRole("combobox", { name: "Tema" }).click();
    await page.getByRole("option", { name: "Sistema" }).click();
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("light")));
    await page.emulateMedia({ colorScheme: "dark" });
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("dark")));
  }, ({ page }) => page.emulateMedia({ colorScheme: "light" })));

test("real host: a back-end alert, a toast from a real configuration write, and the notification centre", { skip }, () =>
  withSignedInRealApp({}, async (app) => {
    const { page, host } = app;
    assert.equal(await page.getByTestId("bell-badge").textContent(), "2");

    // A back-end event through the host's event stream opens the Python alert.
    await host.emit("python-init-failed", { error: "venv missing" });
    await page.getByRole("alertdialog", { name: "Error de Python" }).waitFor();
    await page.getByText("Error: venv missing").waitFor();
    await app.shot("60-real-python-alert");
    await page.getByRole("button", { name: "Continuar sin Python" }).click();
    await page.getByRole("alertdialog").waitFor({ state: "detached" });

    // The developer-mode sequence writes the configuration through the back end and confirms with a toast.
    await page.locator("body").click({ position: { x: 600, y: 690 } });
    await page.keyboard.type("lumor");
    await page.getByText("Modo desarrollador activado").waitFor();
    await app.shot("61-real-toast");
    assert.equal((await host.invoke("get_config")).developer_mode, true);

    await page.getByRole("button", { name: "Notificaciones" }).click();
    const centre = page.getByRole("dialog");
    await centre.getByText("Hoy").waitFor();
    await centre.getByText("Esta semana").waitFor();
    await centre.getByText("Ahora").waitFor();
    assert.equal(await centre.getByText("Antigua").count(), 0, "entries older than seven days are dropped");
    await app.shot("62-real-notification-centre");
    assert.equal(await page.getByTestId("bell-badge").count(), 0, "opening the centre marks everything read");

    await centre.getByRole("button", { name: "Eliminar notificaciones" }).click();
    await page.getByRole("alertdialog", { name: "Eliminar notificaciones" }).getByRole("button", { name: "Eliminar" }).click();
    await page.getByRole("button", { name: "Notificaciones" }).click();
    await page.getByText("No hay notificaciones").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora_notifications")), "[]");
  }, ({ page }) => page.addInitScript(() => {
    // The centre's entries are the page's own (local storage): seeded once, before the page first loads.
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    const day = 86_400_000;
    const now = Date.now();
    localStorage.setItem("lumora_notifications", JSON.stringify([
      { id: "a", timestamp: now - 30_000, read: false, type: "task_completed", title: "Indexación completada", message: "120 archivos", isActive: false },
      { id: "b", timestamp: now - 3 * day, read: false, type: "task_failed", title: "Sincronización fallida", message: "Sin red", isActive: false },
      { id: "c", timestamp: now - 8 * day, read: false, type: "info", title: "Antigua", message: "se descarta", isActive: false },
    ]));
  })));

test("real host: the developer-mode sequence switches developer_mode on and off, never from a text field", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    // Typed in the sign-in field it does nothing.
    await page.getByLabel("Email").pressSequentially("lumor");
    await page.waitForTimeout(300);
    assert.equal((await host.invoke("get_config")).developer_mode, false);

    await page.locator("body").click({ position: { x: 5, y: 300 } });
    await page.keyboard.type("lumor");
    await page.getByText("Modo desarrollador activado").waitFor();
    await waitFor(async () => (await host.invoke("get_config")).developer_mode === true);
    await page.keyboard.type("lumor");
    await page.getByText("Modo desarrollador desactivado").waitFor();
    await waitFor(async () => (await host.invoke("get_config")).developer_mode === false);
  }));

test("real host: signing out from the account menu returns to the sign-in screen and ends the back end's session", { skip }, () =>
  withSignedInRealApp({}, async (app) => {
    const { page, host } = app;
    await page.getByRole("button", { name: "Cuenta" }).click();
    await page.getByRole("menuitem", { name: "Cerrar sesión" }).click();
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    assert.equal(await host.invoke("get_current_user"), null);
    // Nothing is left to restore: a reload stays on the sign-in screen.
    await page.reload();
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor({ timeout: 30_000 });
  }));

test("real host: the survey reminder is seeded on first sign-in, shown after 30 days, closed only by its button", { skip }, () =>
  withSignedInRealApp({}, async (app) => {
    const { page, host } = app;
    const seeded = await waitFor(async () => (await host.invoke("get_config")).survey_last_shown_at, 30_000);
    assert.ok(Number.isInteger(seeded) && Math.abs(seeded - Date.now() / 1000) < 60, "whole seconds, now");
    assert.equal(await page.getByRole("alertdialog").count(), 0);

    // Thirty days later (the configuration changed on the back end; the next read sees it).
    const config = await host.invoke("get_config");
    const due = Math.floor(Date.now() / 1000) - 30 * 86_400;
    await host.invoke("update_config", { config: { ...config, survey_last_shown_at: due, developer_mode: true } });
    await page.reload();
    const dialog = page.getByRole("alertdialog", { name: "Tu opinión nos ayuda" });
    await dialog.waitFor({ timeout: 30_000 });
    await app.shot("63-real-survey-reminder");
    await page.keyboard.press("Escape");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Abrir encuesta" }).click();
    await dialog.waitFor({ state: "detached" });
    // The reminder counts as shown only when the back end opened the survey; otherwise it says so and stays due.
    const outcome = await waitFor(async () => {
      if (await page.getByText("No se pudo abrir la encuesta en el navegador.", { exact: false }).count()) return "not opened";
      if ((await host.invoke("get_config")).survey_last_shown_at > Date.now() / 1000 - 60) return "opened";
      return null;
    }, 30_000);
    const after = await host.invoke("get_config");
    if (outcome === "opened") assert.ok(after.survey_last_shown_at > Date.now() / 1000 - 60);
    else assert.equal(after.survey_last_shown_at, due, "not marked as shown while the survey did not open");
    assert.equal(after.developer_mode, true, "a write never reverts what other commands changed");
  }, async ({ host }) => {
    // The reminder belongs to the checks after the first-run set-up, which the back end marks as done.
    await host.invoke("mark_setup_complete");
    const config = await host.invoke("get_config");
    await host.invoke("update_config", { config: { ...config, survey_last_shown_at: null } });
  }));
