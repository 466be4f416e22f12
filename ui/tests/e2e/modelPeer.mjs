// Test-only OpenAI-compatible model server on the loopback address for browser tests through the real test host:
// each chat request takes the next scripted answer (streamed as "data: {chunk}" blocks ending in "data: [DONE]",
// or an HTTP error with its headers), and every request body is kept for the test to read.
import { createServer } from "node:http";

const chunk = (delta, finish = null) => `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", created: 1, model: "qwen", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

/** Blocks of an answer that streams `text` in pieces of `size` characters. */
export function textAnswer(text, size = 12) {
  const blocks = [chunk({ role: "assistant", content: "" })];
  for (let i = 0; i < text.length; i += size) blocks.push(chunk({ content: text.slice(i, i + size) }));
  blocks.push(chunk({}, "stop"), `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", choices: [], usage: { prompt_tokens: 20, completion_tokens: 30, total_tokens: 50 } })}\n\n`, "data: [DONE]\n\n");
  return { blocks };
}

/** Blocks of an answer that calls one tool. */
export function toolAnswer(name, args, id = "call_1") {
  return { blocks: [chunk({ role: "assistant", tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] }), chunk({}, "tool_calls"), "data: [DONE]\n\n"] };
}

export async function startModelPeer() {
  const answers = [];
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", async () => {
      requests.push({ method: req.method, path: req.url, body });
      if (req.method === "GET" && req.url.endsWith("/models")) {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(JSON.stringify({ object: "list", data: [{ id: "qwen", object: "model" }] }));
      }
      if (req.method !== "POST" || !req.url.endsWith("/chat/completions")) {
        res.writeHead(404);
        return res.end();
      }
      const answer = answers.shift() ?? textAnswer("Sin guion.");
      if (answer.status) {
        res.writeHead(answer.status, { "Content-Type": "application/json", ...(answer.headers ?? {}) });
        return res.end(JSON.stringify({ error: { message: answer.message, type: "server_error" } }));
      }
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      for (const [i, block] of answer.blocks.entries()) {
        if (res.destroyed) return;
        // When the first block with content leaves, for measurements of the time to the screen.
        if (i === 1) answer.sentAt = Date.now();
        res.write(block);
        await new Promise((r) => setTimeout(r, answer.gapMs ?? 20));
      }
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    answers,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
