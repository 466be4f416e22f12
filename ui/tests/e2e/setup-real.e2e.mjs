// The first-run set-up and the "Recursos ML" tab through the real test host and back end: a fresh profile opens
// the set-up after sign-in, the welcome step records the address, the installation step checks the machine and
// downloads the image model from a loopback file server with visible progress, a text-embedding model whose hub
// cannot be reached is reported in Spanish, and the set-up still ends with the restart; with a loopback model hub
// (with a pinned manifest, or the model's own files from "main") both models install. The tab lists the models,
// downloads and deletes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { answerAtPeer, fromBrowser, openApp, signInThroughPeer, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";
const EMAIL = "ana.perez@lumora.edu.example";
const MODEL_BYTES = 10 * 1024 * 1024;

/** Serves a 10 MiB model file; with `hold`, half of it goes out and the rest waits for `release()`. */
async function startModelServer({ hold = false } = {}) {
  const body = Buffer.alloc(MODEL_BYTES);
  for (let i = 0; i < body.length; i += 4096) body[i] = i % 251;
  let release;
  const gate = hold ? new Promise((r) => (release = r)) : Promise.resolve();
  const requests = [];
  const server = createServer(async (req, res) => {
    if (!fromBrowser(req)) requests.push(req.url);
    if (req.url !== "/mobilenet.onnx") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(body.length) });
    const half = body.length / 2;
    res.write(body.subarray(0, half));
    await gate;
    res.end(body.subarray(half));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/mobilenet.onnx`,
    requests,
    release: () => release?.(),
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const EMBEDDING_REVISION = "3d5d2c8a1f0e4b6a9c7d8e2f1a0b3c4d5e6f7a8b";
// The generated test model beside the test host (it loads like the real one, which the install checks).
const TEST_MODEL = testHostPath() ? join(dirname(testHostPath()), "..", "test-data", "embedding-model") : "";
const EMBEDDING_FILES = existsSync(join(TEST_MODEL, "onnx", "model.onnx"))
  ? ["config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json", "onnx/model.onnx"].map((name) => [name, readFileSync(join(TEST_MODEL, name))])
  : [];

/**
 * A loopback model hub: the image model at "/mobilenet.onnx" and the embedding model's five files at their pinned
 * revision; the embedding model file sends half and waits for `release()`. `manifest` is the verified manifest of
 * those files, as the endpoints file carries it.
 */
async function startModelHub() {
  const mobilenet = Buffer.alloc(MODEL_BYTES, 0x6d);
  let release;
  const gate = new Promise((r) => (release = r));
  const requests = [];
  const byPath = new Map(EMBEDDING_FILES.map(([name, bytes]) => [`/intfloat/multilingual-e5-small/resolve/${EMBEDDING_REVISION}/${name}`, bytes]));
  const server = createServer(async (req, res) => {
    const body = req.url === "/mobilenet.onnx" ? mobilenet : byPath.get(req.url);
    // The back end asks each model file's address with HEAD first; only transfers are recorded.
    if (req.method === "HEAD") {
      res.writeHead(body ? 200 : 404).end();
      return;
    }
    if (!fromBrowser(req)) requests.push(req.url);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(body.length) });
    if (!req.url.endsWith("/onnx/model.onnx")) {
      res.end(body);
      return;
    }
    res.write(body.subarray(0, body.length / 2));
    await gate;
    res.end(body.subarray(body.length / 2));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const manifest = {
    repository: "intfloat/multilingual-e5-small",
    revision: EMBEDDING_REVISION,
    files: EMBEDDING_FILES.map(([name, bytes]) => ({ name, size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") })),
  };
  return {
    base,
    manifest,
    requests,
    release: () => release(),
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const inside = (box, w, h) => box && box.x >= 0 && box.y >= 0 && box.x + box.width <= w && box.y + box.height <= h;

test("real host: a fresh profile runs the first-run set-up to its restart, offline for the embedding model", { skip }, async () => {
  const files = await startModelServer({ hold: true });
  const app = await openApp({ real: true, peers: true, setupDone: false, endpoints: { mobilenet_model_url: files.url } });
  const { page, host } = app;
  try {
    await app.goto();
    await answerAtPeer(app, EMAIL, "#accept");
    const dialog = page.getByRole("alertdialog", { name: "Configuración inicial" });
    await dialog.waitFor({ timeout: 30_000 });
    await dialog.getByRole("heading", { name: "¡Bienvenido a Lumora!" }).waitFor();
    await dialog.getByText(EMAIL).waitFor();
    await app.shot("90-setup-welcome");
    await page.setViewportSize({ width: 900, height: 600 });
    assert.ok(inside(await dialog.boundingBox(), 900, 600), "the welcome step fits the smallest window");
    await app.shot("90-setup-welcome-900x600");
    // It cannot be dismissed.
    await page.keyboard.press("Escape");
    await page.mouse.click(10, 590);
    await dialog.waitFor();

    await dialog.getByRole("button", { name: "Continuar" }).click();
    await dialog.getByRole("heading", { name: "Instalación de Modelos" }).waitFor();
    // The address the back end sends with its own requests.
    const emailFile = join(host.appData, "lumora", ".user_email");
    await waitFor(() => existsSync(emailFile), 30_000);
    assert.equal(readFileSync(emailFile, "utf8"), EMAIL);

    // The requirements are checked on this machine's own figures before anything can be installed.
    const install = dialog.getByRole("button", { name: "Instalar componentes" });
    const problems = dialog.getByText("Requisitos del Sistema No Cumplidos");
    await waitFor(async () => (await install.count()) > 0 || (await problems.count()) > 0, 30_000);
    if (await problems.count()) {
      await app.shot("91-setup-requirements-not-met");
      assert.fail("this machine does not meet the local models' requirements; the rest of the set-up cannot run");
    }
    await dialog.getByText("Descarga e instala los componentes de IA necesarios").waitFor();
    await dialog.getByText("Pendiente").first().waitFor();
    await app.shot("91-setup-installation-900x600");

    await install.click();
    const mobilenet = dialog.locator('[data-model="mobilenet"]');
    await dialog.getByRole("button", { name: "Instalando..." }).waitFor();
    // The download manager reports every 10 MiB, so this 10 MiB file shows its progress only at its end.
    await mobilenet.getByText("Preparando...").waitFor();
    await waitFor(() => files.requests.length > 0, 30_000);
    assert.equal(await mobilenet.getAttribute("data-status"), "installing");
    await mobilenet.getByText("Descargando...").waitFor();
    await app.shot("92-setup-downloading-900x600");
    await page.setViewportSize({ width: 1200, height: 700 });
    await app.shot("92-setup-downloading");
    await page.setViewportSize({ width: 900, height: 600 });
    files.release();

    const embeddings = dialog.locator('[data-model="embeddings"]');
    await waitFor(async () => (await embeddings.getAttribute("data-status")) === "error", 30_000);
    assert.equal(await mobilenet.getAttribute("data-status"), "completed");
    await mobilenet.getByText("Instalación completada exitosamente").waitFor();
    await dialog.getByText("Error durante la instalación").waitFor();
    await dialog.getByText("No se pudo descargar. Comprueba tu conexión a Internet", { exact: false }).waitFor();
    await dialog.getByText("Puedes continuar sin los componentes que faltan", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Reintentar" }).waitFor();
    await app.shot("93-setup-embeddings-unavailable-900x600");
    await page.setViewportSize({ width: 1200, height: 700 });
    await app.shot("93-setup-embeddings-unavailable");
    await page.setViewportSize({ width: 900, height: 600 });

    // The image model really is in place, whole.
    const models = await host.invoke("get_available_models", {});
    const mobilenetRow = models.find((m) => m.variant === "mobilenetv3_small");
    assert.equal(mobilenetRow.installed, true);
    assert.equal(statSync(mobilenetRow.location).size, MODEL_BYTES);
    assert.deepEqual(files.requests, ["/mobilenet.onnx"]);

    await dialog.getByRole("button", { name: "Continuar" }).click();
    await dialog.getByRole("heading", { name: "¡Todo Listo!" }).waitFor();
    assert.ok(inside(await dialog.boundingBox(), 900, 600), "the last step fits the smallest window");
    await app.shot("94-setup-tutorial-900x600");
    assert.equal(await host.invoke("check_setup_complete", {}), false);
    await dialog.getByRole("button", { name: "Reiniciar Aplicación" }).click();
    await waitFor(async () => (await host.operations()).some((o) => o.plugin === "process" && o.operation === "restart"), 30_000);
    assert.equal(await host.invoke("check_setup_complete", {}), true);
    await app.shot("95-setup-restarting");
    assert.deepEqual(app.problems, []);
  } finally {
    files.release();
    await app.close();
    await files.close();
  }
});

test("real host: with a verified manifest the set-up installs both models", { skip: skip || (EMBEDDING_FILES.length ? false : "the test embedding model is not built") }, async () => {
  const hub = await startModelHub();
  const app = await openApp({
    real: true, peers: true, setupDone: false,
    endpoints: { mobilenet_model_url: `${hub.base}/mobilenet.onnx`, model_hub_url: hub.base, fastembed_manifest: JSON.stringify(hub.manifest) },
  });
  const { page, host } = app;
  try {
    await app.goto();
    await answerAtPeer(app, EMAIL, "#accept");
    const dialog = page.getByRole("alertdialog", { name: "Configuración inicial" });
    await dialog.waitFor({ timeout: 30_000 });
    await page.setViewportSize({ width: 900, height: 600 });
    await dialog.getByRole("button", { name: "Continuar" }).click();
    const install = dialog.getByRole("button", { name: "Instalar componentes" });
    await install.waitFor({ timeout: 30_000 });
    await install.click();

    // The embedding model's files come one after the other; the last one is held halfway.
    const embeddings = dialog.locator('[data-model="embeddings"]');
    await embeddings.getByText("Descargando archivo 4 de 5: tokenizer.json").waitFor({ timeout: 30_000 });
    assert.equal(await embeddings.getAttribute("data-status"), "installing");
    await app.shot("93-setup-embeddings-downloading-900x600");
    hub.release();
    await waitFor(async () => (await embeddings.getAttribute("data-status")) === "completed", 30_000);
    await embeddings.getByText("Instalación completada exitosamente").waitFor();
    assert.equal(await dialog.locator('[data-model="mobilenet"]').getAttribute("data-status"), "completed");
    assert.equal(await dialog.getByText("Error durante la instalación").count(), 0);
    await app.shot("93-setup-both-models-installed-900x600");

    // The five files are in the embedding cache, byte for byte, and the catalogue sees the model installed.
    const cache = join(host.appData, "lumora", "fastembed_cache");
    for (const [name, bytes] of EMBEDDING_FILES) assert.ok(readFileSync(join(cache, name)).equals(bytes), name);
    const models = await host.invoke("get_available_models", {});
    assert.equal(models.find((m) => m.variant === "multilingual_e5_small").installed, true);
    assert.deepEqual(hub.requests, ["/mobilenet.onnx", ...EMBEDDING_FILES.map(([name]) => `/intfloat/multilingual-e5-small/resolve/${EMBEDDING_REVISION}/${name}`)]);

    await dialog.getByRole("button", { name: "Continuar" }).click();
    await dialog.getByRole("heading", { name: "¡Todo Listo!" }).waitFor();
    assert.deepEqual(app.problems, []);
  } finally {
    hub.release();
    await app.close();
    await hub.close();
  }
});

test("real host: the local models tab lists, downloads and deletes", { skip }, async () => {
  const files = await startModelServer({ hold: true });
  const app = await openApp({ real: true, peers: true, endpoints: { mobilenet_model_url: files.url } });
  const { page } = app;
  try {
    await signInThroughPeer(app, EMAIL);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await page.getByRole("tab", { name: "Recursos ML" }).click();
    const panel = page.getByRole("tabpanel");
    await panel.getByText("Modelos Disponibles").waitFor();
    const row = (variant) => panel.locator(`[data-variant="${variant}"]`);
    // The PDF library is part of the program; the vision-language model is installed by hand.
    await panel.getByText("1 de 4 modelos instalados").waitFor();
    await panel.getByText("7 MB", { exact: true }).first().waitFor();
    assert.equal(await row("pdfium").getByRole("button").count(), 0);
    await row("phi3_vision").getByText("Instalación manual").waitFor();
    await row("mobilenetv3_small").getByText("No instalado").waitFor();
    await app.shot("96-local-models-900x600");

    // This version has no download for the embedding model: the refusal is said, the row keeps its button.
    await row("multilingual_e5_small").getByRole("button", { name: "Descargar" }).click();
    await page.getByText("No se pudo iniciar la descarga de FastEmbed (E5-Small)").waitFor();
    await row("multilingual_e5_small").getByRole("button", { name: "Descargar" }).waitFor();
    await app.shot("96-local-models-download-refused-900x600");

    await row("mobilenetv3_small").getByRole("button", { name: "Descargar" }).click();
    await row("mobilenetv3_small").getByRole("button", { name: "Descargando..." }).waitFor();
    await row("mobilenetv3_small").getByRole("progressbar").waitFor();
    await waitFor(() => files.requests.length > 0, 30_000);
    await app.shot("97-local-models-downloading-900x600");
    files.release();
    await row("mobilenetv3_small").getByText("Instalado", { exact: true }).waitFor({ timeout: 30_000 });
    await panel.getByText("2 de 4 modelos instalados").waitFor();
    await row("mobilenetv3_small").getByText("mobilenet_v3_small.onnx", { exact: false }).waitFor();
    await app.shot("97-local-models-installed-900x600");

    await row("mobilenetv3_small").getByRole("button", { name: "Eliminar" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Eliminar MobileNet V3" });
    await confirm.getByText("Se eliminará el modelo del disco (10 MB). Puedes volver a descargarlo en cualquier momento.").waitFor();
    await app.shot("98-local-models-delete-confirm-900x600");
    await confirm.getByRole("button", { name: "Eliminar" }).click();
    await row("mobilenetv3_small").getByText("No instalado").waitFor();
    await panel.getByText("1 de 4 modelos instalados").waitFor();
    await page.setViewportSize({ width: 1200, height: 700 });
    await app.shot("99-local-models-deleted");
    assert.deepEqual(app.problems, []);
  } finally {
    files.release();
    await app.close();
    await files.close();
  }
});
