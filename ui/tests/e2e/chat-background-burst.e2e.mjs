// A burst of turns another client sends into a thread the page does not show, through the real test host and a
// loopback model: the page's event listeners, script heap and DOM stay flat over it (a per-turn leak of a listener,
// a held message or a drawn notice would grow them by hundreds or thousands), the shown thread keeps its answer and
// one notice says the other thread has answers. The bench `ui/bench/background_burst_bench.mjs` runs longer bursts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";
import { startModelPeer } from "./modelPeer.mjs";
import { backgroundBurst, describeFigures, showOneAnswer } from "./backgroundBurst.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";
// 650 turns take some 45 s on an idle machine (each turn sends the whole, growing thread): the bench runs those.
const TURNS = 150;

test(`real host: ${TURNS} turns of another client into another thread leave the page's listeners, heap and nodes flat`, { skip, timeout: 240_000 }, async () => {
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true });
  const { page } = app;
  try {
    await showOneAnswer(app, model);

    const { before, during, after, seconds } = await backgroundBurst(app, model, { turns: TURNS, every: 25 });
    console.log(`# ${TURNS} turns in ${seconds.toFixed(1)} s; before: ${describeFigures(before)}`);
    for (const s of during) console.log(`#   after ${s.turn}: ${describeFigures(s)}`);
    console.log(`# after: ${describeFigures(after)}`);
    await app.shot("96-background-burst-after");

    // Bounds a leak per turn breaks many times over: a listener per turn is 150 more, a held answer or a notice
    // per turn some hundred kilobytes and nodes each.
    for (const [when, f] of [...during.map((s) => [`after turn ${s.turn}`, s]), ["after the burst", after]]) {
      assert.ok(f.listeners <= before.listeners + 40, `listeners ${when}: ${f.listeners} (before: ${before.listeners})`);
      assert.ok(f.heapMB <= before.heapMB + 24, `heap ${when}: ${f.heapMB.toFixed(1)} MB (before: ${before.heapMB.toFixed(1)} MB)`);
      assert.ok(f.nodes <= before.nodes + 400, `nodes ${when}: ${f.nodes} (before: ${before.nodes})`);
    }
    // The shown thread is untouched; the other one has one notice, not one per answer.
    assert.equal(await page.locator("[data-message-role=assistant]").count(), 1);
    assert.equal(await page.getByText(/Pregunta de fondo|Respuesta de fondo/).count(), 0, "nothing of the other thread is drawn");
    assert.ok(await page.locator("[data-sonner-toast]").count() <= 1, "one notice at most");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await model.close();
  }
});
