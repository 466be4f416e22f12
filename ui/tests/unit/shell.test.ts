import { describe, expect, it } from "vitest";
import { advanceSequence, decodeSequence, keyCounts } from "@/features/shell/developerMode";
import { fontVariables, parseFontSettings } from "@/features/shell/FontSettingsProvider";
import { readMiniChatExpanded } from "@/features/shell/MiniChatDock";
import { matchShortcut } from "@/features/shell/shortcuts";
import { surveyDecision, SURVEY_PERIOD_S } from "@/features/shell/SurveyReminder";
import { storedTheme, themeClass } from "@/features/shell/ThemeProvider";
import { badgeCount } from "@/texts";

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) => ({
  key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});

describe("keyboard shortcuts", () => {
  it.each([
    [key("1", { ctrlKey: true }), false, "chat"],
    [key("2", { metaKey: true }), false, "files"],
    [key(",", { ctrlKey: true }), false, "settings"],
    [key("F1"), false, "shortcuts"],
    [key("f1"), false, "shortcuts"],
    [key("Escape"), false, "escape"],
    [key(".", { ctrlKey: true }), false, "miniChat"],
    [key("1"), false, null],
    [key("F1", { ctrlKey: true }), false, null],
    [key("1", { ctrlKey: true, shiftKey: true }), false, null],
    [key("1", { ctrlKey: true, altKey: true }), false, null],
    [key("1", { ctrlKey: true }), true, null],
    [key("F1"), true, null],
    [key("Escape"), true, "escape"],
  ])("%j (held %s) runs %s", (event, held, action) => {
    expect(matchShortcut(event, held)?.action ?? null).toBe(action);
  });
});

describe("developer-mode sequence", () => {
  const seq = decodeSequence("Zk9xTmU=");
  it("decodes the build setting", () => {
    expect(seq).toBe("foqne");
    expect(decodeSequence("%%%")).toBe("");
  });
  it.each([
    [["f", "o", "q", "n", "e"], true],
    [["F", "O", "Q", "N", "E"], true],
    [["f", "o", "x", "q", "n", "e"], false],
    [["f", "f", "o", "q", "n", "e"], false],
    [["x", "f", "o", "q", "n", "e"], true],
  ])("typing %j completes it: %s", (keys, matched) => {
    let buffer = "";
    let hit = false;
    for (const k of keys) {
      const step = advanceSequence(buffer, k, seq);
      buffer = step.buffer;
      hit ||= step.matched;
    }
    expect(hit).toBe(matched);
  });
  it.each([
    [{ key: "a", ctrlKey: false, metaKey: false, altKey: false, target: document.body }, true],
    [{ key: "a", ctrlKey: true, metaKey: false, altKey: false, target: document.body }, false],
    [{ key: "Shift", ctrlKey: false, metaKey: false, altKey: false, target: document.body }, false],
    [{ key: "a", ctrlKey: false, metaKey: false, altKey: false, target: document.createElement("input") }, false],
    [{ key: "a", ctrlKey: false, metaKey: false, altKey: false, target: document.createElement("textarea") }, false],
  ])("key %# counts: %s", (event, counts) => {
    expect(keyCounts(event)).toBe(counts);
  });
});

describe("stored shell state", () => {
  it.each([
    ["dark", "dark"], ["light", "light"], ["system", "system"], [null, "system"], ["blue", "system"],
  ] as const)("theme key %s reads as %s", (value, theme) => {
    expect(storedTheme(value, "system")).toBe(theme);
  });
  it.each([
    ["system", true, "dark"], ["system", false, "light"], ["light", true, "light"], ["dark", false, "dark"],
  ] as const)("theme %s with a dark system (%s) sets %s", (theme, dark, cls) => {
    expect(themeClass(theme, dark)).toBe(cls);
  });
  it.each([
    [null, 1.1], ['{"scale":1.25}', 1.25], ["{bad", 1.1], ['{"scale":"2"}', 1.1], ['{"scale":-1}', 1.1],
  ])("font settings %s read as scale %s", (text, scale) => {
    expect(parseFontSettings(text).scale).toBe(scale);
  });
  it("writes each variable as base × scale rem", () => {
    const vars = fontVariables(1.1);
    expect(vars["--lumora-font-size-base"]).toBe("0.825rem");
    expect(vars["--lumora-spacing-2xl"]).toBe("1.65rem");
    expect(Object.keys(vars)).toHaveLength(14);
  });
  it.each([
    [null, false], ['{"isExpanded":true}', true], ['{"isExpanded":"yes"}', false], ["nope", false],
  ])("mini chat state %s is expanded: %s", (text, expanded) => {
    expect(readMiniChatExpanded(text)).toBe(expanded);
  });
  it.each([
    [null, 1_000_000, "seed"],
    [1_000_000 - SURVEY_PERIOD_S, 1_000_000, "show"],
    [1_000_000 - SURVEY_PERIOD_S + 1, 1_000_000, "wait"],
  ] as const)("survey last shown %s at %s: %s", (last, now, decision) => {
    expect(surveyDecision(last, now)).toBe(decision);
  });
  it.each([[1, "1"], [99, "99"], [100, "99+"]])("badge of %d reads %s", (n, text) => {
    expect(badgeCount(n)).toBe(text);
  });
});
