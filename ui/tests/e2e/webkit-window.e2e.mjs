// A long thread in WebKitGTK, the engine of the program's own window, which scrolls by keys with its own smooth
// scroll and has no CSS scroll anchoring (the list keeps its place itself there): the thread opens with its last
// message whole in view; Home and PageUp read it back to its first message, End goes back to its last, PageDown
// moves down; no key moves the view back against its direction. The approval card of a shell command shows there,
// as in Chromium, every part of commands that hide their action from a plain rendering.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startFakeHost } from "./fakeHost.mjs";
import { filesBackEnd } from "./fakeFiles.mjs";
import { SCREENSHOTS, waitFor } from "./harness.mjs";
import { figuresOf, hidingCommands, textInView } from "./approvalCard.mjs";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const DRIVER = join(process.env.LUMORA_TEST_HOST ? dirname(process.env.LUMORA_TEST_HOST) : join(root, "build/bin"), "lumora-webkit-driver");
const XVFB = "/usr/bin/Xvfb";
// Under `make ui-e2e-test` the build is there and the test must run; run by hand without a build, it says why not.
const missing = !existsSync(DRIVER) ? `${DRIVER} is not built` : !existsSync(XVFB) ? "Xvfb is missing" : null;
const skip = process.env.LUMORA_TEST_HOST ? false : missing ?? false;

const COUNT = 1300;
const THREAD = 9200;

/** Lines of a child's standard output, one at a time. */
function lineReader(stream) {
  const lines = [];
  const waiting = [];
  createInterface({ input: stream }).on("line", (line) => (waiting.length ? waiting.shift()(line) : lines.push(line)));
  return (timeoutMs = 30_000) =>
    lines.length
      ? Promise.resolve(lines.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error("no answer from the child in time")), timeoutMs);
          waiting.push((line) => (clearTimeout(timer), resolve(line)));
        });
}

async function startXvfb() {
  const server = spawn(XVFB, ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  const display = await lineReader(server.stdout)(20_000);
  return { display: `:${display.trim()}`, stop: () => server.kill() };
}

async function startWindow(url, display, home) {
  const env = { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", HOME: home, XDG_CACHE_HOME: join(home, "cache"), XDG_DATA_HOME: join(home, "data") };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(DRIVER, [url], { stdio: ["pipe", "pipe", "inherit"], env });
  const next = lineReader(child.stdout);
  const send = async (line) => {
    child.stdin.write(line + "\n");
    return next();
  };
  assert.equal(await next(60_000), "loaded");
  return {
    /** Loads the page again, as a restart of the window does. */
    async reload() {
      assert.equal(await send("eval setTimeout(() => location.reload(), 0); return true;"), "eval true");
      assert.equal(await next(60_000), "loaded");
    },
    key: (name) => send(`key ${name}`),
    shot: (name) => send(`shot ${join(SCREENSHOTS, `${name}.png`)}`),
    click: (x, y) => send(`click ${Math.round(x)} ${Math.round(y)}`),
    /** Runs `body` (a function body, on one line once its line ends are made spaces) in the page. */
    async eval(body, args = {}) {
      const line = await send(`eval const args = ${JSON.stringify(args)}; ${body.replace(/\n/g, " ")}`);
      if (!line.startsWith("eval ") || line.startsWith("eval failed")) throw new Error(line);
      return JSON.parse(line.slice(5));
    },
    close() {
      child.stdin.end("quit\n");
      child.kill();
    },
  };
}

// The scroller's place and the messages crossing its visible part, once nothing has moved for a while: no scroll,
// no row read back or let go (the engine's smooth scroll and a page read back both take a few frames).
// Given `from` (the state before a key), the view is first waited for to move from it, within a ceiling: on a busy
// machine the key's scroll may start later than the quiet time; a key that moves nothing fails the caller's check.
const SETTLED = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const el = document.querySelector("[data-chat-scroller]");
  const read = () => {
    const view = el.getBoundingClientRect();
    const rows = [...el.querySelectorAll("[data-message-id]")];
    const visible = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top + 1 && b.top < view.bottom - 1; });
    const last = rows.at(-1)?.getBoundingClientRect();
    return { top: el.scrollTop, max: el.scrollHeight - el.clientHeight, ids: rows.map((r) => Number(r.dataset.messageId)).join(","),
      visible: visible.map((r) => Number(r.dataset.messageId)), lastWhole: !!last && last.top >= view.top - 1 && last.bottom <= view.bottom + 1,
      lastId: rows.length ? Number(rows.at(-1).dataset.messageId) : 0, earlier: el.querySelector("[data-earlier-messages]") !== null };
  };
  if (args.from) {
    const moved = () => { const r = read(); return r.top !== args.from.top || r.visible.join() !== args.from.visible.join(); };
    for (const end = Date.now() + 5000; Date.now() < end && !moved();) await sleep(20);
  }
  let last = JSON.stringify(read());
  let quiet = 0;
  for (const end = Date.now() + 20000; Date.now() < end && quiet < 4;) {
    await sleep(40);
    const now = JSON.stringify(read());
    quiet = now === last ? quiet + 1 : 0;
    last = now;
  }
  const state = JSON.parse(last);
  delete state.ids;
  return state;`;

test("a long thread in WebKitGTK opens at its end, and Home, End, PageUp and PageDown scroll it whole", { skip, timeout: 240_000 }, async () => {
  assert.equal(missing, null, missing ?? "");
  const home = mkdtempSync(join(tmpdir(), "lumora-webkit-"));
  const host = await startFakeHost();
  const x = await startXvfb();
  let window;
  try {
    host.state.storedUser = host.userFor("ana@lumora.edu.example");
    host.chat.threads.push({ id: THREAD, title: "Hilo de 1300", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
    host.chat.messages.set(THREAD, Array.from({ length: COUNT }, (_, i) => ({
      id: i + 1, role: i % 2 ? "assistant" : "user", created_at: 1700000000 + i, metadata: null,
      content: i % 2 ? `Respuesta número ${i + 1}, con **negrita** y una lista:\n\n- uno\n- dos` : `Mensaje número ${i + 1}`,
    })));
    window = await startWindow(host.url, x.display, home);
    await window.eval(`
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      for (const end = Date.now() + 30000; Date.now() < end; await sleep(50)) {
        const b = document.querySelector('[data-thread-id="${THREAD}"] button');
        if (b) { b.click(); break; }
      }
      for (const end = Date.now() + 30000; Date.now() < end; await sleep(50))
        if ([...document.querySelectorAll("[data-message-id]")].some((r) => r.textContent.includes("Mensaje número ${COUNT - 1}"))) return true;
      return false;`);
    const opened = await window.eval(SETTLED);
    assert.ok(opened.lastWhole && opened.lastId === COUNT && opened.top >= opened.max - 1,
      `the thread opens with its last message whole in view: ${JSON.stringify(opened)}`);
    await window.shot("42-webkit-long-thread-opened");

    // The keys scroll the chat area once it was clicked, as a reader does before paging.
    const target = await window.eval(`
      const row = [...document.querySelectorAll("[data-message-id]")].find((r) => r.textContent.includes("Mensaje número ${COUNT - 1}"));
      const b = row.querySelector("p, div").getBoundingClientRect();
      return { x: b.left + 10, y: b.top + b.height / 2 };`);
    await window.click(target.x, target.y);

    /** Presses `key` until the first message is on screen with nothing older left to read; never back down. */
    const reachFirst = async (key, limit) => {
      let top = COUNT + 1;
      let at = await window.eval(SETTLED);
      for (let presses = 1; ; presses++) {
        await window.key(key);
        const s = await window.eval(SETTLED, { from: at });
        at = s;
        assert.ok(s.visible.length > 0 && Math.min(...s.visible) <= top, `${key} ${presses} moved the view back down from message ${top}: ${s.visible}`);
        top = Math.min(...s.visible);
        if (!s.earlier && s.visible.includes(1) && s.top <= 1) return presses;
        assert.ok(presses < limit, `${key} reaches the first message within ${limit} presses (at message ${top})`);
      }
    };
    const pageUp = async (presses) => {
      let before = await window.eval(SETTLED);
      for (let i = 1; i <= presses; i++) {
        await window.key("Page_Up");
        const s = await window.eval(SETTLED, { from: before });
        assert.ok(Math.max(...s.visible) < Math.max(...before.visible), `PageUp ${i} moves up: ${before.visible} → ${s.visible}`);
        before = s;
      }
    };
    const atEnd = async (what) => {
      const s = await window.eval(SETTLED);
      assert.ok(s.lastWhole && s.lastId === COUNT && s.visible.includes(COUNT), `${what} shows the last message whole: ${JSON.stringify(s)}`);
    };

    console.log(`# Home: first message reached in ${await reachFirst("Home", 200)} presses`);
    await window.shot("42-webkit-long-thread-first");
    // From the top, PageDown moves down a page each time.
    let before = await window.eval(SETTLED);
    for (let i = 0; i < 3; i++) {
      await window.key("Page_Down");
      const s = await window.eval(SETTLED, { from: before });
      assert.ok(s.top > before.top + 200 && Math.min(...s.visible) >= Math.min(...before.visible), `PageDown ${i + 1} moves a page down: ${before.top} → ${s.top}`);
      before = s;
    }
    await window.key("End");
    await atEnd("End");
    // From the end, PageUp goes up a page each time, over the pages read back on the way; reading the whole
    // thread back by PageUp would take some 370 presses, the shorter thread below does it.
    await pageUp(20);
    await window.key("End");
    await atEnd("End after PageUp");
  } finally {
    window?.close();
    x.stop();
    await host.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("the approval card in WebKitGTK shows padded, multi-line and direction-override commands whole", { skip, timeout: 120_000 }, async () => {
  assert.equal(missing, null, missing ?? "");
  const home = mkdtempSync(join(tmpdir(), "lumora-webkit-"));
  const host = await startFakeHost();
  const x = await startXvfb();
  const dir = "/home/ana/proyecto";
  const cases = hidingCommands(dir);
  let window;
  try {
    host.state.storedUser = host.userFor("ana@lumora.edu.example");
    // One turn asks for each command in turn; the test refuses each one.
    host.chat.script = async (t) => {
      for (const [i, [, command]] of cases.entries()) {
        t.step();
        const call = t.tool("shell_exec", { command, working_dir: dir });
        await call.approval(`ap-${i}`);
        call.error("El usuario rechazó la herramienta");
      }
      await t.stream("Listo.");
      t.complete();
    };
    window = await startWindow(host.url, x.display, home);
    await window.eval(`
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      let box = null;
      for (const end = Date.now() + 30000; Date.now() < end && !box; await sleep(50)) box = document.querySelector("textarea");
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "Ordena la carpeta");
      box.dispatchEvent(new Event("input", { bubbles: true }));
      await sleep(100);
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    for (const [i, [what, command, line, action]] of cases.entries()) {
      const seen = await window.eval(`
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
        let card = null;
        for (const end = Date.now() + 30000; Date.now() < end && !card; await sleep(50)) {
          const rows = document.querySelectorAll("[data-tool-row]");
          if (rows.length === args.i + 1) card = rows[args.i].querySelector("[data-approval-preview=shell_exec]");
        }
        if (!card) return null;
        const pre = card.querySelector("[data-approval-command]");
        return { line: pre.innerText, folder: card.querySelector("[data-approval-folder]").innerText,
          figures: card.querySelector("[data-approval-figures]").innerText, inView: (${textInView})(pre, [args.action]) };`, { i, action });
      assert.ok(seen, `${what}: the card shows`);
      assert.deepEqual(seen, { line, folder: `Directorio: ${dir}`, figures: figuresOf(command), inView: true }, what);
      await window.shot(`42-webkit-approval-${what}`);
      await window.eval(`
        const row = [...document.querySelectorAll("[data-tool-row]")].at(-1);
        [...row.querySelectorAll("button")].find((b) => b.textContent === "Rechazar").click();
        return true;`);
    }
    // The last click's answer reaches the host a moment after the click.
    const answers = () => host.calls("respond_to_tool_approval").map((c) => c.args.decision);
    await waitFor(() => answers().length >= cases.length);
    assert.deepEqual(answers(), ["reject", "reject", "reject"]);
  } finally {
    window?.close();
    x.stop();
    await host.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// What the page-side scripts below share (one line each once joined: no line comments).
const PAGE = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (probe, ms = 20000) => { for (const end = Date.now() + ms; Date.now() < end; await sleep(40)) { const v = probe(); if (v) return v; } return null; };
  const nameOf = (el) => (el.getAttribute("aria-label") ?? el.textContent).trim();
  const named = (selector, name, within = document) => [...within.querySelectorAll(selector)].find((el) => nameOf(el) === name);
  const ask = async (text) => {
    const box = await until(() => document.querySelector("textarea"));
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
    const send = await until(() => { const b = named("button", "Enviar mensaje"); return b && !b.disabled ? b : null; });
    send.click();
  };
  const openThread = async (title) => (await until(() => named("[data-thread-id] button", title)))?.click();`;

/** Starts the fake host, Xvfb and the window on a fresh home; `body` gets them; everything stops after it. */
async function inWindow(seed, body) {
  assert.equal(missing, null, missing ?? "");
  const home = mkdtempSync(join(tmpdir(), "lumora-webkit-"));
  const host = await startFakeHost();
  const x = await startXvfb();
  let window;
  try {
    host.state.storedUser = host.userFor("ana@lumora.edu.example");
    seed(host);
    window = await startWindow(host.url, x.display, home);
    await body(window, host);
  } finally {
    window?.close();
    x.stop();
    await host.close();
    rmSync(home, { recursive: true, force: true });
  }
}

const UNATTENDED = "Tool skipped: Herramienta 'shell_exec' no disponible en las ejecuciones programadas: se ejecutan sin nadie que apruebe, así que no ejecutan órdenes ni otras herramientas que piden aprobación. No la vuelvas a llamar en este turno: explica al usuario qué harías con ella y que puede pedirlo desde el chat.";
const UNAVAILABLE = "El servicio del modelo no está disponible en este momento. Inténtalo de nuevo más tarde.";

test("in WebKitGTK a refused call is drawn as refused live and after a reload; a model failure and a throttled model's wait read in Spanish", { skip, timeout: 180_000 }, async () => {
  let releaseWait = null;
  await inWindow((host) => {
    host.chat.script = async (t, { message }) => {
      if (message === "Ordena la carpeta") {
        // The run refuses the command (its result says why) and a file write fails: neither ran.
        t.step();
        t.tool("shell_exec", { command: "rm -rf /home/ana/proyecto/tmp" }).complete({ result_text: UNATTENDED, elapsed_ms: 1 });
        t.tool("fs_write_file", { path: "/home/ana/proyecto/notas.txt", content: "hola" }).error("El usuario rechazó la herramienta");
        await t.stream("No pude ordenar la carpeta.");
        t.complete();
      } else if (message === "Pregunta sin servicio") {
        t.fail(UNAVAILABLE);
      } else {
        host.emit("chat-model-waiting", { threadId: t.threadId, seconds: 30 });
        await new Promise((r) => (releaseWait = r));
        await t.stream("Respuesta tras la espera.");
        t.complete();
      }
    };
  }, async (window) => {
    // Each tool row's drawn state, its failure text and whether it has a check mark.
    const rows = `${PAGE}
      await until(() => document.querySelectorAll("[data-tool-row]").length >= 2 && !document.querySelector("[data-streaming]"));
      return [...document.querySelectorAll("[data-tool-row]")].map((r) => ({ status: r.dataset.status, checked: !!r.querySelector(".text-green-600"), text: r.innerText }));`;
    const refused = (seen, when) => {
      assert.equal(seen.length, 2, when);
      for (const row of seen) assert.deepEqual([row.status, row.checked], ["error", false], `${when}: ${row.text}`);
      assert.match(seen[0].text, /Rechazada: las tareas programadas se ejecutan sin nadie que apruebe/, when);
    };
    await window.eval(`${PAGE} await ask("Ordena la carpeta"); return true;`);
    refused(await window.eval(rows), "live");
    await window.shot("42-webkit-refused-live");
    await window.reload();
    await window.eval(`${PAGE} await openThread("Ordena la carpeta"); return true;`);
    refused(await window.eval(rows), "after a reload");
    await window.shot("42-webkit-refused-reloaded");

    // The service is down: its class's sentence in the toast and where the answer would be.
    const failed = await window.eval(`${PAGE}
      await ask("Pregunta sin servicio");
      const mark = await until(() => document.querySelector("[data-turn-error]"));
      const toast = await until(() => [...document.querySelectorAll("[data-sonner-toast]")].find((t) => t.textContent.includes("Error al enviar mensaje")));
      return { mark: mark?.innerText ?? null, toast: toast?.innerText ?? null };`);
    assert.ok(failed.mark?.includes(UNAVAILABLE), `the mark: ${failed.mark}`);
    assert.ok(failed.toast?.includes(UNAVAILABLE), `the toast: ${failed.toast}`);
    await window.shot("42-webkit-model-unavailable");

    // Throttled: the thread says the run waits and counts the wait down, and the wait goes with the answer.
    const wait = await window.eval(`${PAGE}
      await ask("Pregunta con espera");
      const el = await until(() => document.querySelector("[data-retry-wait]"));
      if (!el) return null;
      const first = Number(el.dataset.retryWait);
      const text = el.querySelector("p")?.innerText ?? "";
      const later = await until(() => { const n = Number(document.querySelector("[data-retry-wait]")?.dataset.retryWait); return n < first ? n : null; });
      return { first, later, text };`);
    assert.ok(wait && wait.first > 20 && wait.first <= 30 && wait.later < wait.first, `the wait counts down: ${JSON.stringify(wait)}`);
    assert.match(wait.text, /^El servicio del modelo recibió demasiadas solicitudes\. Se vuelve a intentar en \d+ s\.$/);
    await window.shot("42-webkit-model-throttled");
    releaseWait();
    const after = await window.eval(`${PAGE}
      await until(() => [...document.querySelectorAll("[data-message-role=assistant]")].some((m) => m.textContent.includes("Respuesta tras la espera.")));
      return document.querySelector("[data-retry-wait]") === null;`);
    assert.equal(after, true, "the wait goes once the model answers");
  });
});

test("in WebKitGTK the settings tabs, the files view and the message box use the window's words", { skip, timeout: 180_000 }, async () => {
  await inWindow((host) => {
    host.state.overrides = { ...filesBackEnd(6) };
  }, async (window) => {
    // Every text a person reads or hears in `root` (text, accessible names, tooltips, placeholders) that says
    // "embedding"; and each tab of `dialog` in turn, once its panel has stopped changing.
    const words = `
      const textsOf = (root) => [root.innerText, ...[...root.querySelectorAll("[aria-label], [title], [placeholder]")]
        .flatMap((el) => ["aria-label", "title", "placeholder"].map((n) => el.getAttribute(n) ?? ""))].join("\\n");
      const embeddings = (root) => textsOf(root).match(/[^\\n]*embedding[^\\n]*/gi) ?? [];
      const settled = async (root) => {
        let last = "";
        for (let quiet = 0, end = Date.now() + 4000; quiet < 5 && Date.now() < end; await sleep(60)) {
          const now = textsOf(root);
          quiet = now === last && now.trim() ? quiet + 1 : 0;
          last = now;
        }
      };
      const readTab = async (dialog, i) => {
        const tab = dialog.querySelectorAll("[role=tab]")[i];
        const shown = tab.getAttribute("aria-selected") === "true";
        const before = textsOf(dialog);
        tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
        tab.click();
        const drawn = await until(() => tab.getAttribute("aria-selected") === "true" && (shown || textsOf(dialog) !== before
          || document.getElementById(tab.getAttribute("aria-controls") ?? "")?.dataset.state === "active"), 10000);
        await settled(dialog);
        return { tab: nameOf(tab), drawn: !!drawn, said: embeddings(dialog) };
      };
      const dialogNamed = (name) => [...document.querySelectorAll("[role=dialog]")].find((d) => document.getElementById(d.getAttribute("aria-labelledby") ?? "")?.textContent.trim() === name);`;
    const placeholder = await window.eval(`${PAGE} return (await until(() => document.querySelector("textarea")))?.placeholder ?? null;`);
    assert.match(placeholder, /^¿En qué puedo ayudarte hoy, \S+\?$/);

    /** Each tab of the dialog named `name` read in turn (one call each: a tab may take seconds to settle). */
    const readTabs = async (name) => {
      const count = await window.eval(`${PAGE} ${words} return (await until(() => dialogNamed(args.name)))?.querySelectorAll("[role=tab]").length ?? 0;`, { name });
      const out = [];
      for (let i = 0; i < count; i++) out.push(await window.eval(`${PAGE} ${words} return readTab(dialogNamed(args.name), args.i);`, { name, i }));
      return out;
    };
    await window.eval(`${PAGE} (await until(() => named("button", "Configuración")))?.click(); return true;`);
    const tabs = await readTabs("Configuraciones");
    console.log(`# settings tabs read: ${tabs?.map((t) => t.tab).join(", ")}`);
    assert.ok(tabs.length >= 10 && tabs.every((t) => t.drawn), `the settings tabs are read: ${JSON.stringify(tabs)}`);
    assert.deepEqual(tabs.filter((t) => t.said.length), [], "no settings tab says embeddings");
    await window.shot("42-webkit-settings-words");
    await window.key("Escape");

    const files = await window.eval(`${PAGE} ${words}
      if (!(await until(() => !document.querySelector("[role=dialog]")))) return { list: ["the settings stay open"] };
      (await until(() => named("button", "Mis archivos")))?.click();
      const view = await until(() => document.querySelector('main[data-view="files"]'));
      await until(() => view.querySelectorAll("[data-file-path]").length >= 6);
      await settled(view);
      return { list: embeddings(view) };`);
    await window.eval(`${PAGE} [...document.querySelectorAll('main[data-view="files"] [data-file-path]')].at(-1).click(); return true;`);
    files.details = await readTabs("Detalles");
    assert.deepEqual(files.list, [], "the files view says no embeddings");
    assert.ok(files.details.length > 0 && files.details.every((t) => t.drawn), `a file's details are read: ${JSON.stringify(files.details)}`);
    assert.deepEqual(files.details.filter((t) => t.said.length), [], "no tab of a file's details says embeddings");
    await window.shot("42-webkit-files-words");
  });
});
