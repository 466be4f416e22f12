// Mail figures in headless Chromium with 5,000 messages:
//   1. the stand-in host answering the list with all 5,000 messages (the virtualised list at full length) and the
//      word search with 50 hits: frames while the list is scrolled (40 wheel turns a second; p50/p95/max and how
//      many exceed 50 ms) and the time from the last keystroke of a search to its first hit on screen (the view's
//      300 ms rest before searching included);
//   2. through the real test host and back end, after the loopback Graph peer's inbox of 5,000 messages (all within
//      the mirror's 30-day window) was mirrored: the same frames over the list the view reads (its newest 50), and
//      the time from the last keystroke to the frame after the real word search answered.
//   node bench/email_bench.mjs [runs]
import { openApp, signInThroughPeer } from "../tests/e2e/harness.mjs";
import { testHostPath } from "../tests/e2e/realHost.mjs";

const runs = Number(process.argv[2] ?? 3);
const MESSAGES = 5000;
const ok = (value = null) => ({ ok: true, value });
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/** The listed form of message `i` (what the mirror answers), newest first. */
function listed(i, now) {
  return {
    message_id: `m-${i}`, subject: i % 10 === 0 ? `Presupuesto ${i} del laboratorio` : `Asunto del correo ${i}`,
    from_name: `Remitente ${i % 40}`, from_email: `r${i % 40}@lumora.edu.example`,
    received_datetime: new Date(now - i * 8 * 60_000).toISOString(), is_read: i % 3 !== 0,
    importance: i % 13 === 0 ? "high" : "normal", has_attachments: i % 7 === 0,
    body_preview: `Vista previa del correo ${i}: texto de ejemplo para la fila de la lista.`, has_embeddings: i % 2 === 0,
  };
}

/** Records the frame intervals while the list is scrolled by the wheel; answers p50/p95/max and the count over 50 ms. */
async function scrollFrames(page) {
  const list = page.locator('[data-testid="email-scroll"]');
  const box = await list.boundingBox();
  await page.evaluate(() => {
    window.__frames = [];
    window.__stopFrames = false;
    let last = performance.now();
    const tick = (now) => { window.__frames.push(now - last); last = now; if (!window.__stopFrames) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 400; i++) {
    await page.mouse.wheel(0, i < 200 ? 600 : -600);
    await page.waitForTimeout(25);
  }
  const { frames, top } = await page.evaluate(() => {
    window.__stopFrames = true;
    return { frames: window.__frames.slice(1), top: document.querySelector('[data-testid="email-scroll"]').scrollHeight };
  });
  const sorted = [...frames].sort((a, b) => a - b);
  return { count: frames.length, p50: pct(sorted, 0.5), p95: pct(sorted, 0.95), max: sorted.at(-1), over50: frames.filter((f) => f > 50).length, height: top };
}

/** Types `words` one after another into the search field; answers the time from the last keystroke to `selector` on
 *  screen, or (with `selector.answerOf`) to the first frame after that command's answer arrived: the real back end
 *  may answer with no hits, and the view already shows its no-hit state while it waits. */
async function searchToScreen(page, words, selector) {
  return page.evaluate(async ({ words, selector }) => {
    const answered = [];
    const plainFetch = window.fetch;
    window.fetch = (url, init) => {
      const reply = plainFetch(url, init);
      if (selector.answerOf && typeof init?.body === "string" && init.body.includes(`"${selector.answerOf}"`)) {
        const sent = performance.now();
        answered.push({ sent, done: reply.then(() => performance.now()) });
      }
      return reply;
    };
    const input = document.querySelector('input[type="search"]');
    input.focus();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    let last = 0;
    for (const text of words) {
      await new Promise((r) => setTimeout(r, 80));
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      last = performance.now();
    }
    const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
    let shown;
    if (selector.answerOf) {
      for (;;) {
        const call = answered.find((c) => c.sent >= last);
        if (call) {
          await call.done;
          break;
        }
        await nextFrame();
      }
      await nextFrame();
      shown = await nextFrame();
    } else {
      shown = await new Promise((resolve) => {
        const check = (t) => (document.querySelector(selector) ? resolve(t) : requestAnimationFrame(check));
        requestAnimationFrame(check);
      });
    }
    window.fetch = plainFetch;
    setter.call(input, "");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return shown - last;
  }, { words, selector });
}

const report = (label, scrolls, searches) => {
  console.log(label);
  for (const s of scrolls) {
    console.log(`  scroll: ${s.count} frames, p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms, ${s.over50} over 50 ms (list height ${s.height} px)`);
  }
  console.log(`  search to screen: median ${Math.round(median(searches))} ms, max ${Math.round(Math.max(...searches))} ms (${searches.length} runs)`);
};

// 1. The stand-in host: the list holds every one of the 5,000 messages.
{
  const now = Date.now();
  const all = Array.from({ length: MESSAGES }, (_, i) => listed(i, now));
  const scrolls = [];
  const searches = [];
  for (let run = 0; run < runs; run++) {
    const app = await openApp({
      seed: (h) => {
        h.state.storedUser = h.userFor("ana@lumora.edu.example");
        h.state.integrations.outlook_enabled = true;
        h.state.overrides = {
          email_get_local_emails: () => ok(all),
          email_fts_search: ({ query }) => ok(all.filter((m) => m.subject.toLowerCase().includes(query.toLowerCase())).slice(0, 50).map((m) => ({
            message_id: m.message_id, from_name: m.from_name, from_email: m.from_email, subject: m.subject,
            content_preview: m.body_preview, received_datetime: m.received_datetime, score: -3.2,
          }))),
        };
      },
    });
    const { page } = app;
    try {
      await page.goto(app.host.url);
      await page.locator('main[data-view="chat"]').waitFor();
      await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Email" }).click();
      await page.getByRole("heading", { name: `Correos (${MESSAGES})` }).waitFor({ timeout: 20_000 });
      scrolls.push(await scrollFrames(page));
      searches.push(await searchToScreen(page, ["p", "pr", "presu", "presupuesto 4990"], '[data-hit-id="m-4990"]'));
    } finally {
      await app.close();
    }
  }
  report(`mail view, ${MESSAGES.toLocaleString("en")} messages in the list (stand-in host), ${runs} runs:`, scrolls, searches);
}

// 2. The real test host: the back end mirrors a 5,000-message inbox from the Graph peer.
if (testHostPath()) {
  const app = await openApp({ real: true, peers: true });
  const { page, host } = app;
  try {
    const now = Date.now();
    const person = (name, address) => ({ emailAddress: { name, address } });
    const box = host.identity.mailbox;
    box.messages.splice(0, box.messages.length, ...Array.from({ length: MESSAGES }, (_, i) => {
      const m = listed(i, now);
      return {
        id: m.message_id, subject: m.subject, receivedDateTime: m.received_datetime.replace(/\.\d{3}Z$/, "Z"), isRead: m.is_read,
        importance: m.importance, hasAttachments: m.has_attachments, from: person(m.from_name, m.from_email),
        toRecipients: [person("Ana Pérez", "ana.perez@lumora.edu.example")], ccRecipients: [], bodyPreview: m.body_preview,
        body: { contentType: "text", content: m.body_preview }, webLink: `https://outlook.office.com/mail/id/${m.message_id}`, conversationId: `c${i}`,
      };
    }));
    box.folders[0].totalItemCount = MESSAGES;
    await signInThroughPeer(app);
    await host.invoke("update_integration", { integration: "outlook", enabled: true });
    const syncStart = Date.now();
    const mirrored = await host.invoke("email_sync_all", {});
    const syncMs = Date.now() - syncStart;
    await page.reload();
    await page.locator('main[data-view="chat"]').waitFor({ timeout: 20_000 });
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Email" }).click();
    await page.locator('[data-testid="email-scroll"] [data-message-id]').first().waitFor({ timeout: 20_000 });
    const shown = await page.evaluate(() => document.querySelector('main[data-view="outlook"] h2')?.textContent ?? "");
    const scrolls = [];
    const searches = [];
    for (let run = 0; run < runs; run++) {
      scrolls.push(await scrollFrames(page));
      // The mirror holds no keyword rows until the messages are indexed, so the real answer is the empty result.
      searches.push(await searchToScreen(page, ["p", "pr", "presu", "presupuesto 4990"], { answerOf: "email_fts_search" }));
    }
    report(`mail view through lumora-test-host: ${mirrored} messages mirrored in ${syncMs} ms; the list shows "${shown}":`, scrolls, searches);
  } finally {
    await app.close();
  }
}
