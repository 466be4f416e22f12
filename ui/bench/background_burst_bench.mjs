// The page's renderer over a burst of turns that another client sends into a thread the page does not show,
// through the real test host and a loopback model: event listeners, live script heap (after a garbage collection)
// and DOM nodes before, every 50 turns, and after. The browser test runs a shorter burst with bounds.
//   node bench/background_burst_bench.mjs [turns]     (650 by default)
import { openApp } from "../tests/e2e/harness.mjs";
import { testHostPath } from "../tests/e2e/realHost.mjs";
import { startModelPeer } from "../tests/e2e/modelPeer.mjs";
import { backgroundBurst, describeFigures, showOneAnswer } from "../tests/e2e/backgroundBurst.mjs";

const turns = Number(process.argv[2] ?? 650);
if (!testHostPath()) {
  console.log("background burst: lumora-test-host is not built in this tree; skipped");
  process.exit(0);
}
const model = await startModelPeer();
const app = await openApp({ real: true, peers: true });
try {
  await showOneAnswer(app, model);
  const { before, during, after, seconds } = await backgroundBurst(app, model, { turns, every: 50 });
  console.log(`background burst: ${turns} turns in ${seconds.toFixed(1)} s`);
  console.log(`  before:     ${describeFigures(before)}`);
  for (const s of during) console.log(`  turn ${String(s.turn).padStart(4)}: ${describeFigures(s)}`);
  console.log(`  after:      ${describeFigures(after)}`);
  const most = (key) => Math.max(...during.map((s) => s[key]), after[key]);
  console.log(`  growth at most: ${most("listeners") - before.listeners} listeners, ${(most("heapMB") - before.heapMB).toFixed(1)} MB heap, ${most("nodes") - before.nodes} nodes`);
} finally {
  await app.close();
  await model.close();
}
