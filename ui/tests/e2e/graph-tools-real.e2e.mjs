// The assistant's directory and calendar tools through the real test host, with the loopback Graph refusing every
// request: each tool row's red box says the failure in the window's Spanish, as the sync paths say a refusal, and a
// call without a required argument says which one is missing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signInWithLocalModel } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";
import { startModelPeer, textAnswer, toolAnswer } from "./modelPeer.mjs";
import { englishOnScreen } from "./spanishCheck.mjs";

const skip = testHostPath() ? false : "lumora-test-host is not built in this tree";
const REFUSED = "No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied.";

// [tool, arguments, the red box's text]
const CASES = [
  ["get_my_manager", {}, REFUSED],
  ["search_people", { query: "Luis" }, REFUSED],
  ["get_my_profile", {}, REFUSED],
  ["get_my_direct_reports", {}, REFUSED],
  ["get_user_profile", { user_id: "luis@lumora.edu.example" }, REFUSED],
  ["get_event_details", { event_id: "evt-1" }, REFUSED],
  ["search_calendar", { query: "claustro" }, REFUSED],
  ["get_event_details", {}, "Falta el dato obligatorio «event_id»."],
];

const MALFORMED = "La respuesta de Microsoft 365 no es válida.";
const WRONG_ARGUMENT = "Un dato de la solicitud tiene un tipo no válido.";

// Graph answering with a page that is no JSON (a proxy's), and a call whose argument has the wrong type.
const MALFORMED_CASES = [
  ["get_my_manager", {}, MALFORMED],
  ["search_people", { query: "Luis" }, MALFORMED],
  ["get_my_profile", {}, MALFORMED],
  ["get_event_details", { event_id: "evt-1" }, MALFORMED],
  ["get_event_details", { event_id: 5 }, WRONG_ARGUMENT],
];

/** Asks the model peer for each tool call in turn and checks the text of its row's red box. */
async function expectToolRows(app, model, cases, first) {
  const { page } = app;
  const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  for (const [n, [tool, args, expected]] of cases.entries()) {
    const i = first + n;
    model.answers.push(toolAnswer(tool, args, `call_${i}`), textAnswer(`Listo ${i}.`));
    await box.fill(`Pregunta ${i}`);
    await box.press("Enter");
    await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: `Listo ${i}.` }).waitFor({ timeout: 60_000 });
    const row = page.locator("[data-tool-row]").last();
    assert.equal(await row.getAttribute("data-status"), "error", `${tool} failed`);
    const red = (await row.locator("pre").first().innerText()).trim();
    assert.equal(red, expected, `${tool} ${JSON.stringify(args)}`);
  }
}

test("real host: a malformed Graph answer and a wrong argument type read as one Spanish sentence on the tool rows", { skip }, async () => {
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true });
  try {
    await signInWithLocalModel(app, model.url);
    await app.host.invoke("update_integration", { integration: "calendar", enabled: true });
    app.host.identity.graph.refusal = { status: 200, type: "text/html", body: "<html><body>Puerta de enlace</body></html>" };
    await expectToolRows(app, model, MALFORMED_CASES, 0);
    assert.deepEqual(await englishOnScreen(app.page), []);
    await app.shot("49-real-host-graph-tools-malformed");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await model.close();
  }
});

test("real host: the directory and calendar tools' failures against a refusing Graph read as Spanish sentences", { skip }, async () => {
  const model = await startModelPeer();
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    await signInWithLocalModel(app, model.url);
    await host.invoke("update_integration", { integration: "calendar", enabled: true });
    host.identity.graph.refusal = { status: 403, body: { error: { code: "Forbidden", message: "Access is denied.", innerError: { "request-id": "r-1" } } } };
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    for (const [i, [tool, args, expected]] of CASES.entries()) {
      model.answers.push(toolAnswer(tool, args, `call_${i}`), textAnswer(`Listo ${i}.`));
      await box.fill(`Pregunta ${i}`);
      await box.press("Enter");
      await page.locator("[data-message-role=assistant]:not([data-streaming])", { hasText: `Listo ${i}.` }).waitFor({ timeout: 60_000 });
      // The turn's row is the newest one drawn (rows of older turns far above are let go).
      const row = page.locator("[data-tool-row]").last();
      assert.equal(await row.getAttribute("data-status"), "error", `${tool} failed`);
      const red = (await row.locator("pre").first().innerText()).trim();
      assert.equal(red, expected, `${tool} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(await englishOnScreen(page), []);
    await app.shot("49-real-host-graph-tools-refused");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await model.close();
  }
});
