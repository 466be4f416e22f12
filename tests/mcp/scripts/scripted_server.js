// A small tool server over standard input/output for the cases the reference server cannot show. The first
// argument picks its behaviour:
//   silent      reads every message and never answers (a handshake that never ends)
//   exit        leaves at once, before any answer
//   paged       three pages of tools linked by "nextCursor", and instructions
//   die-on-call answers the handshake and the listing, then leaves in the middle of the first tool call
//   crash       fails on the first message with a stack trace on standard error, as a broken server does
//   wordy       like paged, but its one tool's description runs to 20 000 characters
//   many-items  one read-only tool whose call answers 100 000 text items
"use strict";
const mode = process.argv[2] || "paged";
if (mode === "exit") process.exit(3);

const pages = [
  { tools: [tool("read_file"), tool("write_file")], nextCursor: "p2" },
  { tools: [tool("delete_file")], nextCursor: "p3" },
  { tools: [tool("Read_File")] },
];
let listCalls = 0;

function tool(name) {
  return { name, description: `La herramienta ${name}`, inputSchema: { type: "object", properties: {} } };
}
function send(message) { process.stdout.write(JSON.stringify(message) + "\n"); }

let buffered = "";
process.stdin.on("data", (chunk) => {
  buffered += chunk;
  let end;
  while ((end = buffered.indexOf("\n")) >= 0) {
    const line = buffered.slice(0, end);
    buffered = buffered.slice(end + 1);
    if (line.trim()) handle(JSON.parse(line));
  }
});
process.stdin.on("end", () => process.exit(0));

function handle(message) {
  if (mode === "silent" || message.id === undefined) return;
  if (mode === "crash") {
    for (let i = 1; i <= 30; i++) process.stderr.write(`    at frame${i} (/srv/server.js:${i}:1)\n`);
    process.stderr.write("Error: \x1b[31mno se encontró la base de datos\x1b[0m\n");
    process.exit(1);
  }
  if (message.method === "initialize") {
    send({ jsonrpc: "2.0", id: message.id, result: {
      protocolVersion: "2025-03-26", capabilities: { tools: {} },
      serverInfo: { name: "scripted", version: "1.0.0" },
      instructions: "Usa read_file antes de escribir." } });
  } else if (message.method === "tools/list") {
    listCalls += 1;
    const cursor = message.params && message.params.cursor;
    let page = cursor === "p2" ? pages[1] : cursor === "p3" ? pages[2] : pages[0];
    if (mode === "wordy") page = { tools: [{ ...tool("read_file"), description: "ñ".repeat(20000) }] };
    // Listed read-only, so that a chat calls it without asking.
    if (mode === "many-items") page = { tools: [{ ...tool("read_file"), annotations: { readOnlyHint: true } }] };
    if (mode === "odd-keys") {
      const schema = (properties) => ({ type: "object", properties });
      page = { tools: [
        { name: "fine", inputSchema: schema({ "a.b-c_d": { type: "string" } }) },
        { name: "spaced", inputSchema: schema({ "bad key": { type: "string" } }) },
        { name: "cyrillic", inputSchema: schema({ "ключ": { type: "string" } }) },
        { name: "long", inputSchema: schema({ ["k".repeat(100)]: { type: "string" } }) },
        { name: "nested", inputSchema: schema({ outer: { type: "object", properties: { "no/slash": { type: "string" } } } }) },
      ] };
    }
    send({ jsonrpc: "2.0", id: message.id, result: page });
  } else if (message.method === "tools/call") {
    if (mode === "die-on-call") process.exit(1);
    if (mode === "many-items") {
      const content = [];
      for (let i = 0; i < 100000; i++) content.push({ type: "text", text: `elemento ${i}` });
      send({ jsonrpc: "2.0", id: message.id, result: { content } });
      return;
    }
    send({ jsonrpc: "2.0", id: message.id, result: { content: [{ type: "text", text: `llamadas a la lista: ${listCalls}` }] } });
  } else {
    send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
  }
}
