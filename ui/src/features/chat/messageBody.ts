// Walking an answer's parts into what is drawn: text blocks, reasoning and groups of tool calls.
import type { MessagePart, ToolCallPart } from "./types";

export type BodyBlock =
  | { kind: "text"; text: string; index: number }
  | { kind: "reasoning"; text: string; index: number }
  | { kind: "tools"; calls: ToolCallPart[]; index: number };

export function splitThink(content: string): { visible: string; reasoning: string; thinking: boolean } {
  const open = content.indexOf("<think>");
  if (open < 0) return { visible: content, reasoning: "", thinking: false };
  const close = content.indexOf("</think>", open);
  if (close < 0) return { visible: content.slice(0, open), reasoning: content.slice(open + 7), thinking: true };
  return { visible: content.slice(0, open) + content.slice(close + 8).trimStart(), reasoning: content.slice(open + 7, close), thinking: false };
}

export const stripThink = (text: string) => text.replace(/<think>[\s\S]*?<\/think>/g, "").replace(/<think>[\s\S]*$/, "");

export function bodyBlocks(parts: MessagePart[]): BodyBlock[] {
  const blocks: BodyBlock[] = [];
  let group: Extract<BodyBlock, { kind: "tools" }> | null = null;
  let groupIteration: number | undefined;
  parts.forEach((part, index) => {
    if (part.type === "tool-call") {
      const mainIteration = part.subAgent ? undefined : part.iteration ?? 0;
      if (!group || (mainIteration !== undefined && groupIteration !== undefined && mainIteration !== groupIteration)) {
        group = { kind: "tools", calls: [], index };
        groupIteration = mainIteration;
        blocks.push(group);
      }
      if (groupIteration === undefined) groupIteration = mainIteration;
      group.calls.push(part);
      return;
    }
    group = null;
    groupIteration = undefined;
    if (part.type === "text") blocks.push({ kind: "text", text: part.text, index });
    else if (part.type === "reasoning") blocks.push({ kind: "reasoning", text: part.text, index });
  });
  return blocks;
}

/** Plain text of Markdown for "Copiar texto". */
export function markdownToPlain(md: string): string {
  const text = md
    .replace(/^#{1,6}\s+(.*)$/gm, "$1\n")
    .replace(/\*\*([^*]+)\*\*|__([^_]+)__/g, "$1$2")
    .replace(/\*([^*]+)\*|_([^_]+)_/g, "$1$2")
    .replace(/```[^\n]*\n([\s\S]*?)```/g, "$1")
    .replace(/`([^`]+)`/g, "$1")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/^\s*[-*+]\s+/gm, "- ")
    .replace(/^>\s?/gm, "");
  const el = document.createElement("div");
  el.innerHTML = text.replace(/</g, "&lt;");
  return el.textContent ?? text;
}
