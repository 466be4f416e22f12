// What the browser tests of "Mis archivos" on the real test host share: the generated embedding model placed in
// a fresh data folder, the start on the files screen (signing in at the identity peer when no session is kept)
// and adding a folder through the page.
import { cpSync, existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { answerAtPeer, openApp, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

export const hostPath = testHostPath();
const modelDir = hostPath ? join(dirname(dirname(hostPath)), "test-data", "embedding-model") : null;

/** Why the real-host files tests cannot run in this tree, or false. */
export const skipReason = !hostPath ? "lumora-test-host is not built in this tree"
  : !existsSync(join(modelDir, "onnx", "model.onnx")) ? "the test embedding model is not generated in this tree" : false;

/** A data folder whose first-run set-up is done, with the embedding model where the program's first start puts it. */
export function prepareAppData(appData) {
  cpSync(modelDir, join(appData, "lumora", "fastembed_cache"), { recursive: true });
  writeFileSync(join(appData, "lumora", ".setup_complete"), "");
}

/** Starts the app on `appData` and reaches the files screen, signing in at the peer when no session is kept. */
export async function openFiles(appData) {
  const app = await openApp({ real: true, peers: true, appData });
  const { page } = app;
  await app.goto();
  // A restart may restore the stored session (the sign-in form stays disabled while it tries).
  const email = page.getByLabel("Email");
  const chat = page.locator('main[data-view="chat"]');
  const editable = () => email.isEditable({ timeout: 100 }).catch(() => false);
  await waitFor(async () => (await chat.count()) > 0 || (await editable()), 30_000);
  if ((await chat.count()) === 0) {
    await answerAtPeer(app, "ana.perez@lumora.edu.example", "#accept");
    await chat.waitFor({ timeout: 30_000 });
  }
  await page.getByRole("button", { name: "Mis archivos" }).first().click();
  await page.locator('main[data-view="files"]').waitFor();
  return app;
}

/**
 * Adds `folder` through "Agregar Carpeta" and its filters dialog. The native folder chooser of the test host
 * answers "nothing chosen", so the page's call to it is answered with `folder`; everything after it (filters
 * dialog, saved configuration, indexing) is real.
 */
export async function addFolder(app, folder) {
  const { page } = app;
  await page.route("**/__lumora/ipc", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    if (body.cmd === "plugin:dialog|open") return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: folder }) });
    return route.continue();
  });
  await page.getByRole("button", { name: "Agregar Carpeta" }).first().click();
  const name = folder.split("/").at(-1);
  const filters = page.getByRole("dialog", { name: `Filtros de indexación — ${name}` });
  await filters.waitFor();
  await filters.getByRole("button", { name: "Agregar" }).click();
  await page.unroute("**/__lumora/ipc");
  await waitFor(async () => (await app.host.invoke("get_config", {})).folders?.some((f) => f.path === folder), 30_000);
}
