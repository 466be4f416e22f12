// Extracted document text as a person reads it. The indexer keeps a file's text inside the extractor's frame: a
// metadata comment line, a heading block ("# <name>", "**Type:** Word Document **Pages:** 1 of 1", "---"), an
// optional metadata block and the extractor's own section headings ("## Contenido del Documento"); a OneDrive
// file's indexed text also starts with the lines that name it for the model ("Archivo: …", "Ubicacion: …").
// The window removes that frame by where it was put, at the start of the file's whole text, and nothing else: the
// document's own characters (a program's brackets and "#" comments, a Markdown file's links and marks) stay as they
// are. A citation's excerpt comes from the program already without the frame (it knows where in the file's text
// the excerpt was cut): the card takes it as it is.

// The metadata comment the extractors put on a line of its own.
const DATA_COMMENT = /^<!-- Lumora-data:[^\n]*-->[ \t]*$/;
// The heading block before the document's text, up to its "---" line.
const FRAME = /^# [^\n]*\n+\*\*(?:Type|Tipo):\*\*[^\n]*(?:\n\*\*[^\n]*)*\n+---[ \t]*(?:\n+|$)/;
// The document's properties that some extractors list after the heading block, up to their own "---".
const METADATA_BLOCK = /^(?:## Metadata(?: del Documento)?\n+)?(?:\*\*[^*\n]+:\*\*[^\n]*\n)+\n*---[ \t]*(?:\n+|$)/;
// The extractor's section headings, which say nothing about the document.
const SECTION_HEADING = /^#{2,3} (?:Contenido(?: del Documento| de la Presentación| de la Hoja de Cálculo)?|Metadata(?: del Documento)?)[ \t]*$/;
// The extractor's page and sheet markers, kept as plain lines.
const MARKER = /^#{2,3} ((?:Página|Diapositiva) \d+.*|Hoja \d+: .*)$/;

/** Whether `title` is one of the extractor's own section headings, which say nothing of where in the document. */
export function isExtractorSection(title: string): boolean {
  return SECTION_HEADING.test(`## ${title.trim()}`);
}

/** The file whose whole indexed text is read: its name, and for a OneDrive file its path in the drive. */
export interface ExtractSource {
  name: string;
  remotePath?: string | null;
}

// The headings the extractors write between their frame and the document's text, in their exact words.
const EXTRACTOR_HEADING = /^#{2,3} (?:Contenido (?:del Documento|de la Presentación|de la Hoja de Cálculo)|Metadata del Documento)[ \t]*$/;

// The HTML extractor's frame after its comment: the page's title, its description and keywords, and the heading it
// puts before the page's text.
const HTML_TITLE = /^# [^\n]*\n+/;
const HTML_METADATA = /^## Metadata\n+(?:\*\*(?:Descripción|Palabras clave):\*\*[^\n]*\n+)+/;
const HTML_CONTENT = /^## Contenido[ \t]*(?:\n+|$)/;

/**
 * The document's words out of a file's whole indexed text, with the frame told by where the extractors put it:
 * the lines naming a OneDrive file for the model (this file's name and path) first, then the extractor's metadata
 * comment on its own first line, and right after that comment, the frame of the extractor the comment names: the
 * HTML extractor's title, properties and content heading, or the structured formats' heading block under this
 * file's own name (the name of its downloaded copy for a OneDrive file) up to its "---" line, with the properties
 * and section headings that follow it. A text without the comment is not the extractor's: all of it is the
 * document's, as is everything after the frame, whatever it looks like.
 */
export function documentWords(raw: string, source: ExtractSource): string {
  let text = raw.replace(/\r\n/g, "\n").trim();
  if (source.remotePath) text = withoutDriveHeader(text, source.name, source.remotePath);
  const lines = text.split("\n");
  const comment = lines.length && DATA_COMMENT.test(lines[0].trim()) ? lines.shift()! : null;
  text = lines.join("\n").trim();
  if (comment === null) return text;
  if (/\bmethod=html-extractor\b/.test(comment)) {
    return text.replace(HTML_TITLE, "").replace(HTML_METADATA, "").replace(HTML_CONTENT, "").trim();
  }
  const heading = text.match(/^# ([^\n]*)\n/);
  const frame = text.match(FRAME);
  if (!heading || !frame || shownFileName(heading[1].trim()) !== source.name) return text;
  text = text.slice(frame[0].length).replace(METADATA_BLOCK, "");
  return withoutLeadingHeadings(text, EXTRACTOR_HEADING);
}

/**
 * `text` without the extractor's headings where it puts them: at the start, and right after each of its page or
 * sheet markers (a spreadsheet's "## Hoja 1: Enero" is followed by its content heading); the markers unwrapped.
 */
function withoutLeadingHeadings(text: string, heading: RegExp): string {
  const kept: string[] = [];
  let inFrame = true; // at the start or after a marker, before any of the document's own lines
  for (const line of text.split("\n")) {
    if (line.trim() === "") {
      if (!inFrame) kept.push(line);
      continue;
    }
    if (inFrame && heading.test(line)) continue;
    const marker = MARKER.test(line);
    if (marker && kept.length && kept.at(-1)!.trim() !== "") kept.push("");
    kept.push(line.replace(MARKER, "$1"));
    if (marker) kept.push("");
    inFrame = marker;
  }
  return kept.join("\n").replace(/\n{3,}/g, "\n\n").trim();
}

/**
 * The text after the lines that name a OneDrive file for the model ("Archivo: {name}", "Ubicacion: OneDrive{path}"),
 * matched whatever spaces the chunker folded into or put inside them; the text as it is when it does not start so.
 */
export function withoutDriveHeader(text: string, name: string, remotePath: string): string {
  const header = `Archivo:${name}Ubicacion:OneDrive${remotePath}`.replace(/\s+/g, "");
  let at = 0;
  for (const ch of header) {
    while (at < text.length && /\s/.test(text[at])) at++;
    if (at >= text.length) return "";
    if (text[at] !== ch) return text;
    at++;
  }
  return text.slice(at).trimStart();
}

/**
 * An excerpt on one line, for a hover card: its line breaks folded into spaces. `source` names the cited file: an
 * excerpt stored before the program cut them off may still start with the lines naming that OneDrive file (its own
 * name and path, which the program put at the start of the file's first chunk). An excerpt cut at a page or slide
 * starts with the extractor's marker of the page the card already names (`page`, which the index took from that
 * very line): that marker is left out. Any other text stays as it is.
 */
export function readableExcerpt(raw: string, source?: { name: string; path?: string | null }, page?: number | null): string {
  let text = raw.replace(/\r\n/g, "\n").trim();
  if (source?.path?.startsWith("OneDrive:")) text = withoutDriveHeader(text, source.name, source.path.slice("OneDrive:".length));
  if (page != null) {
    const first = text.match(/^[^\n]*/)?.[0] ?? "";
    const marker = first.trim().match(/^#{2,3} (?:Página|Diapositiva) (\d+)$/);
    if (marker && Number(marker[1]) === page) text = text.slice(first.length);
  }
  return text.replace(/\s+/g, " ").trim();
}

// The name under which a OneDrive file was downloaded for reading: "ctx_" + its id + "_" + its name.
const DOWNLOAD_NAME = /^ctx_[A-Za-z0-9!.-]{8,}_(.+)$/;

/** A file's name as the user knows it: a downloaded copy's name loses the prefix of the copy. */
export function shownFileName(name: string): string {
  const m = name.match(DOWNLOAD_NAME);
  return m ? m[1] : name;
}
