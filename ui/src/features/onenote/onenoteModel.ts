// The OneNote view's records as the back end answers them, and the pure rules the view draws them by: page and
// section order, the indexing filter, search hits as pages, and the relative age of a page.
import { texts } from "@/texts";
import { spanishDateFormat } from "@/lib/dates";

export interface Notebook {
  id: string;
  display_name: string;
  created_date_time: string;
  last_modified_date_time: string;
}

export interface Section {
  id: string;
  notebook_id: string;
  display_name: string;
  created_date_time: string;
  last_modified_date_time: string;
  pages_count: number;
}

export interface NotebookTree extends Notebook {
  sections: Section[];
  isExpanded: boolean;
  isLoading: boolean;
}

export interface Page {
  id: string;
  title: string;
  notebook_id: string;
  notebook_name: string;
  section_id: string;
  section_name: string;
  content_preview: string | null;
  created_date_time: string;
  last_modified_date_time: string;
  web_url: string | null;
  has_embeddings: boolean;
  /** Set on pages made from search hits. */
  score?: number;
  matched_keywords?: string[];
}

export interface PageHit {
  page_id: string;
  page_title: string;
  notebook_name: string;
  section_name: string;
  content_preview: string;
  score: number;
  matched_keywords: string[];
}

export interface OneNoteStats {
  total_notebooks: number;
  total_sections: number;
  total_pages: number;
  pages_with_embeddings: number;
  last_sync: number | null;
}

export type NotebookTypeKey = "personal" | "shared";
export type EmbeddingsKey = "indexed" | "not-indexed";
export type PageSort = "modified" | "name" | "created";
export type SortOrder = "asc" | "desc";

const time = (text: string | null | undefined) => {
  const t = text ? Date.parse(text) : NaN;
  return Number.isNaN(t) ? 0 : t;
};

/** Pages in the chosen order: by modification, creation or title, ascending or reversed. */
export function sortPages(pages: readonly Page[], sortBy: PageSort, order: SortOrder): Page[] {
  const collator = new Intl.Collator("es-MX");
  const compare = (a: Page, b: Page) =>
    sortBy === "name" ? collator.compare(a.title ?? "", b.title ?? "")
    : sortBy === "created" ? time(a.created_date_time) - time(b.created_date_time)
    : time(a.last_modified_date_time) - time(b.last_modified_date_time);
  const sign = order === "asc" ? 1 : -1;
  return [...pages].sort((a, b) => sign * compare(a, b));
}

const passes = (indexed: boolean, chosen: Set<EmbeddingsKey>) =>
  chosen.size === 0 || (chosen.has("indexed") && indexed) || (chosen.has("not-indexed") && !indexed);

export const pagesShown = (pages: readonly Page[], chosen: Set<EmbeddingsKey>) => pages.filter((p) => passes(p.has_embeddings, chosen));

/**
 * A notebook's sections as the tree lists them: the indexing filter (a section with pages counts as indexed), then
 * by name, or by modification with the newest first when ascending (the reverse of the page list); with the
 * creation key they keep the delivered order.
 */
export function sectionsShown(sections: readonly Section[], chosen: Set<EmbeddingsKey>, sortBy: PageSort, order: SortOrder): Section[] {
  const kept = sections.filter((s) => passes(s.pages_count > 0, chosen));
  if (sortBy === "created") return kept;
  const sign = order === "asc" ? 1 : -1;
  if (sortBy === "name") {
    const collator = new Intl.Collator("es-MX");
    return [...kept].sort((a, b) => sign * collator.compare(a.display_name, b.display_name));
  }
  return [...kept].sort((a, b) => sign * (time(b.last_modified_date_time) - time(a.last_modified_date_time)));
}

/** Notebooks whose name, or a loaded section's name, holds the filter text. */
export function notebooksShown(trees: readonly NotebookTree[], filter: string): NotebookTree[] {
  const needle = filter.trim().toLocaleLowerCase("es");
  if (!needle) return [...trees];
  const has = (text: string) => text.toLocaleLowerCase("es").includes(needle);
  return trees.filter((n) => has(n.display_name) || n.sections.some((s) => has(s.display_name)));
}

/** A search hit drawn as a page of the list. */
export const hitToPage = (hit: PageHit): Page => ({
  id: hit.page_id, title: hit.page_title, notebook_id: "", notebook_name: hit.notebook_name, section_id: "", section_name: hit.section_name,
  content_preview: hit.content_preview, created_date_time: "", last_modified_date_time: "", web_url: null, has_embeddings: true,
  score: hit.score, matched_keywords: hit.matched_keywords ?? [],
});

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a page changed, in the words of the page list. */
export function relativeTime(text: string | null | undefined, now: number = Date.now()): string {
  if (!text) return "";
  const at = Date.parse(text);
  if (Number.isNaN(at)) return "";
  const elapsed = Math.max(0, now - at);
  const t = texts.onenote;
  if (elapsed < DAY) {
    if (elapsed < HOUR) return elapsed <= MINUTE ? t.now : t.minutesAgo(Math.floor(elapsed / MINUTE));
    return t.hoursAgo(Math.floor(elapsed / HOUR));
  }
  const days = Math.floor(elapsed / DAY);
  if (days === 1) return t.yesterday;
  if (days < 7) return t.daysAgo(days);
  if (days < 30) return t.weeksAgo(Math.floor(days / 7));
  if (days < 365) return t.monthsAgo(Math.floor(days / 30));
  return spanishDateFormat({ day: "numeric", month: "short", year: "numeric" }).format(new Date(at));
}

/** The reader's "Modificado" date: long weekday, day, long month, year, hour and minute. */
export function modifiedDate(text: string | null | undefined): string {
  const at = text ? Date.parse(text) : NaN;
  if (Number.isNaN(at)) return "";
  return spanishDateFormat({ weekday: "long", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(at));
}
