// Extracted document text as a person reads it. The indexer keeps a file's text with the extractor's frame: a
// metadata comment line, a Markdown heading block ("# <name>", "**Type:** Word Document **Pages:** 1 of 1", "---")
// and section headings ("## Contenido del Documento"); search excerpts are cut from that same text. The window
// shows the words of the document, not that frame or its Markdown marks.

// The heading block the extractors put before the document's own text, up to its "---" line.
const FRAME = /^#[^\n]*\n+\*\*(?:Type|Tipo):\*\*[^\n]*(?:\n\*\*[^\n]*)*\n+---[ \t]*(?:\n+|$)/;
// The extractors' own section headings, which say nothing about the document.
const FRAME_HEADINGS = /^#{2,3}\s+(?:Contenido(?: del Documento| de la Presentación| de la Hoja de Cálculo)?|Metadata(?: del Documento)?)\s*$/gim;
// A metadata line of the frame that an excerpt may start with when it was cut inside the heading block.
const FRAME_LINE = /^\s*\*\*(?:Type|Tipo|Pages|Páginas|Slides|Filas|Hojas):\*\*[^\n]*$/gim;

/** The document's words: no metadata comment, frame or section headings of the extractor, no Markdown marks. */
export function readableExtract(raw: string): string {
  let text = raw
    .split("\n")
    .filter((line) => !line.startsWith("<!-- Lumora-data:"))
    .join("\n")
    .trim();
  text = text.replace(FRAME, "");
  text = text.replace(FRAME_HEADINGS, "").replace(FRAME_LINE, "");
  text = text.replace(/^\s*---\s*$/gm, "");
  text = text
    .replace(/^#{1,6}\s+(.*)$/gm, "$1")
    .replace(/\*\*([^*\n]+)\*\*|__([^_\n]+)__/g, "$1$2")
    .replace(/`([^`\n]+)`/g, "$1")
    .replace(/!?\[([^\]\n]*)\]\([^)\n]*\)/g, "$1")
    .replace(/^>\s?/gm, "");
  return text.replace(/\n{3,}/g, "\n\n").trim();
}

/** An excerpt on one line, for a hover card: the readable text with its line breaks folded into spaces. */
export function readableExcerpt(raw: string): string {
  return readableExtract(raw).replace(/\s+/g, " ").trim();
}

// The name under which a OneDrive file was downloaded for reading: "ctx_" + its id + "_" + its name.
const DOWNLOAD_NAME = /^ctx_[A-Za-z0-9!.-]{8,}_(.+)$/;

/** A file's name as the user knows it: a downloaded copy's name loses the prefix of the copy. */
export function shownFileName(name: string): string {
  const m = name.match(DOWNLOAD_NAME);
  return m ? m[1] : name;
}
