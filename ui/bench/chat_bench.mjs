// Chat figures in headless Chromium, served by the test-only fake host (which can seed a long thread and push stream
// events directly), then through the real test host and back end when it is built:
//   1. time from a stream event leaving the host to its text on screen (p50, ms; includes the 50 ms batching of the
//      event bus and the first typewriter tick);
//   2. frames while an answer of about 20,000 tokens streams into a thread of 500 messages: plain prose, then a rich
//      answer (headings, tables, code, inline and display formulas); frame p50/p95/max, frames over 50 ms and the
//      page's long tasks (> 50 ms on the main thread);
//   3. opening a thread of 500 messages: the longest main-thread task from the click until the last message shows,
//      on a fresh page (nothing cached) and when coming back to it;
//   4. the page's live DOM and script heap after 100 streamed rich answers in one thread;
//   5. through `lumora-test-host`: from a loopback model's first streamed content to its text on screen.
//   node bench/chat_bench.mjs [samples] [sections]
// `sections`: a comma-separated choice among 1, 2 (both answers), 2rich (the rich answer only), 3, 4, 5; all by
// default.
// With LUMORA_BENCH_TRACE set ("light": no CPU profile; "profile": the CPU profile and little else), section 2 also
// records a performance trace and a CPU profile of the page and prints, for each long task, where its time went
// (script by function, style, layout, paint); with LUMORA_BENCH_FRAMES set, it prints each long animation frame
// with the scripts that ran in it.
import { openApp, signInWithLocalModel } from "../tests/e2e/harness.mjs";
import { testHostPath } from "../tests/e2e/realHost.mjs";
import { startModelPeer, textAnswer } from "../tests/e2e/modelPeer.mjs";
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { busyBetween, LIGHT_TRACE_CATEGORIES, longTasks, printBusy, printLongTasks, PROFILE_TRACE_CATEGORIES, TRACE_CATEGORIES } from "./longTasks.mjs";

const samples = Number(process.argv[2] ?? 30);
const chosen = new Set((process.argv[3] ?? "1,2,3,4,5").split(","));
const run = (section) => chosen.has(section) || (section === "2rich" && chosen.has("2"));
const tracing = process.env.LUMORA_BENCH_TRACE;
const THREAD = 9000;
const OTHER = 9001;
const complete = (threadId, fullContent) => ({ threadId, fullContent, citations: [], tool_calls: [], parts: [], finish_reason: "stop" });

/** One section of a rich answer: ~700 characters with a heading, inline and display maths, a table, code and a list. */
function richSection(i) {
  return [
    `## Sección ${i}`,
    "",
    `Texto con **negrita**, \`código\` y una fórmula \\(a_{${i}} + b^2 = c\\) en la línea; también $e^{i\\pi} + ${i} = ${i - 1}$ y un [enlace](https://example.org/${i}).`,
    "",
    `\\[\n\\int_0^{${i}} x^2\\,dx = \\frac{${i}^3}{3}, \\qquad \\sum_{k=1}^{${i}} k = \\frac{${i}(${i}+1)}{2}\n\\]`,
    "",
    "| columna | valor | fórmula |",
    "|---|---:|---|",
    ...Array.from({ length: 5 }, (_, r) => `| fila ${r} | ${i * r} | $x_{${r}}^{${i}}$ |`),
    "",
    "```python",
    `def f${i}(x):`,
    `    total = 0`,
    `    for k in range(${i}):`,
    `        total += x * k`,
    `    return total`,
    "```",
    "",
    `- punto uno con $\\alpha_${i}$`,
    `- punto dos con ~~tachado~~ y *cursiva*`,
    "",
    "",
  ].join("\n");
}
function richAnswer(chars) {
  let text = "";
  for (let i = 1; text.length < chars; i++) text += richSection(i);
  return text;
}

/** The 500 stored messages of the long thread: short questions and answers with formatting, a formula and a table. */
function seedLongThread(host) {
  host.chat.threads.push({ id: THREAD, title: "Hilo largo", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
  host.chat.threads.push({ id: OTHER, title: "Otro hilo", created_at: 1, updated_at: 9e8, source: "user", scheduled_task_id: null });
  host.chat.messages.set(THREAD, Array.from({ length: 500 }, (_, i) => ({
    id: i + 1, role: i % 2 ? "assistant" : "user", created_at: 1700000000 + i, metadata: null,
    content: i % 2 ? `Respuesta **${i}** con \\(x_${i}\\), una tabla:\n\n| a | b |\n|---|---|\n| ${i} | ${i + 1} |\n\n- uno\n- dos` : `Pregunta ${i}`,
  })));
  host.chat.messages.set(OTHER, [{ id: 100000, role: "user", created_at: 1700000000, metadata: null, content: "Hola" }]);
}

const seedUser = (h) => {
  h.state.storedUser = h.userFor("ana@lumora.edu.example");
  seedLongThread(h);
};

/**
 * Records the page's long tasks from the start (Chromium's Long Tasks API), and its long animation frames (over 50 ms
 * from the first work to the frame's paint) with what ran in them.
 */
const LONG_TASKS = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
  window.__longFrames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__longFrames.push({
        start: e.startTime, duration: e.duration, renderStart: e.renderStart, styleAndLayoutStart: e.styleAndLayoutStart,
        scripts: e.scripts.map((s) => ({
          duration: s.duration, invoker: s.invoker, type: s.invokerType, fn: s.sourceFunctionName, url: (s.sourceURL ?? "").split("/").at(-1),
          layout: s.forcedStyleAndLayoutDuration,
        })),
      });
    }
  }).observe({ type: "long-animation-frame", buffered: true });
};

/**
 * CPU time (ms) used so far by the main thread of the page's renderer: of the renderers this program started
 * (through its browser), the one that used the most. Unlike frame times, it does not grow when other work on the
 * machine takes the processor away.
 */
function rendererMainCpuMs(ancestor = process.pid) {
  const parent = new Map();
  const renderers = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes("--type=renderer")) renderers.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === ancestor) return true;
    return false;
  };
  let best = 0;
  for (const pid of renderers.filter(descends)) {
    try {
      const f = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
      const fields = f.slice(f.lastIndexOf(")") + 2).split(" ");
      best = Math.max(best, ((Number(fields[11]) + Number(fields[12])) * 1000) / 100);
    } catch {
      // gone meanwhile
    }
  }
  return best;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ms = (x) => `${x.toFixed(0)} ms`;

async function openLongThread(page) {
  await page.locator(`[data-thread-id="${THREAD}"] button`).first().click();
  await page.getByText("Pregunta 498").waitFor();
}

// ---------------------------------------------------------------------------------------------------------------
if (run("1") || run("2rich")) {
const app = await openApp({ seed: seedUser });
const { page, host } = app;
await page.addInitScript(LONG_TASKS);
await page.goto(host.url);
await page.locator('main[data-view="chat"]').waitFor();
await openLongThread(page);
await page.waitForTimeout(2000); // the thread's opening settles first

// (1) Latency: each sample is a fresh turn whose first chunk carries a unique word.
if (run("1")) {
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
  host.emit("chat-stream-complete", complete(THREAD, `marca${i}`));
  await page.waitForTimeout(30);
}
latencies.sort((a, b) => a - b);
console.log(`first stream event to text on screen: p50 ${latencies[latencies.length >> 1]} ms, p90 ${pct(latencies, 0.9)} ms (${samples} samples)`);
}

// (2) Frames while ~20k tokens (80,000 characters) stream in over about 20 seconds, 64 characters every 16 ms, as a
// turn the user sends (so the answer streams and is then stored as a message, as in use).
const PROSE = "frames while 20k tokens of prose stream into 500 messages";
const RICH = "frames while 20k tokens of tables, code and maths stream into 500 messages";
const streamFigures = {};
async function streamAndMeasure(label, text, turn) {
  const loads = [loadavg()[0]];
  host.chat.script = async (t) => {
    await t.stream(text, 64, 16);
    t.complete();
  };
  if (tracing) await app.browser.startTracing(page, { categories: { light: LIGHT_TRACE_CATEGORIES, profile: PROFILE_TRACE_CATEGORIES }[tracing] ?? TRACE_CATEGORIES });
  await page.evaluate(() => {
    window.__frames = [];
    window.__stopFrames = false;
    window.__streamStart = performance.now();
    performance.mark("bench-stream-start");
    let last = performance.now();
    window.__slowFrames = [];
    const tick = (now) => {
      if (now - last > 50) window.__slowFrames.push([now - window.__streamStart, now - last]);
      window.__frames.push(now - last);
      last = now;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  const cpuBefore = rendererMainCpuMs();
  await box.fill(turn);
  await box.press("Enter");
  await page.locator("[data-streaming]").waitFor();
  await page.locator("[data-streaming]").waitFor({ state: "detached", timeout: 120_000 });
  const ended = await page.evaluate(() => (performance.mark("bench-stream-end"), performance.now()));
  const cpuStreaming = rendererMainCpuMs() - cpuBefore;
  // The stored answer's last block holds the text's last line. Looked for there, not through a text match over the
  // whole list, whose cost (the text of 500 messages at every poll) would fall on the page's main thread.
  await page.waitForFunction(
    (end) => [...document.querySelectorAll("[data-message-role=assistant]:not([data-streaming]) .markdown-body")].at(-1)?.lastElementChild?.textContent?.includes(end),
    text.split("\n").at(-1),
    { polling: 250, timeout: 120_000 },
  );
  await page.waitForTimeout(1000);
  const { frames, slow, tasks, start, longFrames } = await page.evaluate(() => {
    window.__stopFrames = true;
    const since = (xs) => xs.filter((t) => t.start >= window.__streamStart);
    return { frames: window.__frames, slow: window.__slowFrames, tasks: since(window.__longTasks), longFrames: since(window.__longFrames), start: window.__streamStart };
  });
  const trace = tracing ? JSON.parse((await app.browser.stopTracing()).toString()) : null;
  const during = tasks.filter((t) => t.start < ended - 200);
  const longest = (ts) => ms(Math.max(0, ...ts.map((t) => t.duration)));
  const sorted = [...frames].sort((a, b) => a - b);
  const busy = tasks.reduce((s, t) => s + t.duration, 0);
  console.log(
    `${label}: ${frames.length} frames, p50 ${sorted[sorted.length >> 1].toFixed(1)} ms, p95 ${pct(sorted, 0.95).toFixed(1)} ms, ` +
      `max ${sorted.at(-1).toFixed(1)} ms, ${frames.filter((f) => f > 50).length} over 50 ms; ` +
      `${tasks.length} long tasks (${ms(busy)} in all, longest ${longest(tasks)}; ${during.length} while streaming (the rest once it ended), longest ${longest(during)})`,
  );
  console.log(`  the page's main thread used ${ms(cpuStreaming)} of processor time while the answer streamed (${(cpuStreaming / (ended - start) * 100).toFixed(0)}% of one processor)`);
  loads.push(loadavg()[0]);
  streamFigures[label] = { longest: sorted.at(-1), over50: frames.filter((f) => f > 50).length, loads };
  // When the slow frames and long tasks came, from the turn's start, beside when its stream ended.
  const at = (t) => `+${(t / 1000).toFixed(2)} s`;
  if (slow.length || tasks.length) {
    console.log(`  stream ended ${at(ended - start)}; frames over 50 ms: ${slow.map(([t, d]) => `${d.toFixed(0)} ms ${at(t)}`).join(", ") || "none"}; ` +
      `long tasks: ${tasks.map((t) => `${t.duration.toFixed(0)} ms ${at(t.start - start)}`).join(", ") || "none"}`);
  }
  if (process.env.LUMORA_BENCH_FRAMES) {
    // Each long animation frame: its script (by entry point), then style and layout, then the rest of rendering.
    for (const f of longFrames) {
      const end = f.start + f.duration;
      const script = f.scripts.reduce((n, x) => n + x.duration, 0);
      const parts = [
        `script ${script.toFixed(0)}`, `style+layout ${(end - (f.styleAndLayoutStart || end)).toFixed(0)}`,
        `render ${(f.styleAndLayoutStart && f.renderStart ? f.styleAndLayoutStart - f.renderStart : 0).toFixed(0)} (rAF, observers)`,
      ];
      const top = [...f.scripts].sort((a, b) => b.duration - a.duration).slice(0, 4)
        .map((x) => `${x.duration.toFixed(0)} ${x.type} ${x.invoker} ${x.fn}@${x.url}${x.layout ? ` (forced layout ${x.layout.toFixed(0)})` : ""}`);
      console.log(`  long frame ${f.duration.toFixed(0)} ms ${at(f.start - start)}: ${parts.join(", ")}; ${top.join("; ")}`);
    }
  }
  if (trace) {
    printBusy(busyBetween(trace, "bench-stream-start", "bench-stream-end"));
    printLongTasks(longTasks(trace));
  }
}
const prose = Array.from({ length: 1250 }, (_, i) => "palabra ".repeat(8) + (i % 40 === 39 ? "\n\n" : "")).join("") + "fin de la prosa";
if (run("2")) await streamAndMeasure(PROSE, prose, "Escribe prosa");
if (run("2rich")) await streamAndMeasure(RICH, richAnswer(80000) + "fin de la respuesta rica", "Escribe con fórmulas");
{
  // The goal beside the plain answer streamed the same way, with the machine's 1-minute load over each stream.
  const rich = streamFigures[RICH];
  if (rich) {
    const prose = streamFigures[PROSE];
    const loadText = (l) => `${Math.min(...l).toFixed(1)}-${Math.max(...l).toFixed(1)}`;
    console.log(
      `summary: longest frame while the maths answer streams ${rich.longest.toFixed(1)} ms, ${rich.over50} over 50 ms; goal no frame over 50 ms: ` +
        `${rich.over50 === 0 ? "met" : "not met"} (load ${loadText(rich.loads)}` +
        (prose ? `; prose answer ${prose.longest.toFixed(1)} ms, ${prose.over50} over 50 ms, load ${loadText(prose.loads)})` : ")"),
    );
  }
}
await app.close();
}

// (3) Opening the 500-message thread on a fresh page, then again after visiting another thread.
if (run("3")) {
const cold = [];
const warm = [];
const runs = Math.max(3, Math.min(7, Math.round(samples / 6)));
for (let r = 0; r < runs; r++) {
  const a = await openApp({ seed: seedUser });
  await a.page.addInitScript(LONG_TASKS);
  await a.page.goto(a.host.url);
  await a.page.locator(`[data-thread-id="${THREAD}"] button`).first().waitFor();
  await a.page.waitForTimeout(1500); // the sign-in, warm-up and idle prefetches settle first
  const longestSince = async (t0) => a.page.evaluate((s) => Math.max(0, ...window.__longTasks.filter((t) => t.start >= s).map((t) => t.duration)), t0);
  let t0 = await a.page.evaluate(() => performance.now());
  await openLongThread(a.page);
  await a.page.waitForTimeout(1000);
  cold.push(await longestSince(t0));
  await a.page.locator(`[data-thread-id="${OTHER}"] button`).first().click();
  await a.page.getByText("Hola").waitFor();
  await a.page.waitForTimeout(500);
  t0 = await a.page.evaluate(() => performance.now());
  await openLongThread(a.page);
  await a.page.waitForTimeout(1000);
  warm.push(await longestSince(t0));
  await a.close();
}
console.log(`opening a 500-message thread, longest main-thread task: first time median ${ms(median(cold))} (max ${ms(Math.max(...cold))}), coming back median ${ms(median(warm))} (${runs} runs)`);
}

// (4) Memory: live DOM nodes and script heap after 100 streamed rich answers (about 2,000 characters each).
if (run("4")) {
  const a = await openApp({ seed: seedUser });
  await a.page.goto(a.host.url);
  await a.page.locator(`[data-thread-id="${OTHER}"] button`).first().click();
  await a.page.getByText("Hola").waitFor();
  const cdp = await a.context.newCDPSession(a.page);
  await cdp.send("Performance.enable");
  const measure = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { nodes: m.Nodes, heap: m.JSHeapUsedSize / 2 ** 20 };
  };
  const before = await measure();
  const answer = richAnswer(2000);
  const box = a.page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  for (let i = 0; i < 100; i++) {
    const text = `${answer}Respuesta ${i}.`;
    a.host.chat.script = async (t) => {
      await t.stream(text, 400, 20);
      t.complete();
    };
    await box.fill(`Pregunta ${i}`);
    await box.press("Enter");
    await a.page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: `Respuesta ${i}.` }).last().waitFor({ state: "attached" });
  }
  await a.page.waitForTimeout(1000);
  const after = await measure();
  console.log(
    `after 100 streamed rich answers in one thread: DOM nodes ${before.nodes} -> ${after.nodes}, ` +
      `script heap ${before.heap.toFixed(1)} -> ${after.heap.toFixed(1)} MB`,
  );
  await a.close();
}

// (5) Through the desktop test host and the real back end, when built: a turn to a loopback OpenAI-compatible model,
// from the model's first streamed content leaving the peer to its text on screen. A new thread's first turn may end
// before the event bus flushes, so its text is looked for in the whole list, not only in the streaming answer.
if (run("5") && testHostPath()) {
  const model = await startModelPeer();
  const real = await openApp({ real: true, peers: true });
  const p = real.page;
  await signInWithLocalModel(real, model.url);
  await p.evaluate(() => {
    window.__seen = new Map();
    new MutationObserver(() => {
      const text = document.querySelector("[role=log]")?.textContent ?? "";
      for (const m of text.matchAll(/clave(\d+)/g)) if (!window.__seen.has(m[1])) window.__seen.set(m[1], Date.now());
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const box = p.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  const turns = Math.min(samples, 15);
  const realLatencies = [];
  for (let i = 0; i < turns; i++) {
    const answer = textAnswer(`clave${i} y algo más de texto para la respuesta.`, 64);
    model.answers.push(answer);
    await box.fill(`Pregunta ${i}`);
    await box.press("Enter");
    const seen = await p.waitForFunction((k) => window.__seen.get(k), String(i), { polling: 5, timeout: 30000 });
    realLatencies.push((await seen.jsonValue()) - answer.sentAt);
    await p.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: `clave${i}` }).waitFor();
  }
  realLatencies.sort((a, b) => a - b);
  console.log(`lumora-test-host: model's first streamed content to text on screen: p50 ${realLatencies[turns >> 1]} ms, p90 ${pct(realLatencies, 0.9)} ms (${turns} turns)`);
  await real.close();
  await model.close();
} else if (run("5")) {
  console.log("lumora-test-host not built: the figures through the real back end are skipped (make build)");
}
