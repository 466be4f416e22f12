// A burst of turns that another client sends into a thread the page does not show, through the real test host and
// a loopback model, with the page's renderer figures (event listeners, live script heap, DOM nodes) read over the
// DevTools protocol after a garbage collection: before the burst, every `every` turns during it, and after it.
import { signInWithLocalModel, waitFor } from "./harness.mjs";
import { textAnswer } from "./modelPeer.mjs";

/** Signs in with the loopback model and leaves a thread of one question and its answer on screen. */
export async function showOneAnswer(app, model) {
  const { page } = app;
  await signInWithLocalModel(app, model.url);
  model.answers.push(textAnswer("Respuesta del hilo abierto."));
  const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  await box.fill("Pregunta del hilo abierto");
  await box.press("Enter");
  await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "Respuesta del hilo abierto." }).waitFor({ timeout: 60_000 });
}

/** The renderer's figures once garbage is collected: { listeners, heapMB, nodes }. */
export async function pageFigures(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const of = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  return { listeners: of("JSEventListeners"), heapMB: of("JSHeapUsedSize") / 2 ** 20, nodes: of("Nodes") };
}

/**
 * Sends `turns` turns into a new thread through the host's command channel, one after another (each call returns
 * when its turn has ended), the model answering each at once. Returns the figures before, the samples during and
 * the figures once the page has taken in the last turn's events.
 */
export async function backgroundBurst(app, model, { turns, every = 50, title = "Hilo de otro cliente" }) {
  const { page, host } = app;
  const calls = new Set();
  const sent = (r) => void (r.url().includes("/__lumora/ipc") && calls.add(r));
  const ended = (r) => void calls.delete(r);
  page.on("request", sent);
  page.on("requestfinished", ended);
  page.on("requestfailed", ended);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const before = await pageFigures(cdp);
  const thread = await host.invoke("create_chat_thread", { title });
  const during = [];
  const started = Date.now();
  for (let turn = 1; turn <= turns; turn++) {
    model.answers.push({ ...textAnswer(`Respuesta de fondo ${turn}.`, 64), gapMs: 0 });
    await host.invoke("send_chat", { threadId: thread, message: `Pregunta de fondo ${turn}` });
    if (turn % every === 0 && turn < turns) during.push({ turn, ...(await pageFigures(cdp)) });
  }
  const seconds = (Date.now() - started) / 1000;
  // The page has taken in the burst once the list shows the thread and no call of the page is in flight (each
  // turn's end reads the list again).
  await page.locator(`[data-thread-id="${thread}"]`).first().waitFor({ timeout: 30_000 });
  await waitFor(() => calls.size === 0, 30_000);
  const after = await pageFigures(cdp);
  page.off("request", sent);
  page.off("requestfinished", ended);
  page.off("requestfailed", ended);
  await cdp.detach();
  return { thread, before, during, after, seconds };
}

export const describeFigures = (f) => `${f.listeners} listeners, ${f.heapMB.toFixed(1)} MB heap, ${f.nodes} nodes`;
