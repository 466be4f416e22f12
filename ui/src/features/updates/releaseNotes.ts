// The release notes the page carries: one Markdown document per version, with a front-matter block (title,
// description, date) and a body cut into sections at its level-two headings.

export interface ReleaseNote {
  version: string;
  date: string;
  title: string;
  description: string;
  body: string;
}

export interface NoteSection {
  name: string;
  content: string;
}

const FRONT_MATTER = /^---\n([\s\S]*?)\n---\n?([\s\S]*)$/;

/** One note from its module name ("/changelogs/v1.1.0.md") and text; missing fields are empty texts. */
export function parseReleaseNote(moduleName: string, text: string): ReleaseNote {
  const version = /\/changelogs\/v(.+)\.md$/.exec(moduleName)?.[1] ?? "";
  const normalised = text.replace(/\r\n/g, "\n");
  const meta: Record<string, string> = {};
  let body = normalised;
  const match = FRONT_MATTER.exec(normalised);
  if (match) {
    body = match[2];
    for (const line of match[1].split("\n")) {
      const colon = line.indexOf(":");
      if (colon <= 0) continue;
      meta[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
    }
  }
  return { version, date: meta.date ?? "", title: meta.title ?? "", description: meta.description ?? "", body };
}

/** Compares version texts numerically part by part (1.10.0 above 1.9.0); a missing part counts as 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split("."), pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number.parseInt(pa[i] ?? "0", 10) || 0;
    const y = Number.parseInt(pb[i] ?? "0", 10) || 0;
    if (x !== y) return x - y;
  }
  return 0;
}

/** Highest version first. */
export function sortNotes(notes: ReleaseNote[]): ReleaseNote[] {
  return [...notes].sort((a, b) => compareVersions(b.version, a.version));
}

/** The body cut before every line that begins with "## "; pieces whose content is empty are left out. */
export function splitSections(body: string): NoteSection[] {
  const pieces = body.split(/\n(?=## )/);
  const sections: NoteSection[] = [];
  for (const piece of pieces) {
    const text = piece.startsWith("## ") ? piece.slice(3) : piece;
    const newline = text.indexOf("\n");
    const name = (newline < 0 ? text : text.slice(0, newline)).trim();
    const content = newline < 0 ? "" : text.slice(newline + 1).trim();
    if (content) sections.push({ name, content });
  }
  return sections;
}

/** The badge colour of a section, by its name in lower case. */
export function sectionTone(name: string): string {
  switch (name.toLowerCase()) {
    case "novedades":
      return "bg-green-500/15 text-green-700 dark:text-green-400";
    case "cambios":
      return "bg-yellow-500/15 text-yellow-700 dark:text-yellow-400";
    case "correcciones":
      return "bg-blue-500/15 text-blue-700 dark:text-blue-400";
    default:
      return "bg-muted text-muted-foreground";
  }
}

// The notes built into the page, loaded on demand.
const MODULES = import.meta.glob<string>("./changelogs/*.md", { query: "?raw", import: "default" });

/** Every carried note, highest version first. */
export async function loadReleaseNotes(modules: Record<string, () => Promise<string>> = MODULES): Promise<ReleaseNote[]> {
  const notes = await Promise.all(
    Object.entries(modules).map(async ([name, load]) => parseReleaseNote(name.replace(/^\./, ""), await load())),
  );
  return sortNotes(notes);
}
