// The built page served by the desktop host's test transport (lumora-test-host) with whatever back end this tree
// has: its content-security policy, bridge, event stream and log path. Sign-in and configuration flows run here
// once the host carries those commands; until then the page must still reach the sign-in screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { openApp, signInThroughPeer, signInWithLocalModel, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";
import { startModelPeer, textAnswer, toolAnswer } from "./modelPeer.mjs";
import { englishOnScreen } from "./spanishCheck.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";

test("the page under the real test host: policy, bridge, window operations, events and the log", { skip }, async () => {
  const app = await openApp({ real: true });
  const { page, host } = app;
  try {
    await app.goto();
    await page.getByRole("heading", { name: "Iniciar Sesión" }).waitFor();
    await app.shot("20-test-host-sign-in");
    assert.equal(await page.evaluate(() => window.__LUMORA__?.transport), "http");

    const ops = await host.operations();
    const windowOps = ops.filter((o) => o.plugin === "window").map((o) => o.operation);
    assert.deepEqual(windowOps.slice(0, 3), ["show", "set_focus", "center"]);

    // A back-end event reaches its listener through the event stream.
    await host.emit("python-init-failed", { error: "venv missing" });
    await page.getByRole("alertdialog", { name: "Error de Python" }).waitFor();
    await page.getByRole("button", { name: "Continuar sin Python" }).click();

    // Events reach the page one at a time in the order the back end emitted them.
    await page.evaluate(() => {
      window.__seen = [];
      return window.__LUMORA__.listen("ui-order-check", (e) => window.__seen.push(e.payload.n));
    });
    for (let n = 0; n < 40; n++) await host.emit("ui-order-check", { n });
    await waitFor(() => page.evaluate(() => window.__seen.length === 40));
    assert.deepEqual(await page.evaluate(() => window.__seen), Array.from({ length: 40 }, (_, n) => n));

    // Every file the front end's build emitted (entry, chunks loaded on first use, style sheets, fonts) is embedded
    // and served with a content type the engine accepts for it.
    const dist = fileURLToPath(new URL("../../dist", import.meta.url));
    const files = readdirSync(dist, { recursive: true, withFileTypes: true }).filter((e) => e.isFile());
    for (const f of files) {
      const path = `${f.parentPath.slice(dist.length)}/${f.name}`.replace(/^\/+/, "/");
      const reply = await page.request.get(new URL(path, host.url).href);
      assert.equal(reply.status(), 200, path);
      if (path.endsWith(".js")) assert.match(reply.headers()["content-type"], /javascript/, path);
      if (path.endsWith(".css")) assert.match(reply.headers()["content-type"], /text\/css/, path);
    }

    // The page's log lines reach the session log under "Frontend:".
    await page.evaluate(() => window.dispatchEvent(new Event("beforeunload")));
    const line = await waitFor(() => host.logLines().find((l) => l.includes("Frontend:AuthContext")), 30_000);
    assert.match(line, /Checking for existing session/);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});

test("sign-in through the real back end and a loopback identity peer; chat screen and model settings over the real commands", { skip }, async () => {
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    await signInThroughPeer(app);
    const opened = JSON.parse((await host.operations()).filter((o) => o.plugin === "opener").at(-1).args).url;
    assert.ok(opened.startsWith(host.identity.url), "the authorization page is the loopback identity peer's");
    await page.getByRole("navigation", { name: "Barra lateral" }).waitFor();
    await page.getByText("Nueva conversación").waitFor();
    await app.shot("41-real-host-chat-screen");
    assert.ok(host.identity.requests.some((r) => r.path.endsWith("/oauth2/v2.0/token")), "the code was exchanged at the peer");

    // Models tab over the real model commands: an OpenAI-compatible model on the loopback address is added and listed.
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await page.getByRole("tab", { name: "Modelos de chat" }).click();
    // Signed in, with the organisation's service answering 404: the tab says the service is out of reach.
    await page.getByText("El servicio de tu organización no está disponible en este momento", { exact: false }).waitFor();
    assert.equal(await page.getByText("Los modelos del sistema se cargan después de iniciar sesión").count(), 0);
    await page.getByRole("button", { name: "Agregar modelo" }).click();
    await page.getByLabel("Nombre del modelo").fill("Local");
    await page.getByLabel("Proveedor").selectOption("lmstudio");
    await page.getByLabel("Endpoint URL").fill(`${host.identity.url}/v1`);
    await page.getByLabel("ID del modelo").fill("qwen");
    await page.getByRole("button", { name: "Agregar", exact: true }).click();
    await page.getByText("Modelo agregado").waitFor();
    await page.locator('[data-custom-model="Local"]').waitFor();
    await app.shot("42-real-host-models-tab");
    await page.keyboard.press("Escape");
    await page.getByRole("combobox", { name: "Modelos" }).click();
    await page.getByRole("option", { name: "Local" }).click();
    await page.getByRole("combobox", { name: "Modelos" }).getByText("Local").waitFor();
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});

/** Whether this tree's back end answers `send_chat` (the chat commands may not be built yet). */
async function hasChatCommands() {
  if (!testHostPath()) return false;
  const app = await openApp({ real: true });
  try {
    await app.goto();
    const reply = await app.page.evaluate(() => window.__LUMORA__.invoke("send_chat", {}).then(() => "ok", (e) => String(e)));
    return !/not found/i.test(reply);
  } finally {
    await app.close();
  }
}

/** A test through the real back end with a loopback model chosen as the custom model; skipped without chat. */
async function withLocalModel(t, body) {
  if (!(await hasChatCommands())) return t.skip("the test host does not answer the chat commands in this tree");
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true });
  try {
    await signInWithLocalModel(app, model.url);
    await body(app, model);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await model.close();
  }
}

test("a chat turn through the real back end with a loopback OpenAI-compatible model: streamed markdown and math, reload, a model error in Spanish", async (t) => {
  return withLocalModel(t, async (app, model) => {
    const { page } = app;

    model.answers.push(textAnswer("## Hola\n\nLa energía es \\(E = mc^2\\) y **listo**, según [WEB:https://docs.example/guia|Guía oficial].\n\n| a | b |\n|---|---|\n| 1 | 2 |"));
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    await box.fill("Explica la energía");
    await box.press("Enter");
    await page.locator("[data-message-role=assistant]:not([data-streaming]) .katex").waitFor({ timeout: 30_000 });
    await page.locator("[data-message-role=assistant] table").waitFor();
    assert.ok(model.requests.some((r) => r.path.endsWith("/chat/completions") && r.body.includes("Explica la energía")), "the turn reached the custom model");
    const streamed = await page.locator("[data-message-role=assistant]").last().innerText();
    await page.getByRole("button", { name: "Cita 1: Guía oficial" }).hover();
    await page.locator("[data-citation-card]").getByText("Página web").waitFor();
    await app.shot("43-real-host-chat-answer");
    await page.mouse.move(5, 5);
    await page.reload();
    await page.getByRole("button", { name: "Explica la energía" }).click();
    await page.locator("[data-message-role=assistant] .katex").waitFor();
    assert.equal(await page.locator("[data-message-role=assistant]").last().innerText(), streamed);

    // The model service fails with a 500 on every attempt: its class's Spanish sentence, without its English.
    const sorry = "The server had an error while processing your request. Sorry about that!";
    const unavailable = "El servicio del modelo no está disponible en este momento. Inténtalo de nuevo más tarde.";
    for (let i = 0; i < 4; i++) model.answers.push({ status: 500, message: sorry });
    await box.fill("Otra pregunta");
    await box.press("Enter");
    const toast = page.locator("[data-sonner-toast]", { hasText: "Error al enviar mensaje" });
    await toast.waitFor({ timeout: 60_000 });
    await toast.getByText(unavailable).waitFor();
    assert.deepEqual(await englishOnScreen(page), []);
    // The question stays in the thread after the failed turn, and the failure stays marked where the answer
    // would be: after the toast, and after the page (or the program) starts again.
    await page.locator("[data-message-role=user]", { hasText: "Otra pregunta" }).waitFor();
    const mark = page.locator("[data-turn-error]", { hasText: unavailable });
    await mark.waitFor();
    await app.shot("44-real-host-chat-error");
    await toast.waitFor({ state: "detached", timeout: 30_000 });
    await page.reload();
    await page.getByRole("button", { name: "Explica la energía" }).click();
    await mark.waitFor({ timeout: 30_000 });
    assert.ok(!(await mark.innerText()).includes("Sorry"), "the mark is the Spanish sentence");

    // Each other failure class of the service, one Spanish sentence each, none of the service's English.
    const classes = [
      [401, "Incorrect API key provided", "El servicio del modelo rechazó la sesión o la clave de acceso."],
      [403, "Your key has no access to this model", "El servicio del modelo no permite usar este modelo con tu cuenta o tu clave."],
      [404, "The model `qwen` does not exist", "El servicio del modelo no encontró el modelo o la dirección configurada."],
      [400, "This model's maximum context length is 8192 tokens", "La conversación es demasiado larga para el modelo."],
    ];
    for (const [status, said, sentence] of classes) {
      model.answers.push({ status, message: said });
      await box.fill(`Pregunta ${status}`);
      await box.press("Enter");
      await page.locator("[data-turn-error]", { hasText: sentence }).waitFor({ timeout: 60_000 });
      assert.equal(await page.getByText(said).count(), 0, `no English of the ${status}`);
    }
    await app.shot("44b-real-host-chat-error-classes");

    // A 429 with Retry-After: the thread says the run waits, and counts the wait down until the answer.
    model.answers.push({ status: 429, message: "Rate limit reached", headers: { "Retry-After": "5" } }, textAnswer("Respuesta tras la espera."));
    await box.fill("Pregunta con espera");
    await box.press("Enter");
    const wait = page.locator("[data-retry-wait]");
    await wait.waitFor({ timeout: 30_000 });
    const first = Number(await wait.getAttribute("data-retry-wait"));
    assert.ok(first >= 1 && first <= 5, `the wait starts at the service's 5 s (${first})`);
    await wait.locator("p").getByText(/^El servicio del modelo recibió demasiadas solicitudes\. Se vuelve a intentar en \d s\.$/).waitFor();
    await app.shot("44c-real-host-chat-throttled");
    await waitFor(async () => Number((await wait.getAttribute("data-retry-wait", { timeout: 1000 }).catch(() => null)) ?? first) < first, 30_000);
    await page.locator("[data-message-role=assistant]", { hasText: "Respuesta tras la espera." }).waitFor({ timeout: 30_000 });
    assert.equal(await wait.count(), 0, "the wait goes once the model answers");
  });
});

test("a tool round through the real back end: a tool the program does not offer fails at once, without asking the user; a file outside the folders is refused in Spanish", async (t) => {
  // A call to a tool no server offers is answered "not found" before any approval is asked for, even when its
  // arguments look like a write; the approval dialog itself is exercised by the stand-in chat tests.
  return withLocalModel(t, async (app, model) => {
    const { page } = app;
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    const path = "/tmp/lumora-ui-nota.txt";
    model.answers.push(toolAnswer("fs_write_anywhere", { path, content: "hola" }, "call_0"), textAnswer("Turno terminado."));
    await box.fill("Escribe la nota");
    await box.press("Enter");
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "Turno terminado." }).waitFor({ timeout: 30_000 });
    assert.equal(await page.getByText(/^Confirmar/).count(), 0, "no approval is asked for a tool that does not exist");
    const followUp = JSON.parse(model.requests.filter((r) => r.path.endsWith("/chat/completions")).at(-1).body);
    const toolResult = followUp.messages.filter((m) => m.role === "tool").at(-1).content;
    assert.match(toolResult, /not found/);
    await app.shot("46-real-host-tool-rounds");

    // The model reads a file outside the indexed folders: the row fails and its red box says why in Spanish,
    // without the tool's JSON document; the details keep the call's keys.
    model.answers.push(toolAnswer("read_file", { path: "/etc/hostname" }, "call_r"), textAnswer("No pude leerlo."));
    await box.fill("Lee /etc/hostname");
    await box.press("Enter");
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "No pude leerlo." }).waitFor({ timeout: 30_000 });
    const failed = page.locator('[data-tool-row][data-status="error"]').last();
    const red = failed.locator("pre").first();
    await red.getByText("fuera de las carpetas permitidas").waitFor();
    assert.ok(!(await red.innerText()).includes("{"), "no JSON in the red box");
    await app.shot("46b-real-host-refused-read");
  });
});

test("through the real back end: cancel mid-stream, and two threads streaming while the user switches", async (t) => {
  const slow = (text) => ({ ...textAnswer(text, 6), gapMs: 60 });
  return withLocalModel(t, async (app, model) => {
    const { page } = app;
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    model.answers.push(slow("Una respuesta que se detiene a la mitad. ".repeat(20)));
    await box.fill("Detenme");
    await box.press("Enter");
    await page.getByText("Una respuesta que se").first().waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Detener" }).click();
    await page.getByText("Detenido").waitFor({ timeout: 30_000 });
    await app.shot("47-real-host-cancelled");

    model.answers.push(slow("Respuesta del hilo A. ".repeat(25)), slow("Respuesta del hilo B. ".repeat(10)));
    await page.getByRole("button", { name: "Nuevo chat" }).click();
    await box.fill("hilo A");
    await box.press("Enter");
    await page.getByText("Respuesta del hilo A.").first().waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Nuevo chat" }).click();
    await box.fill("hilo B");
    await box.press("Enter");
    await page.getByText("Respuesta del hilo B.").first().waitFor({ timeout: 30_000 });
    await page.locator("[data-thread-id]", { hasText: "hilo A" }).getByRole("button", { name: "hilo A" }).click();
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "Respuesta del hilo A." }).waitFor({ timeout: 30_000 });
    await page.locator("[data-thread-id]", { hasText: "hilo B" }).getByRole("button", { name: "hilo B" }).click();
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "Respuesta del hilo B." }).waitFor({ timeout: 30_000 });
    assert.equal(await page.locator("[data-message-role=assistant]", { hasText: "hilo A" }).count(), 0, "thread B holds only its own answer");
    await app.shot("48-real-host-two-threads");
  });
});
