// Reads the texts the back end can send to the page straight from its C++ sources, so a message added there is
// checked here without anyone copying it: every string literal of the listed folders that is not part of a log
// call, an SQL statement or a comment, and that reads as English, with its format placeholders filled with sample
// values.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { looksEnglish } from "@/lib/backendText";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

export interface BackendLiteral {
  /** The literal as written (placeholders kept). */
  format: string;
  /** The literal with sample values in its placeholders: what the page would receive. */
  sample: string;
  /** Where it was found, relative to the repository. */
  where: string;
}

const LOG_CALL = /\b(?:log|elog)::(?:debug|info|warn|warning|error|trace|write)\b|\blog_(?:debug|info|warn|error)\b|std::cout|std::cerr|\bLOG_/;
const SQL = /^\s*\(?\s*(?:SELECT|DELETE|INSERT|UPDATE|CREATE|FROM|WITH|ALTER|DROP|PRAGMA|COALESCE|WHERE|JOIN|ORDER)\b/;

function stripComments(source: string): string {
  return source.replace(/\/\*[\s\S]*?\*\//g, " ").replace(/(^|[^:"\\])\/\/[^\n]*/g, "$1");
}

function fillPlaceholders(format: string): string {
  let sample = format
    .replace(/\{:\.1f\}/g, "7.5")
    .replace(/\{:\.2f\}/g, "7.25")
    .replace(/\{[a-z_]*(?::[^}]*)?\}/g, "7");
  // A prefix that code completes with a cause ("Sync failed: " + error) gets a cause.
  if (/[:(]\s*$/.test(sample)) sample = `${sample.trimEnd()} cause`;
  return sample;
}

function literalsOf(file: string, root: string, into: Map<string, BackendLiteral>) {
  const source = stripComments(fs.readFileSync(file, "utf8"));
  for (const statement of source.split(/;/)) {
    if (!statement.includes('"') || LOG_CALL.test(statement)) continue;
    const joined = statement.replace(/"\s*\n\s*"/g, "");
    for (const m of joined.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
      const format = m[1].replace(/\\"/g, '"').replace(/\\n/g, " ");
      if (!/^[A-Z(\[]/.test(format) || !/[a-z] [a-z{]/i.test(format) || SQL.test(format)) continue;
      const sample = fillPlaceholders(format);
      if (!looksEnglish(sample) || into.has(format)) continue;
      into.set(format, { format, sample, where: path.relative(root, file) });
    }
  }
}

function walk(entry: string, visit: (file: string) => void) {
  if (fs.statSync(entry).isFile()) return visit(entry);
  const children = fs.readdirSync(entry, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1));
  for (const child of children) {
    const full = path.join(entry, child.name);
    if (child.isDirectory()) walk(full, visit);
    else if (/\.(?:cpp|h)$/.test(child.name)) visit(full);
  }
}

/** The English literals of `entries` (folders or files relative to the repository). */
export function backendLiterals(entries: readonly string[], root = repoRoot): BackendLiteral[] {
  const found = new Map<string, BackendLiteral>();
  for (const entry of entries) walk(path.join(root, entry), (file) => literalsOf(file, root, found));
  return [...found.values()];
}
