// The reference Unigram tokenizer that xlmr_tokenizer_bench compares the project's with: Hugging Face `tokenizers`
// through its native Node build (@anush008/tokenizers-linux-x64-gnu, pinned in scripts/npm-packages.lock and
// unpacked into .deps/xlmr-reference by scripts/bootstrap).
//
//   node bench/xlmr_reference.mjs <addon .node> <tokenizer.json> <texts: one JSON string a line> <ids file>
//
// Loads the tokenizer and the texts, prints "ready", then for every line read encodes every text once, one after
// the other, cut at 512 ids as the project does, and prints "<ids> <seconds>" (the encoding alone). After the line
// "ids" it also writes each text's ids to the ids file, one JSON array a line.
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import path from "node:path";

const [addon, tokenizerFile, textsFile, idsFile] = process.argv.slice(2);
const { Tokenizer } = createRequire(import.meta.url)(path.resolve(addon));
const tokenizer = Tokenizer.fromFile(tokenizerFile);
tokenizer.setTruncation(512);
const texts = readFileSync(textsFile, "utf8").split("\n").filter((line) => line !== "").map((line) => JSON.parse(line));

process.stdout.write("ready\n");
for await (const command of createInterface({ input: process.stdin })) {
  const all = [];
  let count = 0;
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  for (const text of texts) {
    const ids = (await tokenizer.encode(text)).getIds();
    count += ids.length;
    if (command === "ids") all.push(ids);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  // The CPU time of every thread of the process (the binding encodes on a worker thread).
  const cpu = process.cpuUsage(cpuStart);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  if (command === "ids") writeFileSync(idsFile, all.map((ids) => JSON.stringify(ids)).join("\n") + "\n");
  process.stdout.write(`${count} ${seconds} ${cpuSeconds}\n`);
}
