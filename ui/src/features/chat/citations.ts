// Finding the citations of an answer: its numbered sources, a tagged <sources> block with <cite> elements, or the
// bracket form with a [CITATIONS] block and inline markers. Each citation gets a key and the number of its badge.
import { texts } from "@/texts";
import type { Citation } from "./types";

export type CitationType = "file" | "calendar" | "email" | "teams" | "note" | "web";
const TYPES: readonly CitationType[] = ["file", "calendar", "email", "teams", "note", "web"];

export interface DisplayCitation {
  id: string;
  type: CitationType;
  refNumber: number;
  name: string;
  path: string;
  origin: "recall" | "toolresult";
  startDatetime?: string | null;
  endDatetime?: string | null;
  location?: string | null;
  sectionTitle?: string | null;
  pageNumber?: number | null;
  excerpt?: string | null;
}

export type CitationMap = Map<string, DisplayCitation>;

export interface ExtractedCitations {
  content: string;
  map: CitationMap;
}

export const NUMERIC_MARKER = /\[(\d{1,2})\](?!\()/g;
const BRACKET_KINDS = ["[DOC:", "[ONEDRIVE:", "[EVENT:", "[TEAMS:", "[EMAIL:", "[NOTE:", "[WEB:"];
const ID = "[A-Za-z0-9_\\-=!:@.]+";

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** The key part of a web citation: Base64 of the trimmed URL without "=", "+" and "/", cut to 16 characters. */
export function webKey(url: string): string {
  return utf8Base64(url.trim()).replace(/[=+/]/g, "").slice(0, 16);
}

export function hasNumericMarker(text: string): boolean {
  return new RegExp(NUMERIC_MARKER.source).test(text);
}

export function hasCitationMarkers(text: string): boolean {
  return text.includes("<sources>") || text.includes("<cite ") || BRACKET_KINDS.some((k) => text.includes(k));
}

/** Attributes of an element: pairs of a word, "=" and a double-quoted value. */
export function attributesOf(element: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of element.matchAll(/([A-Za-z_][\w-]*)="([^"]*)"/g)) out[m[1]] = m[2];
  return out;
}

/** The key and type of a tagged <source>/<cite> element, or null for a type that is not accepted. */
export function taggedKey(attrs: Record<string, string>): { key: string; type: CitationType } | null {
  const id = attrs.id ?? "";
  switch (attrs.type) {
    case "doc":
    case "file":
      return { key: `doc-${id}`, type: "file" };
    case "event":
    case "calendar":
      return { key: `event-${id}`, type: "calendar" };
    case "email":
      return { key: `email-${id}`, type: "email" };
    case "teams":
      return { key: `teams-${id}`, type: "teams" };
    case "note":
      return { key: `note-${id}`, type: "note" };
    case "web":
      return { key: `web-${webKey(attrs.url || attrs.path || id)}`, type: "web" };
    default:
      return null;
  }
}

function citeDefaultName(type: CitationType, id: string): string {
  const d = texts.chat.citations.defaults;
  switch (type) {
    case "file": return `${d.document} ${id}`;
    case "calendar": return d.event;
    case "email": return d.email;
    case "teams": return d.teams;
    case "note": return d.note;
    default: return id;
  }
}

function fromNumbered(sources: Citation[]): CitationMap {
  const map: CitationMap = new Map();
  for (const s of sources) {
    const type = TYPES.includes(s.citation_type as CitationType) ? (s.citation_type as CitationType) : "file";
    map.set(`num-${s.ref_number}`, {
      id: String(s.id), type, refNumber: s.ref_number, name: s.name ?? "", path: s.path ?? "",
      origin: s.origin === "recall" ? "recall" : "toolresult",
      startDatetime: s.start_datetime, endDatetime: s.end_datetime, location: s.location,
      sectionTitle: s.section_title, pageNumber: s.page_number, excerpt: s.excerpt,
    });
  }
  return map;
}

/** Cuts a final block that starts with a line "---" and whose body begins at `bodyStart`; returns [rest, block]. */
function cutFinalBlock(content: string, bodyStart: number): [string, string] | null {
  if (bodyStart < 0) return null;
  const before = content.slice(0, bodyStart).replace(/\s+$/, "");
  if (!before.endsWith("---")) return null;
  const dash = before.length - 3;
  if (dash > 0 && content[dash - 1] !== "\n") return null;
  return [content.slice(0, dash).trim(), content.slice(bodyStart)];
}

function taggedForm(content: string): ExtractedCitations {
  const map: CitationMap = new Map();
  let rest = content;
  let n = 0;
  const start = content.lastIndexOf("<sources>");
  if (start >= 0 && content.trimEnd().endsWith("</sources>")) {
    const cut = cutFinalBlock(content, start);
    if (cut) {
      rest = cut[0];
      for (const m of cut[1].matchAll(/<source\s([^>]*?)\/>/g)) {
        const attrs = attributesOf(m[1]);
        if (!attrs.type || !attrs.id) continue;
        const k = taggedKey(attrs);
        if (!k || map.has(k.key)) continue;
        map.set(k.key, { id: attrs.id, type: k.type, refNumber: ++n, name: attrs.name || attrs.title || "", path: attrs.path ?? "", origin: "toolresult" });
      }
    }
  }
  for (const m of rest.matchAll(/<cite\s([^>]*?)\/>/g)) {
    const attrs = attributesOf(m[1]);
    const k = taggedKey(attrs);
    if (!k || map.has(k.key)) continue;
    const id = attrs.id ?? "";
    map.set(k.key, { id, type: k.type, refNumber: ++n, name: attrs.title || citeDefaultName(k.type, id), path: attrs.url ?? "", origin: "toolresult" });
  }
  return { content: rest, map };
}

interface InlineKind {
  tag: string;
  prefix: string;
  type: CitationType;
  fallback: string;
  idPattern: string;
}
const d = () => texts.chat.citations.defaults;
const INLINE_KINDS = (): InlineKind[] => [
  { tag: "NOTE", prefix: "note-", type: "note", fallback: d().note, idPattern: ID },
  { tag: "EVENT", prefix: "event-", type: "calendar", fallback: d().event, idPattern: ID },
  { tag: "EMAIL", prefix: "email-", type: "email", fallback: d().email, idPattern: ID },
  { tag: "TEAMS", prefix: "teams-", type: "teams", fallback: d().teams, idPattern: ID },
  { tag: "ONEDRIVE", prefix: "onedrive-", type: "file", fallback: d().onedrive, idPattern: ID },
  { tag: "DOC", prefix: "doc-", type: "file", fallback: d().document, idPattern: "\\d+" },
];

export const inlinePattern = (kind: InlineKind) => new RegExp(`\\[${kind.tag}:(${kind.idPattern})(?:\\|([^\\]]*))?\\]`, "g");
export const WEB_INLINE = /\[WEB:([^\]|]+)(?:\|([^\]]*))?\]/g;
export { INLINE_KINDS };

function bracketForm(content: string): ExtractedCitations {
  const map: CitationMap = new Map();
  let rest = content;
  let n = 0;
  const add = (key: string, c: Omit<DisplayCitation, "refNumber" | "origin">) => {
    if (!map.has(key)) map.set(key, { ...c, refNumber: ++n, origin: "toolresult" });
  };
  const blockAt = content.lastIndexOf("[CITATIONS]");
  const cut = cutFinalBlock(content, blockAt);
  if (cut) {
    rest = cut[0];
    const block = cut[1];
    for (const m of block.matchAll(/\[DOC:(\d+)\]\s*\[SOURCE:([^\]]*?)\|\|([^\]]*)\]\s*\[TYPE:(\w+)\]/g)) {
      add(`doc-${m[1]}`, { id: m[1], type: "file", name: m[2], path: m[3] });
    }
    const blockKinds: [string, string, CitationType][] = [["EVENT", "event-", "calendar"], ["TEAMS", "teams-", "teams"], ["EMAIL", "email-", "email"], ["NOTE", "note-", "note"]];
    for (const [tag, prefix, type] of blockKinds) {
      for (const m of block.matchAll(new RegExp(`\\[${tag}:(${ID})(?:\\|([^\\]]*))?\\]`, "g"))) {
        add(prefix + m[1], { id: m[1], type, name: m[2] || m[1], path: "" });
      }
    }
    for (const m of block.matchAll(WEB_INLINE)) {
      const [url, title] = [m[1].trim(), m[2]];
      add(`web-${webKey(url)}`, { id: url, type: "web", name: title || url, path: url });
    }
  }
  for (const kind of INLINE_KINDS()) {
    for (const m of rest.matchAll(inlinePattern(kind))) {
      add(kind.prefix + m[1], { id: m[1], type: kind.type, name: m[2] || `${kind.fallback} ${m[1]}`, path: "" });
    }
  }
  for (const m of rest.matchAll(WEB_INLINE)) {
    const [url, title] = [m[1].trim(), m[2]];
    add(`web-${webKey(url)}`, { id: url, type: "web", name: title || url, path: url });
  }
  return { content: rest, map };
}

/** The citations of an answer's visible content, and the content without its citation block. */
export function extractCitations(content: string, numberedSources?: Citation[]): ExtractedCitations {
  if (numberedSources?.length && hasNumericMarker(content)) return { content, map: fromNumbered(numberedSources) };
  if (!hasCitationMarkers(content)) return { content, map: new Map() };
  if (content.includes("<sources>") || content.includes("<cite ")) return taggedForm(content);
  return bracketForm(content);
}
