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

test("real host: loading screen, then sign-in through the identity peer to the main layout", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page, host } = app;
    await app.goto();
    await page.getByText("Cargando...").waitFor();
    await app.shot("50-real-loading");
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await page.getByText("@lumora.edu.example", { exact: true }).waitFor();
    await app.shot("51-real-sign-in");

    // The window was shown, focused and centred once the page mounted.
    const windowOps = (await host.operations()).filter((o) => o.plugin === "window").map((o) => o.operation);
    assert.deepEqual(windowOps.slice(0, 3), ["show", "set_focus", "center"]);

    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#accept");
    await page.getByRole("navigation", { name: "Sidebar" }).waitFor({ timeout: 20_000 });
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
    await page.getByText(/^Error al iniciar sesión: .*Acceso denegado\. El dominio del email 'eve@gmail\.com' no está autorizado\. Lumora está disponible únicamente para la comunidad del Valdoria\.$/).waitFor({ timeout: 20_000 });
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await app.shot("54-real-refused-account");
    assert.equal(await host.invoke("get_current_user"), null);
  }));

test("real host: the identity provider's refusal ends on the sign-in screen with its error", { skip }, () =>
  withRealApp({}, async (app) => {
    const { page } = app;
    await app.goto();
    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#deny");
    await page.getByText("Error de autenticación").waitFor({ timeout: 20_000 });
    await page.getByText("Error al iniciar sesión: access_denied").waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Completa el inicio de sesión" }).count(), 0);
  }));
