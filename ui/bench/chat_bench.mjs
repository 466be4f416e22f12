// Chat figures in headless Chromium: (1) time from a stream event leaving the host to its text on screen (p50, ms;
// includes the 50 ms batching of the event bus and the first typewriter tick), and (2) frame times while an answer
// of about 20,000 tokens streams into a thread of 500 messages; these two are served by the test-only fake host,
// which can seed the long thread and push events directly. (3) measures the first through the real test host and
// back end, from a loopback model's first streamed content.
//   node bench/chat_bench.mjs [samples]
import { openApp } from "../tests/e2e/harness.mjs";

const samples = Number(process.argv[2] ?? 30);
const app = await openApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) });
const { page, host } = app;
const THREAD = 9000;
host.chat.threads.push({ id: THREAD, title: "Hilo largo", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
host.chat.messages.set(THREAD, Array.from({ length: 500 }, (_, i) => ({
  id: i + 1, role: i % 2 ? "assistant" : "user", created_at: 1700000000 + i, metadata: null,
  content: i % 2 ? `Respuesta **${i}** con \\(x_${i}\\), una tabla:\n\n| a | b |\n|---|---|\n| ${i} | ${i + 1} |\n\n- uno\n- dos` : `Pregunta ${i}`,
})));
await page.goto(host.url);
await page.locator(`[data-thread-id="${THREAD}"] button`).first().click();
await page.getByText("Pregunta 498").waitFor();

// (1) Latency: each sample is a fresh turn whose first chunk carries a unique word.
await page.evaluate(() => {
  window.__seen = new Map();
  new MutationObserver(() => {
    const text = document.querySelector("[data-streaming]")?.textContent ?? "";
    for (const m of text.matchAll(/marca(\d+)/g)) if (!window.__seen.has(m[1])) window.__seen.set(m[1], Date.now());
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
});
const latencies = [];
for (let i = 0; i < samples; i++) {
  const sent = Date.now();
  host.emit("chat-stream-chunk", { threadId: THREAD, content: `marca${i} ` });
  const seen = await page.waitForFunction((k) => window.__seen.get(k), String(i), { polling: 5 });
  latencies.push((await seen.jsonValue()) - sent);
  host.emit("chat-stream-complete", { threadId: THREAD, fullContent: `marca${i}`, citations: [], tool_calls: [], parts: [], finish_reason: "stop" });
  await page.waitForTimeout(30);
}
latencies.sort((a, b) => a - b);
console.log(`first stream event to text on screen: p50 ${latencies[latencies.length >> 1]} ms, p90 ${latencies[Math.floor(latencies.length * 0.9)]} ms (${samples} samples)`);

// (2) Frames while ~20k tokens (80,000 characters) stream in over about 20 seconds.
await page.evaluate(() => {
  window.__frames = [];
  let last = performance.now();
  const tick = (now) => { window.__frames.push(now - last); last = now; if (!window.__stopFrames) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
});
const word = "palabra ";
const chunk = word.repeat(8);
const chunks = 80000 / chunk.length;
for (let i = 0; i < chunks; i++) {
  host.emit("chat-stream-chunk", { threadId: THREAD, content: i % 40 === 39 ? chunk + "\n\n" : chunk });
  await new Promise((r) => setTimeout(r, 16));
}
host.emit("chat-stream-complete", { threadId: THREAD, fullContent: "fin", citations: [], tool_calls: [], parts: [], finish_reason: "stop" });
await page.waitForTimeout(200);
const frames = await page.evaluate(() => { window.__stopFrames = true; return window.__frames; });
const sorted = [...frames].sort((a, b) => a - b);
const over = frames.filter((f) => f > 50).length;
console.log(`frames while streaming 20k tokens into 500 messages: ${frames.length} frames, p50 ${sorted[sorted.length >> 1].toFixed(1)} ms, p99 ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms, ${over} over 50 ms`);
await app.close();

// (3) Through the desktop test host and the real back end, when built: a turn to a loopback OpenAI-compatible model,
// from the model's first streamed content leaving the peer to its text on screen.
import { testHostPath } from "../tests/e2e/realHost.mjs";
import { startModelPeer, textAnswer } from "../tests/e2e/modelPeer.mjs";
import { signInWithLocalModel } from "../tests/e2e/harness.mjs";
if (testHostPath()) {
  const model = await startModelPeer();
  const real = await openApp({ real: true, peers: true });
  const p = real.page;
  await signInWithLocalModel(real, model.url);
  await p.evaluate(() => {
    window.__seen = new Map();
    new MutationObserver(() => {
      const text = document.querySelector("[data-streaming]")?.textContent ?? "";
      for (const m of text.matchAll(/clave(\d+)/g)) if (!window.__seen.has(m[1])) window.__seen.set(m[1], Date.now());
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const box = p.getByPlaceholder(/¿En que puedo ayudarte hoy/);
  const turns = Math.min(samples, 15);
  const real_latencies = [];
  for (let i = 0; i < turns; i++) {
    const answer = textAnswer(`clave${i} y algo más de texto para la respuesta.`, 64);
    model.answers.push(answer);
    await box.fill(`Pregunta ${i}`);
    await box.press("Enter");
    const seen = await p.waitForFunction((k) => window.__seen.get(k), String(i), { polling: 5, timeout: 30000 });
    real_latencies.push((await seen.jsonValue()) - answer.sentAt);
    await p.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: `clave${i}` }).waitFor();
  }
  real_latencies.sort((a, b) => a - b);
  console.log(`lumora-test-host: model's first streamed content to text on screen: p50 ${real_latencies[turns >> 1]} ms, p90 ${real_latencies[Math.floor(turns * 0.9)]} ms (${turns} turns)`);
  await real.close();
  await model.close();
}
