// The page in a real browser for what the real back end of this tree cannot yet produce (see shell.e2e.mjs for
// the cases that run through the real test host), and signing out from the Cuenta tab.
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

// Stand-in only: this tree's back end has no "open_url_in_browser" command, so opening an address outside is shown
// here; sign-out from the account menu and the survey reminder itself run through the real host in shell.e2e.mjs.
test("external links and the survey reminder's button open outside; the window never navigates away", () =>
  withApp({ seed: (h) => { h.state.storedUser = h.userFor("ana@lumora.edu.example"); h.state.config.survey_last_shown_at = Math.floor(Date.now() / 1000) - 30 * 86_400; } }, async (app) => {
    const { page, host } = app;
    await app.goto();
    const dialog = page.getByRole("alertdialog", { name: "Tu opinión nos ayuda" });
    await dialog.getByRole("button", { name: "Abrir encuesta" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.match(host.calls("open_url_in_browser").at(-1).args.url, /^https:\/\//);

    await page.getByRole("button", { name: "Ayuda" }).click();
    await page.getByRole("menuitem", { name: "Guía rápida" }).click();
    await waitFor(() => host.calls("open_url_in_browser").length === 2);
    assert.match(host.calls("open_url_in_browser").at(-1).args.url, /^https:\/\//);
    assert.equal(new URL(page.url()).hostname, "127.0.0.1", "the window never navigates away");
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
