// The local search model on a fresh profile through the real test host: with a loopback model hub (serving the
// generated test embedding model with its lengths and digests in the deployment's table) the first-run set-up
// installs it and, after the restart, a folder added on the files screen is indexed and found by a semantic search
// with no other step. Without a reachable hub every screen says why in Spanish; once the hub answers, the files
// screen's own download installs the model and the folder configured meanwhile is indexed by itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { answerAtPeer, openApp, waitFor } from "./harness.mjs";
import { addFolder } from "./filesReal.mjs";
import { testHostPath } from "./realHost.mjs";

const EMAIL = "ana.perez@lumora.edu.example";
const REPOSITORY = "intfloat/multilingual-e5-small";
const REVISION = "0123456789abcdef0123456789abcdef01234567";
const TEST_MODEL = testHostPath() ? join(dirname(testHostPath()), "..", "test-data", "embedding-model") : "";
const MODEL_FILES = existsSync(join(TEST_MODEL, "onnx", "model.onnx"))
  ? ["config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json", "onnx/model.onnx"].map((name) => [name, readFileSync(join(TEST_MODEL, name))])
  : [];
const skip = !testHostPath() ? "lumora-test-host is not built in this tree"
  : MODEL_FILES.length === 0 ? "the test embedding model is not generated in this tree" : false;
const MISSING_NOTICE = "El modelo de búsqueda no está instalado";
const MISSING_SENTENCE = "El modelo de búsqueda no está instalado. Descárgalo desde «Mis archivos» o en Configuración › Recursos ML.";

/**
 * A loopback model hub with the image model and the embedding model's files at the pinned revision. While `down`,
 * every request for the embedding model is dropped as an unreachable host would leave it; the endpoints carry the
 * deployment's table of the files.
 */
async function startHub({ down = false } = {}) {
  // The image model's download refuses files much smaller than the real one.
  const mobilenet = Buffer.alloc(10 * 1024 * 1024, 0x6d);
  const byPath = new Map(MODEL_FILES.map(([name, bytes]) => [`/${REPOSITORY}/resolve/${REVISION}/${name}`, bytes]));
  const state = { down, transfers: [] };
  const server = createServer((req, res) => {
    if (state.down && req.url !== "/mobilenet.onnx") {
      req.socket.destroy();
      return;
    }
    const body = req.url === "/mobilenet.onnx" ? mobilenet : byPath.get(req.url);
    if (req.method === "HEAD") {
      res.writeHead(body ? 200 : 404).end();
      return;
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    state.transfers.push(req.url);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(body.length) });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const manifest = {
    repository: REPOSITORY,
    revision: REVISION,
    files: MODEL_FILES.map(([name, bytes]) => ({ name, size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") })),
  };
  return {
    state,
    endpoints: { mobilenet_model_url: `${base}/mobilenet.onnx`, model_hub_url: base, fastembed_manifest: JSON.stringify(manifest) },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

/** A folder of Spanish notes, one of them about a quarterly budget. */
function writeFolder(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "presupuesto.txt"), "Presupuesto trimestral del departamento: gastos de viaje, material y formación.\n".repeat(4));
  writeFileSync(join(dir, "receta.md"), "# Tortilla de patatas\n\nHuevos, patatas, cebolla y aceite de oliva.\n");
  writeFileSync(join(dir, "contactos.csv"), "nombre,telefono\nLuis,600000001\nMarta,600000002\n");
}
const FILE_COUNT = 3;

/** Opens the app on `appData`, signs in at the identity peer (a new peer each start) and waits for the chat. */
async function openSignedIn(appData, endpoints, setupDone) {
  const app = await openApp({ real: true, peers: true, appData, endpoints, setupDone });
  const { page } = app;
  await app.goto();
  const email = page.getByLabel("Email");
  const chat = page.locator('main[data-view="chat"]');
  const setup = page.getByRole("alertdialog", { name: "Configuración inicial" });
  const editable = () => email.isEditable({ timeout: 100 }).catch(() => false);
  await waitFor(async () => (await chat.count()) > 0 || (await editable()), 30_000);
  if ((await chat.count()) === 0) await answerAtPeer(app, EMAIL, "#accept");
  await waitFor(async () => (await chat.count()) > 0 || (await setup.count()) > 0, 30_000);
  return app;
}

async function openFilesScreen(page) {
  await page.getByRole("button", { name: "Mis archivos" }).first().click();
  await page.locator('main[data-view="files"]').waitFor();
}

/** The set-up from its welcome step through the installation; answers the dialog at the installation's end. */
async function runSetupInstallation(page) {
  const dialog = page.getByRole("alertdialog", { name: "Configuración inicial" });
  await dialog.waitFor({ timeout: 30_000 });
  await dialog.getByRole("button", { name: "Continuar" }).click();
  const install = dialog.getByRole("button", { name: "Instalar componentes" });
  await install.waitFor({ timeout: 30_000 });
  await install.click();
  const embeddings = dialog.locator('[data-model="embeddings"]');
  await waitFor(async () => ["completed", "error"].includes(await embeddings.getAttribute("data-status")), 60_000);
  await dialog.getByRole("button", { name: "Continuar" }).waitFor({ timeout: 30_000 });
  return { dialog, embeddings };
}

async function finishSetup(app, dialog) {
  await dialog.getByRole("button", { name: "Continuar" }).click();
  await dialog.getByRole("heading", { name: "¡Todo Listo!" }).waitFor();
  await dialog.getByRole("button", { name: "Reiniciar Aplicación" }).click();
  await waitFor(async () => (await app.host.operations()).some((o) => o.plugin === "process" && o.operation === "restart"), 30_000);
}

/** A semantic search on the files screen lists the budget note. */
async function findByMeaning(page) {
  const listed = page.locator('[data-testid="files-scroll"]');
  await page.getByRole("radio", { name: "Vista de lista" }).click();
  await page.getByRole("radio", { name: "Semántico" }).click();
  await page.getByRole("searchbox").fill("presupuesto trimestral");
  await listed.locator('[data-file-path$="/presupuesto.txt"]').first().waitFor({ timeout: 30_000 });
}

test("real host: on a fresh profile the set-up installs the search model from the hub and a folder is then indexed and searchable", { skip }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-search-model-e2e-"));
  const appData = join(work, "appdata");
  mkdirSync(appData, { recursive: true });
  const folder = join(work, "Documentos");
  writeFolder(folder);
  const hub = await startHub();
  let app = await openSignedIn(appData, hub.endpoints, false);
  try {
    const { dialog, embeddings } = await runSetupInstallation(app.page);
    assert.equal(await embeddings.getAttribute("data-status"), "completed");
    await embeddings.getByText("Instalación completada exitosamente").waitFor();
    // The files are in the data folder's model cache, byte for byte.
    for (const [name, bytes] of MODEL_FILES) assert.ok(readFileSync(join(appData, "lumora", "fastembed_cache", name)).equals(bytes), name);
    await finishSetup(app, dialog);
  } finally {
    await app.close();
  }

  app = await openSignedIn(appData, hub.endpoints, true);
  try {
    const { page } = app;
    await openFilesScreen(page);
    await page.getByText("0 archivos · 0 indexados").waitFor({ timeout: 30_000 });
    assert.equal(await page.getByRole("alert").filter({ hasText: MISSING_NOTICE }).count(), 0, "no missing-model notice once installed");
    await addFolder(app, folder);
    // Indexed by itself: no press of "Sincronizar".
    await page.getByText(`${FILE_COUNT} archivos · ${FILE_COUNT} indexados`).waitFor({ timeout: 60_000 });
    await findByMeaning(page);
    await app.shot("70-search-model-installed-indexed");
    assert.deepEqual(app.problems, []);
  } catch (e) {
    await app.shot("79-search-model-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(app.host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
    await hub.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test("real host: without the hub every screen says in Spanish that the search model is missing; once it answers the folder is indexed", { skip }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-search-model-e2e-"));
  const appData = join(work, "appdata");
  mkdirSync(appData, { recursive: true });
  const folder = join(work, "Documentos");
  writeFolder(folder);
  const hub = await startHub({ down: true });
  let app = await openSignedIn(appData, hub.endpoints, false);
  try {
    const { dialog, embeddings } = await runSetupInstallation(app.page);
    assert.equal(await embeddings.getAttribute("data-status"), "error");
    assert.equal(await dialog.locator('[data-model="mobilenet"]').getAttribute("data-status"), "completed");
    await dialog.getByText("Error durante la instalación").waitFor();
    await dialog.getByText("No se pudo descargar. Comprueba tu conexión a Internet", { exact: false }).first().waitFor();
    // The cause is shown in Spanish; the back end's own words only after "Detalle:".
    const shown = (await dialog.innerText()).split("\n").map((line) => line.split("Detalle:")[0]);
    assert.deepEqual(shown.filter((line) => /Installation|Failed|Download/.test(line)), []);
    await app.shot("71-search-model-setup-unreachable-hub");
    await finishSetup(app, dialog);
  } finally {
    await app.close();
  }

  app = await openSignedIn(appData, hub.endpoints, true);
  try {
    const { page } = app;
    await openFilesScreen(page);
    // The files screen: the notice with its download.
    const notice = page.getByRole("alert").filter({ hasText: MISSING_NOTICE });
    await notice.waitFor({ timeout: 30_000 });
    await addFolder(app, folder);
    // The folder's files are listed, found by their words; all of them wait for the model to be found by meaning.
    await page.getByText(`${FILE_COUNT} archivos · ${FILE_COUNT} se encuentran por sus palabras · ${FILE_COUNT} esperan el modelo de búsqueda`, { exact: false }).waitFor({ timeout: 60_000 });
    // "Sincronizar" still runs: the files are stored and found by keyword until the model is there, and the
    // notice stays.
    const sync = page.getByRole("button", { name: /^Sincronizar/ }).first();
    await waitFor(() => sync.isEnabled(), 30_000);
    await sync.click();
    await waitFor(() => sync.isEnabled(), 60_000);
    assert.equal(await page.getByText(MISSING_SENTENCE).count(), 0, "the sync is not refused for the missing model");
    await notice.waitFor({ timeout: 30_000 });
    await app.shot("72-search-model-missing-files");

    // The settings' models tab lists it as not installed.
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await page.getByRole("tab", { name: "Recursos ML" }).click();
    const row = page.getByRole("tabpanel").locator('[data-variant="multilingual_e5_small"]');
    await row.getByText("No instalado").waitFor({ timeout: 30_000 });
    await app.shot("73-search-model-missing-settings");
    await page.keyboard.press("Escape");

    // The hub answers again: the notice's download installs the model and the configured folder is indexed.
    hub.state.down = false;
    await notice.getByRole("button", { name: "Descargar modelo" }).click();
    await page.getByText("Modelo de búsqueda instalado. Indexando tus carpetas…").waitFor({ timeout: 60_000 });
    await page.getByText(`${FILE_COUNT} archivos · ${FILE_COUNT} indexados`).waitFor({ timeout: 60_000 });
    await waitFor(async () => (await notice.count()) === 0, 30_000);
    await findByMeaning(page);
    await app.shot("74-search-model-downloaded-indexed");
    assert.deepEqual(app.problems, []);
  } catch (e) {
    await app.shot("79-search-model-failure");
    if (process.env.LUMORA_E2E_DEBUG) console.log(app.host.logLines().slice(-80).join("\n"));
    throw e;
  } finally {
    await app.close();
    await hub.close();
    rmSync(work, { recursive: true, force: true });
  }
});
