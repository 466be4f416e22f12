// The desktop host's own test transport: starts `lumora-test-host` (built with the real back end from this tree)
// with a temporary application-data folder, and offers the same helpers as the fake host where it can. With
// `peers`, the identity platform, Graph and the organisation's configuration service point at a loopback identity
// peer (through LUMORA_TEST_ENDPOINTS and the stored configuration), so that a user can sign in for real.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startIdentityPeer } from "./identityPeer.mjs";

const root = fileURLToPath(new URL("../../..", import.meta.url));

/** The test host executable, or null when this tree has not built it. */
export function testHostPath() {
  const candidates = [process.env.LUMORA_TEST_HOST, join(root, "build/bin/lumora-test-host")];
  return candidates.find((p) => p && existsSync(p)) ?? null;
}

function launch(env) {
  const child = spawn(testHostPath(), [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^lumora-test-host (\S+)$/m.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`lumora-test-host exited with ${code}`)));
  });
  const stop = async () => {
    child.stdin.end();
    await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
  };
  return { url, stop };
}

/** `identity` holds the identity peer's options (its user) when `peers` is set. */
/** A command of the back end, called as the page calls it. */
async function invokeAt(url, cmd, args = {}) {
  const r = await fetch(`${url.origin}/__lumora/ipc`, {
    method: "POST",
    headers: { "X-Lumora-Token": url.hash.replace("#token=", ""), "X-Lumora-Window": "main", Origin: url.origin, "Content-Type": "application/json" },
    body: JSON.stringify({ cmd, args }),
  });
  const reply = await r.json();
  if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
}

/**
 * With `appData`, the host runs on that (caller-owned) data folder and leaves it in place when it stops.
 * `endpoints` adds service addresses to the loopback ones (e.g. a model file server). The first-run set-up is
 * marked done once the host runs (its start-up stays that of a fresh profile, the survey date is set) unless
 * `setupDone` is false.
 */
export async function startRealHost({ peers = false, identity: identityOptions = {}, appData: givenAppData, endpoints: extraEndpoints = {}, setupDone = true } = {}) {
  const appData = givenAppData ?? mkdtempSync(join(tmpdir(), "lumora-ui-"));
  const env = { ...process.env, APPDATA: appData, HOME: appData };
  let identity = null;
  if (peers) {
    identity = await startIdentityPeer(identityOptions);
    const endpoints = { microsoft_identity_url: identity.url, microsoft_graph_url: identity.graphUrl, sign_in_callback_port: String(await freePort()), ...extraEndpoints };
    writeFileSync(join(appData, "endpoints.json"), JSON.stringify(endpoints));
    env.LUMORA_TEST_ENDPOINTS = join(appData, "endpoints.json");
    // A first start saves the configuration with the organisation's address moved to the loopback peer.
    const first = launch(env);
    const firstUrl = new URL(await first.url);
    const call = (cmd, args) => invokeAt(firstUrl, cmd, args);
    const config = await call("get_config", {});
    await call("update_config", { config: { ...config, backend_url: identity.url } });
    await first.stop();
  } else if (Object.keys(extraEndpoints).length) {
    writeFileSync(join(appData, "endpoints.json"), JSON.stringify(extraEndpoints));
    env.LUMORA_TEST_ENDPOINTS = join(appData, "endpoints.json");
  }
  const host = launch(env);
  const url = await host.url;
  if (setupDone) {
    const call = (cmd, args) => invokeAt(new URL(url), cmd, args);
    await call("mark_setup_complete");
    // The checks after set-up would otherwise seed the survey date right after sign-in, racing the test's own
    // configuration changes; a test of the reminder sets the date itself.
    const config = await call("get_config", {});
    if (config.survey_last_shown_at == null) {
      await call("update_config", { config: { ...config, survey_last_shown_at: Math.floor(Date.now() / 1000) } });
    }
  }
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace("#token=", "");
  const headers = { "X-Lumora-Token": token, "Content-Type": "application/json" };
  return {
    url,
    token,
    identity,
    appData,
    state: { origin },
    /** Calls a back-end command as the page would (to read or change what the back end holds). */
    invoke: (cmd, args) => invokeAt(new URL(url), cmd, args),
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
      await host.stop();
      await identity?.close();
      if (!givenAppData) rmSync(appData, { recursive: true, force: true });
    },
  };
}
