// Shared set-up of the browser tests: Debian's Chromium driven by playwright-core (never a browser download), the
// host the page talks to, and screenshots kept under build/ui-screenshots as CI artefacts.
import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeHost } from "./fakeHost.mjs";
import { startRealHost } from "./realHost.mjs";

const root = fileURLToPath(new URL("../../..", import.meta.url));
export const SCREENSHOTS = process.env.LUMORA_UI_SCREENSHOTS ?? join(root, "build/ui-screenshots");
mkdirSync(SCREENSHOTS, { recursive: true });

const CHROMIUM_ARGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
];

/** The page in Chromium, served by the fake host (default) or by the real test host (`real: true`). */
/** `endpoints` go to the real host's endpoints file; `chromiumArgs` are added to Chromium's (a fake microphone). */
/** `scrollbars`: draw scroll bars, which Playwright hides in headless Chromium unless told, so that they can be grabbed. */
export async function openApp({ seed, real = false, peers = false, identity, appData, endpoints, setupDone, chromiumArgs = [], scrollbars = false } = {}) {
  const host = real ? await startRealHost({ peers, identity, appData, endpoints, setupDone }) : await startFakeHost();
  seed?.(host);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: [...CHROMIUM_ARGS, ...chromiumArgs],
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [] });
  const context = await browser.newContext({ viewport: { width: 1200, height: 700 }, locale: "es-MX" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused to/.test(m.text())) problems.push(m.text());
  });
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.protocol.startsWith("http") && u.hostname !== "127.0.0.1") problems.push(`remote request: ${r.url()}`);
  });
  return {
    host, browser, context, page, problems,
    async goto() {
      await page.goto(host.url);
    },
    async shot(name) {
      // Lets entrance animations (toasts, panels) settle so the picture shows the screen as a person sees it.
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
    },
    async close() {
      await browser.close();
      await host.close();
    },
  };
}

/** Signs in through the identity provider's page, as a user would in the browser. */
export async function signIn(app, email = "ana@lumora.edu.example") {
  const { page, host, context } = app;
  await page.getByLabel("Email").fill(email);
  await page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).click();
  await page.getByRole("dialog", { name: "Completa el inicio de sesión" }).waitFor();
  const opened = await waitFor(() => host.calls("plugin:opener|open_url").at(-1)?.args.url);
  const browserTab = await context.newPage();
  await browserTab.goto(opened);
  await browserTab.click("#accept");
  await browserTab.close();
}

/**
 * Whether a request to a loopback peer comes from a browser rather than the program: a browser on this machine may
 * ask any local port it once saw (a peer since closed whose port was given again) for its icon.
 */
export const fromBrowser = (req) => /^Mozilla\//.test(req.headers["user-agent"] ?? "");

export async function waitFor(probe, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Signs in through the loopback identity peer of the real test host, as a user would. */
export async function signInThroughPeer(app, email = "ana.perez@lumora.edu.example") {
  await app.goto();
  await answerAtPeer(app, email, "#accept");
  await app.page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
}

/** Signs in, switches `integration` on through the back end and reloads the page so it reads the switch. */
export async function signInAndSwitchOn(app, integration) {
  const { page, host } = app;
  await signInThroughPeer(app);
  // After sign-in the page stamps the survey date by writing the whole configuration; switching before that
  // write lands would have it write the switch back off.
  await waitFor(async () => (await host.invoke("get_config", {})).survey_last_shown_at, 30_000);
  await host.invoke("update_integration", { integration, enabled: true });
  await page.reload();
  await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
}

/** Starts a sign-in on the shown sign-in screen and answers the identity peer's page with `button`. */
export async function answerAtPeer(app, email, button) {
  const { page, host, context } = app;
  await page.getByLabel("Email").fill(email);
  await page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).click();
  const opened = await waitFor(async () => JSON.parse((await host.operations()).filter((o) => o.plugin === "opener").at(-1)?.args ?? "{}").url, 30_000);
  const tab = await context.newPage();
  await tab.goto(opened);
  await tab.click(button);
  await tab.close();
}

/** Signs in, adds the loopback model as an LM Studio model in the settings and chooses it in the title bar. */
export async function signInWithLocalModel(app, modelUrl) {
  const { page } = app;
  await signInThroughPeer(app);
  await page.getByRole("button", { name: "Configuración", exact: true }).click();
  await page.getByRole("tab", { name: "Modelos de chat" }).click();
  await page.getByRole("button", { name: "Agregar modelo" }).click();
  await page.getByLabel("Nombre del modelo").fill("Local");
  await page.getByLabel("Proveedor").selectOption("lmstudio");
  await page.getByLabel("Endpoint URL").fill(modelUrl);
  await page.getByLabel("ID del modelo").fill("qwen");
  await page.getByRole("button", { name: "Agregar", exact: true }).click();
  await page.getByText("Modelo agregado").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("combobox", { name: "Modelos" }).click();
  await page.getByRole("option", { name: "Local" }).click();
}
