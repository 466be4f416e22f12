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
export async function openApp({ seed, real = false } = {}) {
  const host = real ? await startRealHost() : await startFakeHost();
  seed?.(host);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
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

export async function waitFor(probe, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 25));
  }
}
