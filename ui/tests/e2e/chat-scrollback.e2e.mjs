// A long thread read back to its first message by each way a person scrolls a list: dragging the scroll bar's thumb
// to the top, PageUp and Home. Each keeps the view where the user put it while older messages come in, and the
// thread ends up whole, every message once and in order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, signIn, waitFor } from "./harness.mjs";

const COUNT = 650;
const THREAD = 9100;

async function longThread(body) {
  const app = await openApp({ scrollbars: true });
  try {
    const { page, host } = app;
    await app.goto();
    await signIn(app);
    await page.locator('main[data-view="chat"]').waitFor();
    host.chat.threads.push({ id: THREAD, title: "Hilo de 650", created_at: 1, updated_at: 9e9, source: "user", scheduled_task_id: null });
    host.chat.messages.set(THREAD, Array.from({ length: COUNT }, (_, i) => ({
      id: i + 1, role: i % 2 ? "assistant" : "user", created_at: 1700000000 + i, metadata: null,
      content: i % 2 ? `Respuesta número ${i + 1}, con **negrita** y una lista:\n\n- uno\n- dos` : `Mensaje número ${i + 1}`,
    })));
    await page.reload();
    await page.locator(`[data-thread-id="${THREAD}"] button`).first().click();
    await page.getByText(`Mensaje número ${COUNT - 1}`, { exact: true }).waitFor();
    // The thread opens at its end: its last message whole in view, above the message box.
    await waitFor(() => page.locator("[data-chat-scroller]").evaluate((el) => {
      const view = el.getBoundingClientRect();
      const last = [...el.querySelectorAll("[data-message-id]")].at(-1)?.getBoundingClientRect();
      return !!last && last.bottom <= view.bottom + 1 && last.top >= view.top - 1 && el.scrollTop >= el.scrollHeight - el.clientHeight - 1;
    }), 10_000);
    await body(app);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
}

/** The ids of the rows the list holds, and those whose row crosses the scroller's visible part. */
function rowsOf(page) {
  return page.locator("[data-chat-scroller]").evaluate((el) => {
    const view = el.getBoundingClientRect();
    const rows = [...el.querySelectorAll("[data-message-id]")];
    const ids = rows.map((r) => Number(r.dataset.messageId));
    const visible = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top && b.top < view.bottom; })
      .map((r) => Number(r.dataset.messageId));
    return { ids, visible, earlier: el.querySelector("[data-earlier-messages]") !== null };
  });
}

/**
 * Does `step` until the first message is on screen and nothing older is left to read; after each step, once the
 * list has settled, the view must not have gone back down towards the newest messages.
 */
async function reachFirst(page, step) {
  let steps = 0;
  let top = COUNT;
  for (;;) {
    await step();
    steps++;
    // Settled: the rows stay the same over a few frames (a page read back lands, the view is put in place).
    let last = "";
    await waitFor(async () => {
      const now = JSON.stringify(await rowsOf(page));
      const same = now === last;
      last = now;
      if (!same) await page.waitForTimeout(120);
      return same;
    });
    const { visible, earlier } = JSON.parse(last);
    assert.ok(visible.length > 0 && Math.min(...visible) <= top, `after step ${steps} the view went back down from message ${top}: ${visible}`);
    top = Math.min(...visible);
    if (!earlier && visible.includes(1)) return steps;
    assert.ok(steps < 200, "the first message is reached");
  }
}

async function assertWhole(page) {
  const { ids } = await rowsOf(page);
  assert.deepEqual(ids, Array.from({ length: COUNT }, (_, i) => i + 1), "every message once, in order");
}

test("dragging the scroll bar's thumb to the top reads the thread back to its first message", () =>
  longThread(async (app) => {
    const { page } = app;
    const scroller = page.locator("[data-chat-scroller]");
    const steps = await reachFirst(page, async () => {
      const box = await scroller.boundingBox();
      const { scrollTop, scrollHeight, clientHeight, bar } = await scroller.evaluate((el) =>
        ({ scrollTop: el.scrollTop, scrollHeight: el.scrollHeight, clientHeight: el.clientHeight, bar: el.offsetWidth - el.clientWidth }));
      assert.ok(bar > 0, "the chat area has a scroll bar to grab");
      // The thumb's middle (the track lies between the two arrow buttons), then up to the top of the window, as a
      // drag by hand goes.
      const track = clientHeight - 2 * bar;
      const thumb = Math.max(bar, (track * clientHeight) / scrollHeight);
      const thumbY = box.y + bar + (track - thumb) * (scrollTop / (scrollHeight - clientHeight)) + thumb / 2;
      const x = box.x + box.width - bar / 2;
      await page.mouse.move(x, thumbY);
      await page.mouse.down();
      for (let y = thumbY; y > 1; y -= 60) await page.mouse.move(x, y);
      await page.mouse.move(x, 1);
      await page.mouse.up();
    });
    console.log(`# scroll bar: first message reached in ${steps} drags`);
    await assertWhole(page);
    await app.shot("41-chat-scrollback-thumb");
  }));

for (const key of ["PageUp", "Home"]) {
  test(`${key} reads the thread back to its first message`, () =>
    longThread(async ({ page }) => {
      // The keys scroll the chat area once it was clicked, as a reader does before paging.
      await page.getByText(`Mensaje número ${COUNT - 1}`, { exact: true }).click();
      const steps = await reachFirst(page, () => page.keyboard.press(key));
      console.log(`# ${key}: first message reached in ${steps} presses`);
      await assertWhole(page);
    }));
}
