// The page in a real browser for what the real back end of this tree cannot yet produce (see shell.e2e.mjs for
// the cases that run through the real test host), and for sign-out and the survey reminder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

// Tests that need only a signed-in user run through the real test host and back end when this tree has built it
// (signing in at the loopback identity peer), else through the stand-in with a stored session.
const REAL = !!testHostPath();
async function withSignedInApp(body, { before } = {}) {
  const options = REAL ? { real: true, peers: true } : { seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) };
  return withApp(options, async (app) => {
    await before?.(app.page);
    if (REAL) await signInThroughPeer(app);
    else await app.goto();
    await app.page.locator('main[data-view="chat"]').waitFor();
    await body(app);
  });
}

async function withApp(options, body) {
  const app = await openApp(options);
  try {
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

// The real back end has no "retry_python_init" command in this tree, so the retry's success toast is shown only
// through the stand-in; the alert itself, a toast and the notification centre run through the real host in
// shell.e2e.mjs.
test("the Python alert's retry calls the back end and confirms with a toast", () =>
  withApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) }, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();
    await host.emit("python-init-failed", { error: "venv missing" });
    await page.getByRole("alertdialog", { name: "Error de Python" }).waitFor();
    await page.getByText("Error: venv missing").waitFor();
    await app.shot("10-python-alert");
    await page.getByRole("button", { name: "Reintentar" }).click();
    await page.getByText("Python inicializado correctamente").waitFor();
    await app.shot("11-toast");
    assert.equal(host.calls("retry_python_init").length, 1);
  }));

// Stand-in only: the real back end checks the domain of every profile it fetches (sign-in and restore alike, against
// domains fixed at build time) and never hands the page such a user, so the page's own check cannot be reached.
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
  withSignedInApp(async (app) => {
    const { page } = app;
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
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
