import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { hitToPage, notebooksShown, pagesShown, relativeTime, sectionsShown, sortPages, type NotebookTree, type Page, type Section } from "@/features/onenote/onenoteModel";
import { cleanPageHtml, defuseHandlers, linkTarget, pageBody, pageFrameDocument } from "@/features/onenote/onenoteHtml";
import { useOneNoteStore } from "@/features/onenote/onenoteStore";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { failWith, installFakeBridge } from "./fakeBridge";

const page = (id: string, extra: Partial<Page> = {}): Page => ({
  id, title: `Página ${id}`, notebook_id: "nb1", notebook_name: "Clases", section_id: "s1", section_name: "Álgebra", content_preview: `Vista ${id}`,
  created_date_time: "2026-01-01T10:00:00Z", last_modified_date_time: "2026-12-01T10:00:00Z", web_url: null, has_embeddings: false, ...extra,
});
const section = (id: string, name: string, modified: string, pages_count = 0): Section => ({
  id, notebook_id: "nb1", display_name: name, created_date_time: "", last_modified_date_time: modified, pages_count,
});

describe("OneNote relative age", () => {
  const now = Date.parse("2026-12-18T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const DAY = 86_400_000;
  it.each([
    [30_000, "Ahora"],
    [MIN, "Ahora"],
    [5 * MIN + 10_000, "Hace 5 min"],
    [90 * MIN, "Hace 1h"],
    [23 * 60 * MIN, "Hace 23h"],
    [DAY + MIN, "Ayer"],
    [3 * DAY, "Hace 3 días"],
    [10 * DAY, "Hace 1 sem"],
    [45 * DAY, "Hace 1 meses"],
  ])("%d ms ago reads %j", (ms, expected) => {
    expect(relativeTime(ago(ms), now)).toBe(expected);
  });

  it("gives day, short month and year past a year, and nothing for a missing date", () => {
    expect(relativeTime(ago(400 * DAY), now)).toMatch(/2025/);
    expect(relativeTime("", now)).toBe("");
    expect(relativeTime("no es fecha", now)).toBe("");
  });
});

describe("OneNote order and filters", () => {
  it("sorts pages by modification, creation or title, both ways", () => {
    const pages = [
      page("a", { title: "beta", last_modified_date_time: "2026-12-02T00:00:00Z", created_date_time: "2026-01-03T00:00:00Z" }),
      page("b", { title: "Álgebra", last_modified_date_time: "2026-12-03T00:00:00Z", created_date_time: "2026-01-01T00:00:00Z" }),
      page("c", { title: "gamma", last_modified_date_time: "2026-12-01T00:00:00Z", created_date_time: "2026-01-02T00:00:00Z" }),
    ];
    const ids = (list: Page[]) => list.map((p) => p.id).join("");
    expect(ids(sortPages(pages, "modified", "desc"))).toBe("bac");
    expect(ids(sortPages(pages, "modified", "asc"))).toBe("cab");
    expect(ids(sortPages(pages, "created", "asc"))).toBe("bca");
    expect(ids(sortPages(pages, "name", "asc"))).toBe("bac");
    expect(ids(sortPages(pages, "name", "desc"))).toBe("cab");
  });

  it("lists sections by name, by modification newest first when ascending, or as delivered for creation", () => {
    const sections = [section("x", "Zoología", "2026-01-01T00:00:00Z"), section("y", "Arte", "2026-03-01T00:00:00Z"), section("z", "Música", "2026-02-01T00:00:00Z")];
    const ids = (list: Section[]) => list.map((s) => s.id).join("");
    expect(ids(sectionsShown(sections, new Set(), "name", "asc"))).toBe("yzx");
    expect(ids(sectionsShown(sections, new Set(), "name", "desc"))).toBe("xzy");
    expect(ids(sectionsShown(sections, new Set(), "modified", "asc"))).toBe("yzx");
    expect(ids(sectionsShown(sections, new Set(), "modified", "desc"))).toBe("xzy");
    expect(ids(sectionsShown(sections, new Set(), "created", "desc"))).toBe("xyz");
  });

  it("with 'indexed' chosen hides every section without pages and every page without embeddings", () => {
    const sections = [section("x", "A", ""), section("y", "B", "")];
    expect(sectionsShown(sections, new Set(["indexed"]), "name", "asc")).toEqual([]);
    expect(sectionsShown(sections, new Set(["not-indexed"]), "name", "asc")).toHaveLength(2);
    const pages = [page("a", { has_embeddings: true }), page("b")];
    expect(pagesShown(pages, new Set(["indexed"])).map((p) => p.id)).toEqual(["a"]);
    expect(pagesShown(pages, new Set(["indexed", "not-indexed"]))).toHaveLength(2);
  });

  it("finds notebooks by their own or a loaded section's name", () => {
    const tree = (id: string, name: string, sections: Section[] = []): NotebookTree => ({ id, display_name: name, created_date_time: "", last_modified_date_time: "", sections, isExpanded: false, isLoading: false });
    const trees = [tree("n1", "Clases", [section("s", "Geometría", "")]), tree("n2", "Personal")];
    expect(notebooksShown(trees, "geo").map((n) => n.id)).toEqual(["n1"]);
    expect(notebooksShown(trees, "PERS").map((n) => n.id)).toEqual(["n2"]);
    expect(notebooksShown(trees, " ")).toHaveLength(2);
  });

  it("draws a search hit as an indexed page without dates or address", () => {
    expect(hitToPage({ page_id: "p", page_title: "T", notebook_name: "N", section_name: "S", content_preview: "c", score: 0.5, matched_keywords: ["a"] })).toMatchObject({
      id: "p", title: "T", notebook_name: "N", section_name: "S", content_preview: "c", last_modified_date_time: "", web_url: null, has_embeddings: true, score: 0.5, matched_keywords: ["a"],
    });
  });
});

describe("OneNote page HTML", () => {
  const hostile =
    '<div style="position:absolute" onmouseover="steal()"><h1>Acta</h1><p>Texto <b>negrita</b> y <a href="https://contoso.example/online" title="on top">enlace</a></p>' +
    '<script>alert(1)</script><iframe src="https://evil.example"></iframe><object data="x.swf"></object><embed src="y"><form action="https://evil.example"><input name="q"></form>' +
    '<a href="javascript:alert(2)">malo</a><a href=" JaVaScRiPt:alert(3)">malo2</a><img src="https://tracker.example/p.gif"><img src="data:image/png;base64,AAAA" alt="foto">' +
    '<table><tr><td style="background:url(https://tracker.example/bg)">celda</td></tr></table></div>';

  it("keeps formatting, tables, web links and inline pictures, and drops active content, handlers and remote loads", () => {
    const clean = cleanPageHtml(hostile);
    expect(clean).toContain("<h1>Acta</h1>");
    expect(clean).toContain("<b>negrita</b>");
    expect(clean).toContain('<a href="https://contoso.example/online" title="on top">enlace</a>');
    expect(clean).toContain('<img src="data:image/png;base64,AAAA" alt="foto">');
    expect(clean).toContain("<td>celda</td>");
    expect(clean).not.toMatch(/script|iframe|object|embed|form|input|javascript|onmouseover|dropped|tracker\.example|evil\.example/i);
    expect(clean).toContain(">malo</a>");
  });

  it("renames only attribute names that start with 'on', never text inside values", () => {
    expect(defuseHandlers('<a href="/online" title=\'on a\' onclick="x" ONLOAD=y>')).toBe('<a href="/online" title=\'on a\' data-dropped-onclick="x" data-dropped-ONLOAD=y>');
    expect(defuseHandlers("a < b y c > d")).toBe("a < b y c > d");
  });

  it("cleans pathological text in linear time", () => {
    const junk = "<p" + " ".repeat(200_000) + "<" + "a".repeat(200_000) + ' x="'.repeat(20_000);
    expect(cleanPageHtml(junk).length).toBeGreaterThanOrEqual(0);
  });

  it("shows a page stored without HTML as escaped text, and nothing for an empty page", () => {
    expect(pageBody("Línea 1\nsi a < b & c > d")).toBe("<pre>Línea 1\nsi a &lt; b &amp; c &gt; d</pre>");
    expect(pageBody("   ")).toBe("");
    expect(pageBody(null)).toBe("");
  });

  it("puts the page in a document whose policy allows inline pictures only", () => {
    expect(pageFrameDocument("<p>x</p>")).toContain(`content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:"`);
  });

  it("sends web and mail links to the browser, nothing else", () => {
    const doc = new DOMParser().parseFromString('<a id="w" href="https://x.example/a"><span id="in">t</span></a><a id="m" href="mailto:a@b.c">m</a><a id="h" href="#top">h</a><p id="p">p</p>', "text/html");
    expect(linkTarget(doc.getElementById("in"))).toBe("https://x.example/a");
    expect(linkTarget(doc.getElementById("m"))).toBe("mailto:a@b.c");
    expect(linkTarget(doc.getElementById("h"))).toBeNull();
    expect(linkTarget(doc.getElementById("p"))).toBeNull();
  });
});

const initial = useOneNoteStore.getState();
beforeEach(() => useOneNoteStore.setState({ ...initial }, true));
afterEach(() => delete window.__LUMORA__);

describe("OneNoteStore", () => {
  const notebooks = [{ id: "nb1", display_name: "Clases", created_date_time: "", last_modified_date_time: "" }, { id: "nb2", display_name: "Personal", created_date_time: "", last_modified_date_time: "" }];
  const sections = [{ id: "s1", notebook_id: "nb1", display_name: "Álgebra", created_date_time: "", last_modified_date_time: "" }];

  it("selects a notebook with its sections and pages, then a section with only its pages", async () => {
    const fake = installFakeBridge({ onenote_list_notebooks: () => notebooks, onenote_get_sections: () => sections, onenote_get_all_pages: () => [page("a")] });
    const store = useOneNoteStore.getState();
    await store.loadNotebooks();
    await store.selectNotebook("nb1");
    let s = useOneNoteStore.getState();
    expect(s.notebookTrees[0]).toMatchObject({ isExpanded: true, isLoading: false, sections: [{ id: "s1", pages_count: 0 }] });
    expect(s.expandedNotebooks.has("nb1")).toBe(true);
    await store.selectSection("nb1", "s1");
    await store.selectNotebook(null);
    expect(fake.calls.filter((c) => c.cmd === "onenote_get_all_pages").map((c) => c.args)).toEqual([
      { notebookIds: ["nb1"], sectionIds: null },
      { notebookIds: ["nb1"], sectionIds: ["s1"] },
      { notebookIds: null, sectionIds: null },
    ]);
    s = useOneNoteStore.getState();
    expect(s).toMatchObject({ selectedNotebookId: null, selectedSectionId: null, selectedPageId: null });
  });

  it("collapses an expanded notebook without touching the selection, and expands it again without a new read", async () => {
    const fake = installFakeBridge({ onenote_list_notebooks: () => notebooks, onenote_get_sections: () => sections, onenote_get_all_pages: () => [] });
    const store = useOneNoteStore.getState();
    await store.loadNotebooks();
    await store.selectNotebook("nb1");
    await store.toggleNotebookExpanded("nb1");
    expect(useOneNoteStore.getState()).toMatchObject({ selectedNotebookId: "nb1" });
    expect(useOneNoteStore.getState().notebookTrees[0].isExpanded).toBe(false);
    await store.toggleNotebookExpanded("nb1");
    expect(useOneNoteStore.getState().notebookTrees[0].isExpanded).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === "onenote_get_sections")).toHaveLength(1);
  });

  it("keeps the previous data and records each failure with its prefix", async () => {
    const fake = installFakeBridge({ onenote_get_all_pages: () => [page("a")] });
    const store = useOneNoteStore.getState();
    await store.loadPages();
    fake.handlers.onenote_get_all_pages = failWith("Database error: locked");
    await store.loadPages();
    expect(useOneNoteStore.getState()).toMatchObject({ error: "Error al cargar páginas: Error de la base de datos. Detalle: locked", isLoadingPages: false });
    expect(useOneNoteStore.getState().pages).toHaveLength(1);
    fake.handlers.onenote_get_page_content = failWith("Page not found");
    await store.selectPage("a");
    expect(useOneNoteStore.getState()).toMatchObject({ error: "Error al cargar contenido: No se encontró la página.", selectedPageContent: null, isLoadingContent: false });
    fake.handlers.onenote_open_page = failWith("Page not found or no web URL available");
    await store.openPageInBrowser("a");
    expect(useOneNoteStore.getState().error).toBe("Error al abrir página: No se encontró la página.");
  });

  it("drops a page's content that arrives after another page was chosen", async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    installFakeBridge({ onenote_get_page_content: (a) => new Promise((r) => (answers[a.pageId as string] = r)) });
    const store = useOneNoteStore.getState();
    const first = store.selectPage("a");
    const second = store.selectPage("b");
    answers.b("<p>b</p>");
    await second;
    answers.a("<p>a</p>");
    await first;
    expect(useOneNoteStore.getState()).toMatchObject({ selectedPageId: "b", selectedPageContent: "<p>b</p>" });
  });

  it("searches by words or meaning, stores hits as pages, and clears on an empty text", async () => {
    const hit = { page_id: "p", page_title: "T", notebook_name: "N", section_name: "S", content_preview: "c", score: 0.5, matched_keywords: [] };
    const fake = installFakeBridge({ onenote_fts_search: () => [hit], onenote_rag_search: () => [hit, hit] });
    const store = useOneNoteStore.getState();
    store.setSearchQuery("  ecuaciones ");
    await store.executeSearch();
    expect(useOneNoteStore.getState().searchResults).toHaveLength(1);
    store.toggleSemanticSearch();
    await store.executeSearch();
    expect(fake.calls.map((c) => [c.cmd, c.args.query])).toEqual([["onenote_fts_search", "ecuaciones"], ["onenote_rag_search", "ecuaciones"]]);
    expect(useOneNoteStore.getState().searchResults).toHaveLength(2);
    fake.handlers.onenote_rag_search = failWith("RAG search failed: no model");
    await store.executeSearch();
    expect(useOneNoteStore.getState()).toMatchObject({ error: "Error en búsqueda: La búsqueda falló. Detalle: no model", isSearching: false });
    expect(useOneNoteStore.getState().searchResults).toHaveLength(2);
    store.clearSearch();
    expect(useOneNoteStore.getState()).toMatchObject({ searchQuery: "", searchResults: [] });
  });

  it("re-sorts the loaded pages when the order changes", () => {
    useOneNoteStore.setState({ pages: [page("a", { title: "b" }), page("b", { title: "a" })] });
    useOneNoteStore.getState().setSortBy("name");
    expect(useOneNoteStore.getState().pages.map((p) => p.id)).toEqual(["a", "b"]);
    useOneNoteStore.getState().toggleSortOrder();
    expect(useOneNoteStore.getState().pages.map((p) => p.id)).toEqual(["b", "a"]);
  });

  it("synchronises through the pipeline and then reads everything again", async () => {
    useIntegrationsStore.setState({ config: { onenote_enabled: true } });
    const fake = installFakeBridge({ pipeline_start: () => ({ errors: [] }), onenote_list_notebooks: () => notebooks, onenote_get_all_pages: () => [page("a")], onenote_get_stats: () => ({ total_pages: 1 }) });
    const running = useOneNoteStore.getState().syncAll();
    expect(useOneNoteStore.getState().isSyncing).toBe(true);
    await running;
    expect(fake.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(["pipeline_start", "onenote_list_notebooks", "onenote_get_all_pages", "onenote_get_stats"]));
    expect(fake.calls[0]).toEqual({ cmd: "pipeline_start", args: { integration: "onenote" } });
    expect(useOneNoteStore.getState()).toMatchObject({ isSyncing: false, notebooks, stats: { total_pages: 1 } });
  });
});
