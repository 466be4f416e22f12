// Application updates through the real back end of the test host, with a loopback update manifest: the hourly
// check's first run offers the published version in a toast; installing it is refused because the test host is
// not in the user's install folder (the answer says the package manager owns it); the help menu's manual check
// says when there is nothing newer; the release notes open from the menu.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fromBrowser, openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { prepareAppData, skipReason } from "./filesReal.mjs";

/** A manifest server on 127.0.0.1 whose published version the test changes. */
async function startManifestServer() {
  const state = { version: "9.9.0", requests: [] };
  const server = createServer((req, res) => {
    if (!fromBrowser(req)) state.requests.push(req.url);
    if (req.url !== "/latest.json") {
      res.writeHead(404).end();
      return;
    }
    const base = `http://127.0.0.1:${server.address().port}`;
    const manifest = {
      version: state.version,
      notes: "Correcciones de estabilidad",
      pub_date: "2026-12-01T10:00:00Z",
      platforms: Object.fromEntries(["linux-x86_64", "linux-aarch64"].map((k) => [k, { url: `${base}/lumora`, signature: "c2lnbmF0dXJl" }])),
    };
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(manifest));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { state, url: `http://127.0.0.1:${server.address().port}/latest.json`, close: () => new Promise((r) => server.close(r)) };
}

test("real host: an update is offered, its installation refused for a system install, the manual check and the release notes", { skip: skipReason }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-updates-e2e-"));
  const appData = join(work, "appdata");
  prepareAppData(appData);
  const manifest = await startManifestServer();
  const app = await openApp({ real: true, peers: true, appData, endpoints: { update_manifest_url: manifest.url } });
  const { page } = app;
  try {
    await signInThroughPeer(app);

    // The first automatic check runs 3 s after the menu mounts.
    const offer = page.locator("[data-sonner-toast]", { hasText: "Lumora v9.9.0 disponible" });
    await offer.waitFor({ timeout: 30_000 });
    assert.deepEqual(manifest.state.requests, ["/latest.json"]);
    await app.shot("u1-update-offered");

    await offer.getByRole("button", { name: "Actualizar" }).click();
    const failed = page.locator("[data-sonner-toast]", { hasText: "Error al actualizar" });
    await failed.waitFor();
    await failed.getByText("Esta instalación de Lumora la administra el gestor de paquetes del sistema: actualízala desde él.").waitFor();
    await app.shot("u2-install-refused");
    // The one update toast turned into the failure in place and stays on screen.
    assert.equal(await page.locator("[data-sonner-toast]", { hasText: "Error al actualizar" }).count(), 1);
    assert.equal(await page.locator("[data-sonner-toast]", { hasText: "disponible" }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("lumora_updated_from")), "1.1.0");
    assert.ok(!manifest.state.requests.includes("/lumora"), "nothing was downloaded for a system install");

    // Nothing newer published: the manual check says so in the same toast.
    manifest.state.version = "1.1.0";
    await page.getByRole("button", { name: "Ayuda" }).click();
    const entry = page.getByRole("menuitem", { name: "Buscar actualizaciones" });
    await entry.waitFor();
    await app.shot("u3-help-menu");
    await entry.click();
    await page.locator("[data-sonner-toast]", { hasText: "Estás en la última versión" }).waitFor();
    await waitFor(async () => (await page.locator("[data-sonner-toast]", { hasText: "Error al actualizar" }).count()) === 0);
    await app.shot("u4-up-to-date");
    assert.equal(manifest.state.requests.filter((r) => r === "/latest.json").length, 2);
    // The back end forgot the earlier update: installing now has nothing to install.
    await assert.rejects(app.host.invoke("install_update", {}), /No pending update/);

    await page.getByRole("button", { name: "Ayuda" }).click();
    await page.getByRole("menuitem", { name: "Novedades" }).click();
    const notes = page.getByRole("dialog", { name: "Novedades" });
    await notes.locator("article[data-version='1.1.0']").waitFor();
    const versions = await notes.locator("article").evaluateAll((els) => els.map((e) => e.getAttribute("data-version")));
    assert.deepEqual(versions, ["1.1.0", "1.0.0"]);
    await notes.locator("[data-section='Correcciones']").first().waitFor();
    await app.shot("u5-release-notes");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await manifest.close();
    rmSync(work, { recursive: true, force: true });
  }
});
