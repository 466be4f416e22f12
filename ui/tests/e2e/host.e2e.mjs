// The built page served by the desktop host's test transport (lumora-test-host) with whatever back end this tree
// has: its content-security policy, bridge, event stream and log path. Sign-in and configuration flows run here
// once the host carries those commands; until then the page must still reach the sign-in screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";

test("the page under the real test host: policy, bridge, window operations, events and the log", { skip }, async () => {
  const app = await openApp({ real: true });
  const { page, host } = app;
  try {
    await app.goto();
    await page.getByText("Cargando...").waitFor();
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

    // The page's log lines reach the session log under "Frontend:".
    await page.evaluate(() => window.dispatchEvent(new Event("beforeunload")));
    const line = await waitFor(() => host.logLines().find((l) => l.includes("Frontend:AuthContext")), 10_000);
    assert.match(line, /Checking for existing session/);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
