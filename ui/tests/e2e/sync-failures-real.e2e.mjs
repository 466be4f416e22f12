// What a user reads when a synchronisation started from a screen's "Sincronizar" goes wrong at Microsoft 365,
// through the real test host and back end: Graph refuses with an OData error document, a listing keeps linking back
// to a page it already gave, and, while a run is under way, the title bar's popover names an item whose name is
// English. Graph is the loopback peer behind a small proxy of the test that changes the answers it is told to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer, request } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { prepareAppData, skipReason as skip } from "./filesReal.mjs";

/** A proxy in front of the Graph peer: a rule (path pattern → answer) replaces or changes the peer's answer. */
async function startGraphProxy() {
  const rules = [];
  let target = null;
  const forward = (req, res, change) => {
    const upstream = request(`${target}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
      if (!change) {
        res.writeHead(answer.statusCode, answer.headers);
        return answer.pipe(res);
      }
      let body = "";
      answer.setEncoding("utf8");
      answer.on("data", (c) => (body += c));
      answer.on("end", () => {
        const changed = JSON.stringify(change(JSON.parse(body), req));
        res.writeHead(answer.statusCode, { "Content-Type": "application/json" });
        res.end(changed);
      });
    });
    req.pipe(upstream);
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const rule = rules.find((r) => r.path.test(path));
    if (!rule) return forward(req, res);
    rule.answer(req, res, (change) => forward(req, res, change));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    rules,
    setTarget: (url) => (target = url),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}

const refuse = (status, code, message) => (_req, res) => {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ error: { code, message, innerError: { date: "2026-12-29T03:00:00", "request-id": "5d1c-aa" } } }));
};

async function openSignedIn() {
  const proxy = await startGraphProxy();
  // The search model is installed, as runs are refused without it.
  const appData = mkdtempSync(join(tmpdir(), "lumora-sync-failures-"));
  prepareAppData(appData);
  const app = await openApp({ real: true, peers: true, appData, endpoints: { microsoft_graph_url: `${proxy.base}/v1.0` } });
  proxy.setTarget(app.host.identity.url);
  const { page, host } = app;
  await signInThroughPeer(app);
  await waitFor(async () => (await host.invoke("get_config", {})).survey_last_shown_at, 30_000);
  for (const integration of ["outlook", "teams", "onenote"]) await host.invoke("update_integration", { integration, enabled: true });
  await page.reload();
  await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
  return { app, proxy, close: async () => { await app.close(); await proxy.close(); rmSync(appData, { recursive: true, force: true }); } };
}

async function openView(page, name, view) {
  const entry = page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name, exact: true });
  await waitFor(async () => (await entry.getAttribute("aria-disabled")) === null, 30_000);
  await entry.click();
  const main = page.locator(`main[data-view="${view}"]`);
  await main.waitFor({ timeout: 30_000 });
  return main;
}

const DENIED = "No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied. Check credentials and try again.";

test("real host: a Graph 403 with an OData body on Email, Teams and OneNote reads as one Spanish sentence", { skip }, async () => {
  const { app, proxy, close } = await openSignedIn();
  const { page } = app;
  try {
    proxy.rules.push({ path: /^\/v1\.0\/(?:me\/mailFolders|me\/chats|me\/onenote\/notebooks)$/, answer: refuse(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.") });
    for (const [name, view, label] of [["Email", "outlook", "Correo"], ["Teams", "teams", "Teams"], ["OneNote", "onenote", "OneNote"]]) {
      const main = await openView(page, name, view);
      await main.getByRole("button", { name: "Sincronizar" }).click();
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: `No se pudo sincronizar ${label}` });
      await toast.waitFor({ timeout: 60_000 });
      assert.equal((await toast.locator("[data-description]").innerText()).trim(), DENIED);
      assert.doesNotMatch(await toast.innerText(), /Sync|provider|Forbidden|\{/);
      await app.shot(`sync-403-${view}`);
      await toast.locator("[data-close-button]").click().catch(() => undefined);
      await page.keyboard.press("Escape");
      await toast.waitFor({ state: "detached", timeout: 30_000 }).catch(() => undefined);
    }
  } finally {
    await close();
  }
});

test("real host: a Teams chat whose listing links back to a page it gave is told as not synchronised, in Spanish", { skip }, async () => {
  const { app, proxy, close } = await openSignedIn();
  const { page } = app;
  try {
    // Every page of the group chat's messages names itself as the next one.
    proxy.rules.push({ path: /^\/v1\.0\/me\/chats\/chat-group\/messages$/, answer: (req, _res, change) => change((page) => ({ ...page, "@odata.nextLink": `${proxy.base}${req.url}` })) });
    const main = await openView(page, "Teams", "teams");
    await main.getByRole("button", { name: "Sincronizar" }).click();
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "no llegó hasta el final" });
    await toast.waitFor({ timeout: 90_000 });
    const said = await toast.innerText();
    assert.match(said, /La lista de Microsoft 365 no llegó hasta el final \(Microsoft 365 devolvía una página ya leída\); no se eliminó nada\./);
    assert.doesNotMatch(said, /Graph listing|next link|chat-group/);
    // The chat has no topic: it is named by its members, as the list names it.
    assert.match(said, /el chat «Ana Pérez, Vaz Ortega, Zuze Lima»/);
    await app.shot("sync-cut-listing-teams");
  } finally {
    await close();
  }
});

test("real host: during a Teams run the popover names a chat whose topic is English as it is", { skip }, async () => {
  const { app, proxy, close } = await openSignedIn();
  const { page, host } = app;
  let release = () => undefined;
  try {
    const topic = "Can you review my PR when you have a minute?";
    const chat = host.identity.teams.chats.find((c) => c.id === "chat-group");
    chat.topic = topic;
    // The chat's messages are downloaded (after the run's first look at them) only once the test has seen the
    // popover, so the run stays on that chat.
    const released = new Promise((r) => (release = r));
    let asked = 0;
    proxy.rules.push({ path: /^\/v1\.0\/me\/chats\/chat-group\/messages$/, answer: async (_req, _res, change) => { if (++asked > 1) await released; change((p) => p); } });
    const main = await openView(page, "Teams", "teams");
    await main.getByRole("button", { name: "Sincronizar" }).click();
    // The popover opens by itself when the run starts.
    const popover = page.getByRole("region", { name: "Sincronizando" });
    await popover.getByText(topic, { exact: false }).waitFor({ timeout: 60_000 });
    const line = await popover.innerText();
    assert.doesNotMatch(line, /Procesando…|Detalle:/);
    await app.shot("sync-popover-english-name");
    release();
    await main.getByRole("button", { name: "Sincronizar" }).waitFor({ timeout: 90_000 });
  } finally {
    release();
    await close();
  }
});
