// Front-end figures: the size of every script and style chunk (raw and gzip), the largest script chunk, and the time
// from navigation to the interactive main layout of a signed-in user (stored session), in headless Chromium. The
// time includes the shell's fixed 500 ms warm-up pause. Served by the test-only fake host until the desktop test
// host carries the sign-in commands.
//   node bench/page_bench.mjs [runs]
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { openApp } from "../tests/e2e/harness.mjs";

const dist = fileURLToPath(new URL("../dist/assets", import.meta.url));
let largest = { file: "", gzip: 0 };
for (const file of readdirSync(dist).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(join(dist, file));
  const gzip = gzipSync(bytes, { level: 9 }).length / 1024;
  if (file.endsWith(".js") && gzip > largest.gzip) largest = { file, gzip };
  console.log(`${file}: ${(bytes.length / 1024).toFixed(1)} kB, gzip ${gzip.toFixed(1)} kB`);
}
console.log(`largest script chunk: ${largest.file}, gzip ${largest.gzip.toFixed(1)} kB`);

const runs = Number(process.argv[2] ?? 7);
const times = [];
for (let i = 0; i < runs; i++) {
  const app = await openApp({ seed: (h) => (h.state.storedUser = h.userFor("ana@lumora.edu.example")) });
  const start = Date.now();
  await app.page.goto(app.host.url);
  await app.page.locator('main[data-view="chat"]').waitFor();
  await app.page.getByRole("button", { name: "Mis archivos" }).click();
  await app.page.locator('main[data-view="files"]').waitFor();
  times.push(Date.now() - start);
  await app.close();
}
times.sort((a, b) => a - b);
console.log(`time to interactive main layout (fake host, ${runs} runs): median ${times[runs >> 1]} ms, min ${times[0]} ms, max ${times.at(-1)} ms`);

// Through the desktop test host (when built): time to the interactive sign-in screen, the furthest the page gets
// there until the host answers the sign-in commands.
import { testHostPath } from "../tests/e2e/realHost.mjs";
if (testHostPath()) {
  const hostTimes = [];
  for (let i = 0; i < runs; i++) {
    const app = await openApp({ real: true });
    const start = Date.now();
    await app.page.goto(app.host.url);
    await app.page.getByLabel("Email").fill("ana@lumora.edu.example");
    await app.page.getByRole("button", { name: "Iniciar sesión con Microsoft" }).waitFor();
    hostTimes.push(Date.now() - start);
    await app.close();
  }
  hostTimes.sort((a, b) => a - b);
  console.log(`time to interactive sign-in screen (lumora-test-host, ${runs} runs): median ${hostTimes[runs >> 1]} ms, min ${hostTimes[0]} ms, max ${hostTimes.at(-1)} ms`);
}
