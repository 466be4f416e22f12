// Speech through the real back end and a loopback speech service, in Chromium with its fake microphone: an answer
// read aloud from its speaker button, a spoken question in the voice mode (recorded, sent as 16 kHz WAV,
// transcribed, answered, read aloud, and listening again), and the mini chat on another view.
import { test } from "node:test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { openApp, signInWithLocalModel, waitFor } from "./harness.mjs";
import { testHostPath } from "./realHost.mjs";
import { startModelPeer, textAnswer } from "./modelPeer.mjs";
import { startSpeechPeer } from "./speechPeer.mjs";

const FAKE_AUDIO = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"];

test("voice: an answer read aloud, a spoken question answered aloud, and the mini chat", async (t) => {
  if (!testHostPath()) return t.skip("the test host is not built");
  const model = await startModelPeer();
  const speech = await startSpeechPeer();
  const app = await openApp({ real: true, peers: true, endpoints: speech.endpoints, chromiumArgs: FAKE_AUDIO });
  try {
    const { page, host } = app;
    await signInWithLocalModel(app, model.url);
    // Speech output is switched on in the settings file, with the user's own key for the "eastus" region.
    const config = await host.invoke("get_config", {});
    await host.invoke("update_config", { config: { ...config, voice: { ...config.voice, enabled: true, speech_key: "clave-de-voz-123", speech_region: "eastus" } } });
    await page.reload();
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    await box.waitFor({ timeout: 30_000 });

    model.answers.push(textAnswer("Claro, **con gusto**. Mira [la guía](https://docs.example/guia) y `npm ci`."));
    await box.fill("Hola");
    await box.press("Enter");
    const answer = page.locator("[data-message-role=assistant]:not([data-streaming])").last();
    await answer.getByText("con gusto").waitFor({ timeout: 30_000 });
    await answer.getByRole("button", { name: "Leer en voz alta" }).click();
    await waitFor(() => speech.tts().length === 1, 30_000);
    const ssml = speech.tts()[0].body.toString("utf8");
    assert.match(ssml, /<prosody rate='\+0%'>Claro, con gusto\. Mira la guía y npm ci\.<\/prosody>/);
    assert.equal(speech.tts()[0].headers["ocp-apim-subscription-key"], "clave-de-voz-123");
    // The silent answer plays to its end and the button is a speaker again.
    await answer.getByRole("button", { name: "Pausar lectura" }).waitFor({ timeout: 30_000 });
    await app.shot("90-voice-answer-playing");
    await answer.getByRole("button", { name: "Leer en voz alta" }).waitFor({ timeout: 30_000 });

    // The voice mode: speak, stop, and the answer comes back spoken; then it listens again.
    model.answers.push(textAnswer("Son las tres de la tarde."));
    await page.getByRole("button", { name: "Modo de voz" }).click();
    await page.getByText("Toca para hablar").waitFor();
    await app.shot("91-voice-mode-idle");
    await page.getByRole("button", { name: "Hablar" }).click();
    await page.getByText("Escuchando...").waitFor();
    await page.waitForTimeout(1500);
    await app.shot("92-voice-mode-listening");
    await page.getByRole("button", { name: "Detener grabación" }).click();
    await waitFor(() => speech.stt().length === 1, 30_000);
    const recognition = speech.stt()[0];
    assert.equal(recognition.query, "?language=es-MX");
    assert.equal(recognition.headers["content-type"], "audio/wav; codecs=audio/pcm; samplerate=16000");
    assert.equal(recognition.body.subarray(0, 4).toString("latin1"), "RIFF");
    assert.equal(recognition.body.readUInt32LE(24), 16000);
    assert.ok(recognition.body.length > 44 + 16000, `about a second of speech or more (${recognition.body.length} bytes)`);
    await waitFor(() => model.requests.some((r) => r.body.includes("¿Qué hora es?")), 30_000);
    await waitFor(() => speech.tts().length === 2, 30_000);
    assert.match(speech.tts()[1].body.toString("utf8"), /Son las tres de la tarde\./);
    await page.locator("[data-voice-state=speaking]").waitFor({ timeout: 30_000 }).catch(() => undefined);
    // When the spoken answer ends, the next recording starts by itself.
    await page.getByText("Escuchando...").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Salir" }).click();
    await page.locator("[data-message-role=user]", { hasText: "¿Qué hora es?" }).waitFor();
    await page.locator("[data-message-role=assistant]", { hasText: "Son las tres de la tarde." }).waitFor();
    await app.shot("93-voice-mode-conversation");
    assert.equal(speech.stt().length, 1, "leaving the mode cancels the recording it had started");

    // The mini chat on another view: the same thread, collapsed and expanded.
    await page.getByRole("button", { name: "Mis archivos" }).click();
    const bar = page.getByRole("button", { name: "Abrir chat" });
    await bar.waitFor();
    await bar.click();
    const panel = page.getByTestId("mini-chat-panel");
    await panel.getByText("Son las tres de la tarde.").waitFor();
    await panel.getByRole("button", { name: "Historial" }).click();
    await page.getByRole("menuitem", { name: "Hola" }).waitFor();
    await page.keyboard.press("Escape");
    await panel.getByPlaceholder(/¿En qué puedo ayudarte hoy/).fill("Sigue aquí");
    await app.shot("94-mini-chat-expanded");
    await panel.getByRole("button", { name: "Expandir" }).click();
    await page.locator('main[data-view="chat"]').waitFor();
    // The chat screen shows the same thread with the same text in its input.
    await page.locator("[data-message-role=assistant]", { hasText: "Son las tres de la tarde." }).waitFor();
    assert.equal(await page.getByPlaceholder(/¿En qué puedo ayudarte hoy/).inputValue(), "Sigue aquí");
    assert.equal(await page.getByTestId("mini-chat-panel").count(), 0);
    // The key stays out of the log and is stored sealed.
    assert.ok(host.logLines().some((l) => l.includes("Synthesized")), "the speech lines are logged");
    assert.ok(!host.logLines().some((l) => l.includes("clave-de-voz-123")), "the key is never logged");
    const stored = readFileSync(join(host.appData, "lumora", "config.json"), "utf8");
    assert.ok(!stored.includes("clave-de-voz-123") && /"speech_key": "enc:v1:/.test(stored), "the key is stored sealed");
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
    await speech.close();
    await model.close();
  }
});
