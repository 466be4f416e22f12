// The chat view in a real browser: streamed markdown and math, a tool round with each approval decision, citations
// and their hover card, cancel mid-stream, a model error in Spanish, two threads at once, reload restoring the
// thread exactly, a dropped file, the model settings, and a thread of 500 messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signIn, waitFor } from "./harness.mjs";
import { englishOnScreen } from "./spanishCheck.mjs";

async function chatApp(body) {
  const app = await openApp();
  try {
    await app.goto();
    await signIn(app);
    await app.page.locator('main[data-view="chat"]').waitFor();
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

const ANSWER = "## Resultado\n\nLa fórmula es \\(E = mc^2\\) y la tabla:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] hecho\n\nSegún el informe [1], el correo [2] y el archivo de OneDrive [3]. Ver C:\\Docs\\plan.docx <b>sin html</b>";
// A OneDrive file as the search cites it when it was indexed from its downloaded copy: the copy's name, and the
// document's words (the search cut the extractor's frame off by where it sat in the file's text).
const ONEDRIVE_COPY = "ctx_01INMTBC7HIGNR4KUTLKY7L5MCSQ6PLGNT_Informe_trimestral.docx";
const CITATIONS = [
  { id: 5, citation_type: "file", ref_number: 1, name: "informe.pdf", path: "/home/ana/informe.pdf", origin: "toolresult", excerpt: "Ventas del trimestre" },
  { id: "m1", citation_type: "email", ref_number: 2, name: "Correo de Luis", path: "", origin: "recall" },
  { id: 9, citation_type: "file", ref_number: 3, name: ONEDRIVE_COPY, path: "OneDrive:/Documentos/Informe_trimestral.docx", origin: "toolresult",
    section_title: ONEDRIVE_COPY,
    page_number: 1, excerpt: "### Página 1\n\nLas ventas crecieron un 12 % en el trimestre." },
];

async function send(page, text) {
  const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
  await box.fill(text);
  await box.press("Enter");
}

async function visibleText(page) {
  return page.locator("[data-message-role=assistant]").last().innerText();
}

test("a OneDrive citation whose excerpt was stored with the search tool's header shows the document's words", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    const path = "OneDrive:/drive/root:/Documents/Informe trimestral.docx";
    host.chat.script = async (t) => {
      await t.stream("Según el informe [1], las ventas crecieron.");
      t.complete({ citations: [{ id: 11, citation_type: "file", ref_number: 1, name: "Informe trimestral.docx", path, origin: "toolresult",
        // As the chunker folded the header lines that name the file for the model into the text.
        excerpt: "Archivo: Informe trimestral.docx Ubicacion: OneDrive/drive/root:/Documents/Informe trimestral.docx Las ventas del trimestre crecieron un 12 % frente al anterior." }] });
    };
    await send(page, "¿Cómo fueron las ventas?");
    await page.getByRole("button", { name: "Cita 1: Informe trimestral.docx" }).hover();
    const card = page.locator("[data-citation-card]");
    await card.getByText("Las ventas del trimestre crecieron un 12 % frente al anterior.").waitFor();
    const cardText = await card.innerText();
    for (const raw of ["Archivo:", "Ubicacion", "drive/root"]) assert.ok(!cardText.includes(raw), `the card shows "${raw}": ${cardText}`);
    // Where the file is, as the user knows the drive's folders.
    await card.getByText("OneDrive/Documents/Informe trimestral.docx", { exact: true }).waitFor();
    await app.shot("31c-chat-onedrive-citation-header");
  }));

test("a streamed answer with markdown, math, a tool approval and citations; reload restores it exactly", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    const decisions = [];
    // The decision's badge lives only while the turn streams: a turn waits here until the test has seen it.
    let badgeSeen = Promise.resolve();
    host.chat.script = async (t) => {
      await t.stream("Voy a leer el archivo.");
      t.step();
      const call = t.tool("fs_write_file", { path: "/home/ana/nota.txt", content: "hola" });
      const decision = await call.approval(`ap-${decisions.length}`);
      decisions.push(decision);
      await badgeSeen;
      if (decision === "reject") call.error("El usuario rechazó la herramienta");
      else call.complete({ result_text: "escrito", elapsed_ms: 40 });
      t.step();
      await t.stream(ANSWER, 12, 10);
      t.complete({ citations: CITATIONS });
    };
    await send(page, "Resume el informe");
    await page.getByText("Confirmar: Creando archivo").waitFor();
    await app.shot("30-chat-approval-waiting");
    await page.getByRole("button", { name: "Permitir", exact: true }).click();
    await page.getByText("Resultado", { exact: true }).waitFor();
    await page.locator(".katex").first().waitFor();
    await page.locator("[data-message-role=assistant]:not([data-streaming]) .katex").first().waitFor();
    assert.deepEqual(decisions, ["allow_once"]);
    assert.deepEqual(host.calls("respond_to_tool_approval").map((c) => c.args), [{ approvalId: "ap-0", decision: "allow_once" }]);
    // Raw HTML is never rendered; GFM tables and task lists are.
    assert.equal(await page.locator("[data-message-role=assistant] b").count(), 0);
    await page.locator("[data-message-role=assistant] table").waitFor();
    await page.locator("[data-message-role=assistant] input[type=checkbox]").waitFor();
    await page.locator('[data-file-path="C:\\\\Docs\\\\plan.docx"]').waitFor();
    const streamed = await visibleText(page);
    // Citations: two badges, the hover card, the sources list.
    const badge = page.getByRole("button", { name: "Cita 1: informe.pdf" });
    await badge.hover();
    await page.locator("[data-citation-card]").getByText("Ventas del trimestre").waitFor();
    await page.locator("[data-citation-card]").getByText("Resultado de búsqueda").waitFor();
    await app.shot("31-chat-citation-hover");
    await page.mouse.move(5, 5);
    await page.locator("[data-citation-card]").waitFor({ state: "detached" });
    // The OneDrive file: its own name, wrapped inside the card, and the document's words without the frame.
    await page.getByRole("button", { name: "Cita 3: Informe_trimestral.docx" }).hover();
    const card = page.locator("[data-citation-card]");
    await card.getByText("Las ventas crecieron un 12 % en el trimestre.").waitFor();
    const cardText = await card.innerText();
    for (const raw of ["ctx_", "###", "Contenido del Documento"]) assert.ok(!cardText.includes(raw), `the card shows "${raw}": ${cardText}`);
    const [cardBox, nameBox] = await Promise.all([card.boundingBox(), card.getByText("Informe_trimestral.docx").first().boundingBox()]);
    assert.ok(nameBox.x + nameBox.width <= cardBox.x + cardBox.width + 1, "the name stays within the card");
    await app.shot("31b-chat-onedrive-citation");
    await page.mouse.move(5, 5);
    await card.waitFor({ state: "detached" });
    await page.getByText("3 fuentes consultadas").click();
    await page.getByText("Correo de Luis").waitFor();
    await badge.click();
    await waitFor(() => host.calls("open_file_in_system").some((c) => c.args.path === "/home/ana/informe.pdf"));
    await app.shot("32-chat-answer");

    await page.reload();
    await page.getByRole("button", { name: "Resume el informe" }).click();
    await page.locator(".katex").first().waitFor();
    await page.getByText("Creando archivo").waitFor();
    assert.equal(await visibleText(page), streamed, "the thread after a reload reads as it was streamed");

    // The other two decisions.
    for (const [label, decision, badgeText] of [["Rechazar", "reject", "Rechazado"], ["Este turno", "allow_turn", "Permitido (turno)"]]) {
      let release;
      badgeSeen = new Promise((resolve) => (release = resolve));
      await send(page, `Otra vez ${decision}`);
      await page.getByRole("button", { name: label, exact: true }).click();
      await page.getByText(badgeText).waitFor();
      release();
      await page.locator("[data-message-role=assistant]:not([data-streaming])").nth(decisions.length - 1).waitFor();
    }
    await page.getByText("El usuario rechazó la herramienta").first().waitFor();
    await app.shot("33-chat-approval-decisions");
    assert.deepEqual(decisions, ["allow_once", "reject", "allow_turn"]);
    // The decisions stay on their rows once the turns have ended, also when the thread is opened again.
    await page.reload();
    await page.getByRole("button", { name: "Resume el informe" }).click();
    await page.getByText("Rechazado", { exact: true }).waitFor();
    await page.getByText("Permitido (turno)", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Rechazar", exact: true }).count(), 0, "a stored answer asks nothing");
  }));

test("cancel mid-stream, a model error in Spanish, and two threads streaming while switching", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    host.chat.script = async (t, args) => {
      if (args.message.startsWith("falla")) {
        await t.stream("Empiezo");
        t.step();
        // A tool answers its failure as a JSON document; then the model service fails (a 500, four times).
        const read = t.tool("read_file", { path: "/etc/shadow" });
        read.error(JSON.stringify({ error: true, message: "La ruta «/etc/shadow» está fuera de las carpetas permitidas: solo se pueden leer las carpetas indexadas." }, null, 2));
        t.step();
        t.fail("Error al procesar la respuesta del modelo: The server had an error while processing your request. Sorry about that!");
      }
      await t.stream(`Respuesta larga para ${args.message}. `.repeat(40), 8, 20);
      if (t.cancelled()) return t.cancel();
      t.complete();
    };
    await send(page, "primera");
    await page.getByText("Respuesta larga para primera").first().waitFor();
    await page.getByRole("button", { name: "Detener" }).click();
    await page.getByText("Detenido").waitFor();
    assert.equal(host.calls("cancel_chat").length, 1);
    await app.shot("34-chat-cancelled");

    await page.getByRole("button", { name: "Nuevo chat" }).click();
    await send(page, "falla por favor");
    await page.getByText("Error al enviar mensaje").waitFor();
    const toast = page.locator("[data-sonner-toast]", { hasText: "Error al enviar mensaje" });
    await toast.getByText(/^Error al procesar la respuesta del modelo\. Detalle: The server had an error/).waitFor();
    await page.getByText("falla por favor").first().waitFor();
    // The failed tool's box shows the tool's own sentence, not its JSON document.
    const box = page.locator('[data-tool-row][data-status="error"] pre').first();
    await box.getByText("La ruta «/etc/shadow» está fuera de las carpetas permitidas").waitFor();
    assert.ok(!(await box.innerText()).includes("{"), "no JSON in the red box");
    // The failed turn stays marked on the thread where its answer would be, after the toast and after a reload.
    const mark = page.locator("[data-turn-error]");
    await mark.getByText("Error al procesar la respuesta del modelo.").waitFor();
    assert.deepEqual(await englishOnScreen(page), []);
    await app.shot("35-chat-model-error");
    await toast.waitFor({ state: "detached", timeout: 30_000 });
    await page.reload();
    await page.getByRole("button", { name: "falla por favor" }).click();
    await mark.getByText("Error al procesar la respuesta del modelo.").waitFor();
    await page.locator('[data-tool-row][data-status="error"] pre').getByText("fuera de las carpetas permitidas").waitFor();

    // Two threads: the first keeps streaming while the second is shown and streams too.
    await page.getByRole("button", { name: "Nuevo chat" }).click();
    await send(page, "hilo A");
    await page.getByText("Respuesta larga para hilo A").first().waitFor();
    await page.getByRole("button", { name: "Nuevo chat" }).click();
    await send(page, "hilo B");
    await page.getByText("Respuesta larga para hilo B").first().waitFor();
    await page.locator("[data-thread-id]", { hasText: "hilo A" }).getByRole("button", { name: "hilo A" }).click();
    await page.locator("[data-streaming]").getByText("Respuesta larga para hilo A").first().waitFor();
    await page.getByText("Respuesta lista en otra conversación").waitFor({ timeout: 30_000 });
    await app.shot("36-chat-two-threads");
    await page.locator("[data-message-role=assistant]:not([data-streaming])").getByText("Respuesta larga para hilo A").first().waitFor({ timeout: 30_000 });
  }));

test("a dropped file is attached and sent; a custom model is used by the next turn", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    host.emit("lumora://drag-enter", { paths: [], position: { x: 1, y: 1 } });
    await page.getByText("Suelta archivos aquí").waitFor();
    await app.shot("37-chat-drop-overlay");
    host.emit("lumora://drag-drop", { paths: ["/home/ana/datos.csv"], position: { x: 1, y: 1 } });
    await page.locator('[data-attachment="datos.csv"]').waitFor();
    await send(page, "Analiza el archivo");
    await page.getByText("Hola.").waitFor();
    assert.deepEqual(host.calls("send_chat").at(-1).args.attachedFiles, ["/home/ana/datos.csv"]);
    await page.getByRole("button", { name: "datos.csv" }).waitFor();

    // The tools overview and the answer style.
    await page.getByRole("button", { name: "Herramientas disponibles" }).click();
    await page.getByText("2 herramientas en 1 servidores").waitFor();
    await page.getByRole("button", { name: /Archivos/ }).click();
    await page.getByRole("button", { name: /read_file/ }).click();
    const panel = page.locator("[data-tool-panel]");
    await panel.getByText("Parametros").waitFor();
    await panel.getByText("requerido").waitFor();
    await panel.getByText("integer[]").waitFor();
    await app.shot("40-chat-tools-popover");
    await page.keyboard.press("Escape");
    await page.getByRole("combobox", { name: "Estilo de respuesta" }).click();
    await page.getByRole("option", { name: "Breve" }).click();
    await waitFor(() => host.calls("set_active_style").at(-1)?.args.styleId === "mio");

    // Settings → Modelos de chat → Agregar modelo (LM Studio needs no key).
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await page.getByRole("tab", { name: "Modelos de chat" }).click();
    await page.getByRole("button", { name: "Agregar modelo" }).click();
    await page.getByLabel("Nombre del modelo").fill("Local");
    await page.getByLabel("Proveedor").selectOption("lmstudio");
    await page.getByLabel("ID del modelo").fill("qwen");
    await page.getByRole("button", { name: "Agregar", exact: true }).click();
    await page.getByText("Modelo agregado").waitFor();
    await page.locator('[data-custom-model="Local"]').waitFor();
    await app.shot("38-models-tab");
    await page.keyboard.press("Escape");
    await page.getByRole("combobox", { name: "Modelos" }).click();
    await page.getByRole("option", { name: "Local" }).click();
    await waitFor(() => host.calls("switch_to_custom_model").length === 1);
    assert.deepEqual(host.calls("add_custom_ai_model")[0].args, { name: "Local", provider: "lmstudio", endpoint: "http://localhost:1234/v1", apiKey: "", modelId: "qwen", supportsReasoning: false });
    await page.getByRole("button", { name: "Configuración del modelo" }).click();
    await page.getByLabel("Temperatura").fill("3");
    await page.getByLabel("Temperatura").blur();
    assert.equal(await page.getByLabel("Temperatura").inputValue(), "2");
    await page.keyboard.press("Escape");
    await send(page, "Con el modelo local");
    await waitFor(() => host.calls("send_chat").length === 2);
    assert.deepEqual(host.calls("send_chat")[1].args.generationConfig, { temperature: 2 });
  }));

test("at the smallest window the add-model form scrolls within the window and its buttons can be used", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    await page.setViewportSize({ width: 900, height: 600 });
    await page.getByRole("button", { name: "Configuración", exact: true }).click();
    await page.getByRole("tab", { name: "Modelos de chat" }).click();
    const add = page.getByRole("button", { name: "Agregar modelo" });
    const oneLine = await add.evaluate((b) => b.getBoundingClientRect().height < 1.5 * parseFloat(getComputedStyle(b).lineHeight) + 8);
    assert.ok(oneLine, "the button's label stays on one line");
    await add.click();
    // The provider that asks for a key makes the form its tallest.
    await page.getByLabel("Nombre del modelo").fill("Nube");
    await page.getByLabel("Proveedor").selectOption("openai");
    await page.getByLabel("Endpoint URL").fill("https://api.openai.com/v1");
    await page.getByLabel("API Key").fill("sk-test");
    await page.getByLabel("ID del modelo").fill("gpt");
    const panel = page.locator("[data-radix-popper-content-wrapper]").last();
    const box = await panel.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 600, `the form lies within the window (${box.y}+${box.height})`);
    await app.shot("43-models-form-smallest-window");
    await page.getByRole("button", { name: "Agregar", exact: true }).click();
    await page.getByText("Modelo agregado").waitFor();
    assert.equal(host.calls("add_custom_ai_model").length, 1);
  }));

test("an error toast never covers the message box or its send button", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    await page.setViewportSize({ width: 900, height: 600 });
    const long = "El modelo respondió con un error: límite de solicitudes alcanzado, vuelve a intentarlo en unos minutos por favor.";
    host.chat.script = async (t, args) => {
      if (args.message === "falla") t.fail(long);
      await t.stream("Hecho.");
      t.complete();
    };
    await send(page, "falla");
    await page.getByText(long).first().waitFor();
    await app.shot("36-chat-error-toast-smallest-window");
    const box = page.getByPlaceholder(/¿En qué puedo ayudarte hoy/);
    await box.fill("de nuevo");
    const sendButton = page.getByRole("button", { name: "Enviar mensaje" });
    // What lies on top at the centre of the send button and of the text box is theirs, not the toast's.
    for (const target of [sendButton, box]) {
      const uncovered = await target.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      });
      assert.ok(uncovered, "the composer stays usable while the toast is shown");
    }
    await sendButton.click();
    await waitFor(() => host.calls("send_chat").length === 2);
  }));

test("a thread of 500 messages renders and a stream into it stays responsive", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    const id = 9000;
    host.chat.threads.push({ id, title: "Hilo largo", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
    host.chat.messages.set(id, Array.from({ length: 500 }, (_, i) => ({
      id: i + 1, role: i % 2 ? "assistant" : "user", created_at: 1700000000 + i, metadata: null,
      content: i % 2 ? `Respuesta **${i}** con \\(x_${i}\\) y una lista:\n\n- uno\n- dos` : `Pregunta ${i}`,
    })));
    await page.reload();
    await page.locator('[data-thread-id="9000"] button').first().click();
    const started = Date.now();
    await page.getByText("Pregunta 498").waitFor();
    const renderMs = Date.now() - started;
    // The page holds only a window of the newest messages, and draws only those near view: the oldest is read back
    // and drawn once the list is scrolled up to it, page after page, and let go again when the list is back at its end.
    const oldest = page.getByText("Pregunta 0", { exact: true });
    const rows = page.locator("[data-message-id]");
    assert.equal(await oldest.count(), 0);
    assert.ok((await rows.count()) < 100, "only the newest messages are held");
    const scroller = page.locator("[data-chat-scroller]");
    // The user scrolls up with the wheel (a scroll without the user's input would not stop the list following its end),
    // and goes on until the first message is on screen: the last page read back may move the list after a wheel turn.
    await scroller.hover();
    await waitFor(async () => {
      await page.mouse.wheel(0, -1e7);
      return (await scroller.evaluate((el) => el.scrollTop)) === 0 &&
        (await page.locator("[data-earlier-messages]").count()) === 0 && (await oldest.isVisible());
    }, 90_000);
    assert.equal(await rows.count(), 500, "every message is read back once, in order");
    assert.deepEqual((await rows.evaluateAll((els) => els.map((el) => Number(el.dataset.messageId)))).slice(0, 3), [1, 2, 3]);
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await waitFor(async () => (await oldest.count()) === 0);
    await waitFor(async () => (await rows.count()) < 100);
    host.chat.script = async (t) => {
      await t.stream("palabra ".repeat(2500), 40, 16);
      t.complete();
    };
    await page.evaluate(() => {
      window.__frames = [];
      let last = performance.now();
      const tick = (now) => { window.__frames.push(now - last); last = now; if (window.__frames.length < 100000) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    await send(page, "Escribe mucho");
    await page.locator("[data-message-role=assistant]:not([data-streaming])").getByText("palabra palabra").last().waitFor({ timeout: 60000 });
    const frames = await page.evaluate(() => window.__frames);
    const sorted = [...frames].sort((a, b) => a - b);
    const worst = sorted.at(-1);
    const p99 = sorted[Math.floor(sorted.length * 0.99)];
    console.log(`# 500-message thread: shown in ${renderMs} ms; streaming 20k characters: ${frames.length} frames, p99 ${p99.toFixed(1)} ms, worst ${worst.toFixed(1)} ms`);
    await app.shot("39-chat-long-thread");
  }));

test("the conversation list draws only the entries near the view; the oldest is reached by scrolling and opens", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    // The back end lists the 50 most recently updated conversations.
    for (let i = 1; i <= 50; i++) host.chat.threads.push({ id: 20000 + i, title: `Conversación ${i}`, created_at: 1, updated_at: 1e9 + i, source: "user", scheduled_task_id: null });
    host.chat.messages.set(20001, [{ id: 900001, role: "user", created_at: 1700000000, metadata: null, content: "La pregunta más antigua" }]);
    await page.reload();
    const list = page.locator("aside [data-list-scroller]");
    await page.getByText("Conversación 50", { exact: true }).waitFor();
    const drawn = await page.locator("aside [data-thread-id]").count();
    assert.ok(drawn > 0 && drawn < 50, `only the entries near the view are drawn (${drawn})`);
    const oldest = page.getByText("Conversación 1", { exact: true });
    assert.equal(await oldest.count(), 0);
    await list.hover();
    await waitFor(async () => {
      await page.mouse.wheel(0, 1e5);
      return (await oldest.count()) === 1;
    });
    assert.equal(await page.getByText("Conversación 50", { exact: true }).count(), 0, "scrolled to the end, the newest entries are no longer drawn");
    await oldest.click();
    await page.getByText("La pregunta más antigua").waitFor();
    await app.shot("40-chat-long-history");
  }));

// Each failure class a tool can end in reads as its one sentence on the tool's row, whatever words the back end
// put before it: a hang (the tool time-out every tool has), a malformed answer under the tool's own words, and an
// argument of the wrong type.
test("the tool rows say a hang, a malformed answer and a wrong argument each as one Spanish sentence", () =>
  chatApp(async (app) => {
    const { page, host } = app;
    const failures = [
      ["get_event_details", "Tool 'get_event_details' timed out after 30s", "El servicio tardó demasiado en responder. Inténtalo de nuevo más tarde."],
      ["get_my_manager", "Graph API error fetching manager: Failed to parse Graph API response", "La respuesta de Microsoft 365 no es válida."],
      ["search_people", JSON.stringify({ error: true, message: "people: Failed to parse Graph API response" }), "La respuesta de Microsoft 365 no es válida."],
      ["get_event_details", "Argumentos no válidos: invalid type: integer `5`, expected a string", "Un dato de la solicitud tiene un tipo no válido."],
    ];
    host.chat.script = async (t) => {
      for (const [name, message] of failures) {
        t.step();
        t.tool(name, {}).error(message);
      }
      await t.stream("Listo.");
      t.complete();
    };
    await send(page, "prueba de fallos");
    await page.getByText("Listo.").first().waitFor();
    const boxes = page.locator('[data-tool-row][data-status="error"] pre');
    await waitFor(async () => (await boxes.count()) === failures.length);
    for (const [i, [, , expected]] of failures.entries()) assert.equal((await boxes.nth(i).innerText()).trim(), expected);
    assert.deepEqual(await englishOnScreen(page), []);
    await app.shot("36-chat-tool-failure-classes");
  }));
