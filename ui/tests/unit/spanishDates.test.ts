// Dates in the page are Spanish whatever the browser's locale: no date is formatted in the browser's own locale.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { messageDate } from "@/features/teams/TeamsMessagePane";
import { hitDate } from "@/features/email/emailFormat";

const SRC = join(__dirname, "../../src");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe("dates in the page", () => {
  it("are never formatted in the browser's own locale", () => {
    const browserLocale = /Intl\.DateTimeFormat\((?:undefined|\)|\{)|toLocale(?:Date|Time)?String\((?:\)|undefined|\{)/;
    const found = sources(SRC).flatMap((file) =>
      readFileSync(file, "utf8").split("\n").map((line, i) => [file, i + 1, line] as const).filter(([, , line]) => browserLocale.test(line)),
    );
    expect(found.map(([file, n, line]) => `${file.slice(SRC.length)}:${n}: ${line.trim()}`)).toEqual([]);
  });

  it.each([
    ["a Teams message", () => messageDate("2026-12-27T20:13:00")],
    ["a mail search hit", () => hitDate("2026-12-27T20:13:00")],
  ])("%s reads its date in Spanish", (_name, format) => {
    const shown = format();
    expect(shown).toMatch(/27\/12\/26|27 dic/);
    expect(shown).not.toMatch(/12\/27|PM|AM/);
  });
});
