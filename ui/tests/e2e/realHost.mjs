// The desktop host's own test transport: starts `lumora-test-host` (built with the real back end from this tree)
// with a temporary application-data folder, and offers the same helpers as the fake host where it can.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../..", import.meta.url));

/** The test host executable, or null when this tree has not built it. */
export function testHostPath() {
  const candidates = [process.env.LUMORA_TEST_HOST, join(root, "build/bin/lumora-test-host")];
  return candidates.find((p) => p && existsSync(p)) ?? null;
}

export async function startRealHost() {
  const appData = mkdtempSync(join(tmpdir(), "lumora-ui-"));
  const child = spawn(testHostPath(), [], { env: { ...process.env, APPDATA: appData, HOME: appData }, stdio: ["pipe", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^lumora-test-host (\S+)$/m.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`lumora-test-host exited with ${code}`)));
  });
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace("#token=", "");
  const headers = { "X-Lumora-Token": token, "Content-Type": "application/json" };
  return {
    url,
    token,
    state: { origin },
    async emit(event, payload = null) {
      const r = await fetch(`${origin}/__test/emit`, { method: "POST", headers, body: JSON.stringify({ event, payload }) });
      if (!r.ok) throw new Error(`emit failed: ${r.status}`);
    },
    /** The recorded window, dialog, opener and notification operations, as {plugin, operation, args}. */
    async operations() {
      return (await fetch(`${origin}/__test/calls`, { headers })).json();
    },
    /** Every line the session log holds. */
    logLines() {
      const dir = join(appData, "lumora", "logs");
      if (!existsSync(dir)) return [];
      return readdirSync(dir).flatMap((f) => readFileSync(join(dir, f), "utf8").split("\n").filter(Boolean));
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
      rmSync(appData, { recursive: true, force: true });
    },
  };
}
