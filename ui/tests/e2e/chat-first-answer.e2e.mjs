// The first answer drawn after the page starts: from the first frame its text appears in, it shows as Markdown and
// typeset mathematics, never as its source, even when the renderer's code comes late.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp } from "./harness.mjs";

const THREAD = 9300;
const ANSWER = "**Resultado** del cálculo:\n\n$$\\int_0^1 x\\,dx = \\frac{1}{2}$$\n\nY la *pendiente* es $m = 2$.";

// The answers' visible text in every frame: an animation-frame callback runs just before its frame is drawn, and
// nothing the page commits in a task can come between it and the drawing.
function watchAnswers() {
  window.__answers = [];
  const look = () => {
    for (const el of document.querySelectorAll("[data-message-role=assistant]")) {
      const text = el.innerText.trim();
      if (text && window.__answers.at(-1) !== text) window.__answers.push(text);
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

for (const late of [false, true]) {
  test(`the first answer after start is drawn as Markdown from its first frame${late ? ", with the renderer's code arriving late" : ""}`, async () => {
    const app = await openApp({
      seed: (host) => {
        host.state.storedUser = host.userFor("ana@lumora.edu.example");
        host.chat.threads.push({ id: THREAD, title: "Integral", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
        host.chat.messages.set(THREAD, [
          { id: 1, role: "user", created_at: 1700000000, metadata: null, content: "¿Cuánto vale la integral?" },
          { id: 2, role: "assistant", created_at: 1700000001, metadata: null, content: ANSWER },
        ]);
      },
    });
    const { page } = app;
    try {
      const fetched = [];
      page.on("request", (r) => { if (/\/assets\/markdownRenderer-[^/]*\.js$/.test(r.url())) fetched.push(r.url()); });
      if (late) {
        await page.route(/\/assets\/(markdownRenderer|katexPlugin)-[^/]*\.js$/, async (route) => {
          await new Promise((r) => setTimeout(r, 2500));
          await route.continue();
        });
      }
      await page.addInitScript(watchAnswers);
      await app.goto();
      await page.locator('main[data-view="chat"]').waitFor({ timeout: 30_000 });
      const fetchedAhead = fetched.length;
      await page.locator(`[data-thread-id="${THREAD}"] button`).first().click();
      const answer = page.locator("[data-message-role=assistant]").last();
      await answer.locator(".katex").first().waitFor({ timeout: 30_000 });
      await answer.locator("strong", { hasText: "Resultado" }).waitFor();
      const states = await page.evaluate(() => window.__answers);
      assert.ok(states.length > 0, "the answer was seen");
      // Typeset, a formula's text holds none of its source (KaTeX keeps that out of sight, for screen readers).
      for (const s of states) for (const raw of ["**", "$$", "\\int", "\\frac"]) assert.ok(!s.includes(raw), `the answer showed "${raw}": ${s}`);
      // Asked for during the warm-up, before any answer needed it.
      assert.equal(fetchedAhead, 1, "the Markdown renderer is fetched ahead");
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });
}
