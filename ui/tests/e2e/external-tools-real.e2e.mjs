// External tool servers through the real test host: a server listed in external_servers.json (the protocol's
// reference server, run by the machine's Node over standard input/output) connects at start, its tools appear in
// the chat's tools popover, and a turn of the loopback model calls one of them end to end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openApp, signInWithLocalModel, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";
import { startModelPeer, textAnswer, toolAnswer } from "./modelPeer.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const referenceServer = resolve(here, "../../../.deps/mcp-reference-server/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
const skip = !testHostPath() ? "lumora-test-host is not built in this tree"
  : !existsSync(referenceServer) ? "the reference server is not installed (scripts/bootstrap installs it)" : false;

test("real host: an external server's tools are listed in the tools popover and one is called by a chat turn", { skip }, async () => {
  const work = mkdtempSync(join(tmpdir(), "lumora-external-e2e-"));
  const appData = join(work, "appdata");
  mkdirSync(join(appData, "lumora"), { recursive: true });
  const servers = { servers: [{ name: "everything", command: process.execPath, args: [referenceServer, "stdio"], env: {}, enabled: true, auto_connect: true, remote_url: null }] };
  writeFileSync(join(appData, "lumora", "external_servers.json"), JSON.stringify(servers));
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true, appData });
  const { page, host } = app;
  try {
    await signInWithLocalModel(app, model.url);
    await waitFor(async () => (await host.invoke("get_mcp_servers_info", {})).servers.some((s) => s.tools.some((t) => /echo/.test(t.name))), 30_000);

    await page.getByRole("button", { name: "Herramientas disponibles" }).click();
    // External tools are grouped under one entry, each named after its server.
    await page.getByRole("button", { name: /Servidores Externos/ }).click();
    await page.getByText("ext_everything_echo").waitFor();
    await page.getByText("ext_everything_echo").scrollIntoViewIfNeeded();
    await app.shot("e1-tools-popover-external");
    await page.keyboard.press("Escape");

    model.answers.push(toolAnswer("ext_everything_echo", { message: "hola desde Lumora" }, "call_0"), textAnswer("Eco recibido."));
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    await box.fill("Haz eco");
    await box.press("Enter");
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: "Eco recibido." }).waitFor({ timeout: 30_000 });
    const followUp = JSON.parse(model.requests.filter((r) => r.path.endsWith("/chat/completions")).at(-1).body);
    const toolResult = followUp.messages.filter((m) => m.role === "tool").at(-1).content;
    assert.match(toolResult, /hola desde Lumora/);
    await app.shot("e2-external-tool-called");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await model.close();
    rmSync(work, { recursive: true, force: true });
  }
});
