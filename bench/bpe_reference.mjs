// The established byte-pair encoder that extract_bench compares the token counter with: js-tiktoken (the JavaScript
// port of the published encoder) with its own cl100k_base ranks, from the front end's development packages.
//
//   node bench/bpe_reference.mjs <ui folder> <text file>
//
// Loads the ranks and the text, prints "ready", then for every line read encodes the whole text once and prints
// "<tokens> <seconds>", so the caller times only the encoding and can alternate it with its own side.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

const [uiFolder, textFile] = process.argv.slice(2);
const require = createRequire(`${uiFolder}/package.json`);
const { Tiktoken } = require("js-tiktoken/lite");
const ranks = require("js-tiktoken/ranks/cl100k_base");
const encoder = new Tiktoken(ranks.default ?? ranks);
const text = readFileSync(textFile, "utf8");

process.stdout.write("ready\n");
for await (const _ of createInterface({ input: process.stdin })) {
  const start = process.hrtime.bigint();
  const tokens = encoder.encode(text, [], []).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(`${tokens} ${seconds}\n`);
}
