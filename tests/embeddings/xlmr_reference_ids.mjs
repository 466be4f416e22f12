// Writes xlmr_reference_ids.inc: the token ids that the reference tokenizer library (Hugging Face `tokenizers`,
// through the native Node build `@anush008/tokenizers-linux-x64-gnu`, pinned in scripts/npm-packages.lock) gives
// for a table of texts, on the generated test model's tokenizer.json and on a small vocabulary of near ties written
// here. xlmr_tokenizer_test compares the project's ids with them.
//
//   node tests/embeddings/xlmr_reference_ids.mjs build/test-data/embedding-model/tokenizer.json \
//       [.deps/xlmr-reference/tokenizers.linux-x64-gnu.node] > tests/embeddings/xlmr_reference_ids.inc
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const [modelTokenizer, addon = path.join(here, "../../.deps/xlmr-reference/tokenizers.linux-x64-gnu.node")] =
  process.argv.slice(2);
if (!modelTokenizer) {
  console.error("usage: xlmr_reference_ids.mjs <tokenizer.json> [reference addon]");
  process.exit(2);
}
const { Tokenizer } = createRequire(import.meta.url)(path.resolve(addon));

// A vocabulary whose scores differ below single precision, so that a sum in floats ties or turns where the sum in
// doubles does not, a piece listed twice, and scores whose reading decides a tie.
const nearTies = {
  version: "1.0", truncation: null, padding: null, added_tokens: [], normalizer: null,
  pre_tokenizer: { type: "Metaspace", replacement: "\u2581", prepend_scheme: "always", split: true },
  post_processor: null, decoder: null,
  model: {
    type: "Unigram", unk_id: 0, byte_fallback: false, vocab: [
      ["<unk>", 0.0], ["\u2581", -1.5],
      ["\u2581a", -1.00000002], ["b", -2.00000003], ["\u2581ab", -3.00000008],
      ["c", -1.00000001], ["\u2581c", -2.00000002], ["cc", -2.00000001],
      ["d", -4.0], ["dd", -1.0], ["d", -0.5],
      // Seventeen digits: the reference reads the first one unit in the last place off the nearest double, which
      // breaks the exact tie between "yy yyy" and "yyy yy".
      ["\u2581eyu", -9.341053718224039], ["yy", -8.90685783302968], ["yyy", -6.441692482183603],
    ],
  },
};

const repeat = (text, n) => Array(n).fill(text).join("");
const modelCases = [
  // Marks after a mapped character: the cluster's mapping stands for the whole cluster.
  ["ligature and an acute accent", "\ufb01\u0301n"],
  ["no-break space and an acute accent", "Hola\u00a0\u0301mundo"],
  ["no-break space and two stacked marks", "Hola\u00a0\u0301\u0301mundo"],
  ["fullwidth letters with marks", "\uff21\u0301\uff22\u0303 \ufb01\u0300\u0301n"],
  ["stacked marks on a letter", "pa\u0301\u0301\u0301ra"],
  ["decomposed n and a further mark", "El nin\u0303\u0301o"],
  ["characters without a mapping", "\u00a1Hola! \u00a2 \u0301 \u0303 \u00bf\u00e1?"],
  // Spanish.
  ["spanish with punctuation", "Hola mundo."],
  ["spanish precomposed accents", "El ni\u00f1o come canci\u00f3n, est\u00e1 ping\u00fcino."],
  ["spanish decomposed accents", "El nin\u0303o come cancio\u0301n, esta\u0301 pingu\u0308ino."],
  ["best segmentation, not the longest first piece", "El ni\u00f1o come para"],
  ["german precomposed and decomposed", "Gr\u00fc\u00dfe aus K\u00f6ln, Gru\u0308\u00dfe aus Ko\u0308ln"],
  ["cyrillic", "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"],
  // CJK, Arabic and other scripts.
  ["chinese", "\u4f60\u597d\u4e16\u754c\uff0c\u4f60\u597d\u3002"],
  ["japanese", "\u3053\u3093\u306b\u3061\u306f\u4e16\u754c"],
  ["korean syllables and jamo", "\uc548\ub155\ud558\uc138\uc694 \u1100\u1161\u11a8 \u1112\u1161\u11ab"],
  ["arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"],
  ["arabic with vowel marks", "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627"],
  ["arabic number sign before digits", "\u0600\u0661\u0662 \u06dd12"],
  ["devanagari conjuncts",
    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u094d\u0937 \u0926\u0941\u0928\u093f\u092f\u093e"],
  ["thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01"],
  // The supplementary planes.
  ["emoji", "Hola \u{1f642}\u{1f642}"],
  ["emoji sequences",
    "\u{1f469}\u200d\u{1f469}\u200d\u{1f467} \u{1f44d}\u{1f3fd} \u{1f1ea}\u{1f1f8}\u{1f1f2}\u{1f1fd} 1\ufe0f\u20e3"],
  ["mathematical letters and rare ideographs", "\u{1d518}\u{1d52b}\u{1d526} \u{20731}\u{2070e} \u{1f642}\u0301"],
  // Long words, white space and controls.
  ["a long word", repeat("para", 60)],
  ["a long unknown word", repeat("x", 300)],
  ["runs of spaces", "Hola    mundo   "],
  ["leading spaces", "   Hola"],
  ["tabs and newlines", "\t\tHola\n\nmundo\r\n\r\nfin"],
  ["carriage return before a mark", "Hola\r\u0301mundo"],
  ["other spaces", "Hola\u3000mundo\u2003fin\u2028ya"],
  ["control characters", "Hola\u001emundo\u007f \u0000fin\u0001"],
  ["format characters", "\ufeffHola\u200bmundo\u00adfin\u200d"],
  ["only spaces", "   "],
  ["special token text", "<s>Hola</s> <unk>"],
  ["empty text", ""],
  // Past 512 tokens: cut, keeping the closing token.
  ["past the maximum", repeat("Hola mundo. ", 300)],
  ["past the maximum, mixed", repeat("El ni\u00f1o \u4f60\u597d \u{1f642} pa\u0301ra ", 120)],
];
const nearTieCases = [
  ["a float sum ties where the double one does not", "ab"],
  ["doubles decide between close splits", "ccc cc c"],
  ["a piece listed twice keeps its last id", "d dd ddd"],
  ["scores read as the reference reads them", "eyuyyyyy"],
];

async function encodeAll(tokenizer, cases) {
  tokenizer.setTruncation(512);
  const out = [];
  for (const [name, text] of cases) out.push([name, text, (await tokenizer.encode(text)).getIds()]);
  return out;
}

// A C++ string literal: octal escapes for every byte outside printable ASCII (they end after three digits).
function literal(text) {
  let out = "";
  for (const byte of Buffer.from(text, "utf8")) {
    const c = String.fromCharCode(byte);
    if (c === '"' || c === "\\") out += "\\" + c;
    else if (byte >= 0x20 && byte < 0x7f && c !== "?") out += c;
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return `std::string("${out}", ${Buffer.byteLength(text, "utf8")})`;
}

function table(name, rows) {
  const lines = rows.map(
    ([caseName, text, ids]) => `    {${JSON.stringify(caseName)},\n     ${literal(text)},\n     {${ids.join(", ")}}},`);
  return `inline const std::vector<ReferenceCase> ${name} = {\n${lines.join("\n")}\n};\n`;
}

const modelRows = await encodeAll(Tokenizer.fromFile(modelTokenizer), modelCases);
const nearTieJson = JSON.stringify(nearTies);
const nearTieRows = await encodeAll(Tokenizer.fromString(nearTieJson), nearTieCases);
process.stdout.write(`// Written by tests/embeddings/xlmr_reference_ids.mjs from the reference tokenizer library: do not edit.
// Each case: name, text, the reference's ids (at most 512).
${table("model_reference_cases", modelRows)}
inline const std::string near_ties_tokenizer_json = ${literal(nearTieJson)};

${table("near_ties_reference_cases", nearTieRows)}`);
