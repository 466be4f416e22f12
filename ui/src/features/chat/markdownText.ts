// Preparing an answer's text for the Markdown renderer: TeX delimiters, placeholders for citations and generated
// media, and the recognition of file paths in plain text and inline code.
import { texts } from "@/texts";
import { attributesOf, hasCitationMarkers, INLINE_KINDS, inlinePattern, NUMERIC_MARKER, taggedKey, WEB_INLINE, webKey, type CitationMap } from "./citations";

export interface MediaItem {
  kind: "image" | "video";
  src: string;
  alt: string;
}

/** "\[…\]" becomes display mathematics on lines of its own, "\(…\)" inline mathematics. */
export function convertTexDelimiters(text: string): string {
  return text
    .replace(/\\\[([\s\S]*?)\\\]/g, (_m, body: string) => `\n$$\n${body.trim()}\n$$\n`)
    .replace(/\\\(([\s\S]*?)\\\)/g, (_m, body: string) => `$${body.trim()}$`);
}

const MEDIA_TAG = /<generated-(image|video)\s([^>]*?)\/?>/g;

export function needsPlaceholders(text: string, map: CitationMap): boolean {
  return map.size > 0 || new RegExp(NUMERIC_MARKER.source).test(text) || hasCitationMarkers(text) || /<generated-(image|video)\s/.test(text);
}

/** Replaces citation markers and media elements with {{CITE:key}} and {{MEDIA:kind-k}} placeholders. */
export function insertPlaceholders(text: string, map: CitationMap): { text: string; media: Map<string, MediaItem> } {
  const media = new Map<string, MediaItem>();
  let k = 0;
  let out = text.replace(new RegExp(NUMERIC_MARKER.source, "g"), (_m, n: string) => (map.has(`num-${n}`) ? `{{CITE:num-${n}}}` : ""));
  out = out.replace(/<cite\s([^>]*?)\/>/g, (_m, attrs: string) => {
    const key = taggedKey(attributesOf(attrs));
    return key ? `{{CITE:${key.key}}}` : "";
  });
  out = out.replace(MEDIA_TAG, (_m, kind: "image" | "video", attrs: string) => {
    const a = attributesOf(attrs);
    const key = `${kind}-${k++}`;
    media.set(key, { kind, src: a.path ?? "", alt: a.alt || (kind === "image" ? texts.chat.media.imageAlt : texts.chat.media.videoAlt) });
    return `\n\n{{MEDIA:${key}}}\n\n`;
  });
  for (const kind of INLINE_KINDS()) out = out.replace(inlinePattern(kind), (_m, id: string) => `{{CITE:${kind.prefix}${id}}}`);
  out = out.replace(WEB_INLINE, (_m, url: string) => `{{CITE:web-${webKey(url)}}}`);
  return { text: out, media };
}

const SEG = "[A-Za-z0-9_.\\-@ ()áéíóúñÁÉÍÓÚÑüÜ]";
const EXT = "\\.[A-Za-z0-9_]{1,10}(?![A-Za-z0-9_])";
const PLAIN_PATH = new RegExp(
  [
    `OneDrive:\\/[^\\n)>\\]]*?${EXT}`,
    `~\\/(?:${SEG}+\\/)*${SEG}*?${EXT}`,
    `(?<![\\w:/.~])\\/(?:${SEG}+\\/)+${SEG}*?${EXT}`,
    `[A-Z]:\\\\(?:${SEG}+\\\\)+${SEG}*?${EXT}`,
  ].join("|"),
  "g",
);

export type TextPiece = { kind: "text"; text: string } | { kind: "path"; path: string } | { kind: "cite"; key: string } | { kind: "media"; key: string };

/** Splits plain text into text and file paths; a match holding "..." stays text. */
export function splitPaths(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(PLAIN_PATH)) {
    let path = m[0];
    let start = m.index ?? 0;
    // A path's segments may hold spaces; a space right after the previous word is not part of the path.
    const lead = path.length - path.trimStart().length;
    start += lead;
    path = path.trimStart();
    if (path.includes("...")) continue;
    if (start > last) pieces.push({ kind: "text", text: text.slice(last, start) });
    pieces.push({ kind: "path", path });
    last = start + path.length;
  }
  if (last < text.length) pieces.push({ kind: "text", text: text.slice(last) });
  return pieces;
}

/** Splits text at placeholders, then the plain rest at file paths. */
export function splitPlaceholders(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(/\{\{(CITE|MEDIA):([^}]+)\}\}/g)) {
    const at = m.index ?? 0;
    if (at > last) pieces.push(...splitPaths(text.slice(last, at)));
    pieces.push(m[1] === "CITE" ? { kind: "cite", key: m[2] } : { kind: "media", key: m[2] });
    last = at + m[0].length;
  }
  if (last < text.length) pieces.push(...splitPaths(text.slice(last)));
  return pieces;
}

const NOT_PATH = `[^\\n<>|*?"]`;
const CODE_PATHS = [
  new RegExp(`^(?:OneDrive:\\/|~\\/)${NOT_PATH}*$`),
  /^\/[^\n<>|*?"/\\]+(?:\/[^\n<>|*?"/\\]+)*\/?$/,
  /^[A-Z]:\\(?:[^\n<>|*?"\\/]+\\)+[^\n<>|*?"\\/]+$/,
];

/** Whether inline code is, as a whole, a file path (no extension needed). */
export function inlineCodePath(code: string): string | null {
  const t = code.trim();
  if (!t || t.includes("...")) return null;
  return CODE_PATHS.some((re) => re.test(t)) ? t : null;
}

/** The last segment of a path, split at "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts.at(-1) ?? path;
}
