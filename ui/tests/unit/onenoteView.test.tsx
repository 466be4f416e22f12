import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import OneNoteView, { ONENOTE_SEARCH_DELAY_MS, ONENOTE_WEB_URL } from "@/features/onenote/OneNoteView";
import { useOneNoteStore } from "@/features/onenote/onenoteStore";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { installFakeBridge } from "./fakeBridge";
import { clearView, click, flush, mountView, text, typeInto, wait } from "./viewHarness";
import type { Page } from "@/features/onenote/onenoteModel";

const initial = useOneNoteStore.getState();
beforeEach(() => {
  useOneNoteStore.setState({ ...initial }, true);
  usePinnedContextStore.setState({ pinnedItems: [] });
  localStorage.clear();
});
afterEach(clearView);

const page = (id: string, extra: Partial<Page> = {}): Page => ({
  id, title: `Página ${id}`, notebook_id: "nb1", notebook_name: "Clases", section_id: "s1", section_name: "Álgebra", content_preview: `Vista ${id}`,
  created_date_time: "2026-01-01T10:00:00Z", last_modified_date_time: "2026-12-01T10:00:00Z", web_url: null, has_embeddings: false, ...extra,
});
const notebooks = [{ id: "nb1", display_name: "Clases", created_date_time: "", last_modified_date_time: "" }];
const sections = [
  { id: "s1", notebook_id: "nb1", display_name: "Álgebra", created_date_time: "", last_modified_date_time: "2026-01-01T00:00:00Z" },
  { id: "s2", notebook_id: "nb1", display_name: "Geometría", created_date_time: "", last_modified_date_time: "2026-02-01T00:00:00Z" },
];
const pages = [page("p1", { has_embeddings: true, web_url: "https://onenote.example/p1" }), page("p2", { section_id: "s2", section_name: "Geometría" })];

async function render(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const fake = installFakeBridge({
    onenote_list_notebooks: () => notebooks, onenote_get_sections: () => sections,
    onenote_get_all_pages: (a) => (a.sectionIds ? pages.filter((p) => (a.sectionIds as string[]).includes(p.section_id)) : pages),
    onenote_get_stats: () => ({ total_notebooks: 1, total_sections: 2, total_pages: 2, pages_with_embeddings: 1, last_sync: null }),
    onenote_get_page_content: () => '<h1 onclick="x()">Ecuaciones</h1><script>alert(1)</script><img src="https://tracker.example/p.gif"><a href="https://docs.example/a">guía</a>',
    ...handlers,
  });
  mountView(<OneNoteView />);
  await flush();
  await flush();
  return fake;
}

const type = (value: string) =>
  typeInto(document.querySelector('input[aria-label="Buscar notas..."], input[aria-label="Buscar por significado..."]'), value);

describe("OneNote view", () => {
  it("loads notebooks and all pages at first, opens a notebook's sections and narrows the pages to one section", async () => {
    const fake = await render();
    expect(text()).toContain("Libretas(1)");
    expect(text()).toContain("Clic para cargar secciones");
    expect(document.querySelectorAll("[data-page-id]")).toHaveLength(2);
    expect(text()).toContain("Selecciona una página");
    click(document.querySelector('[data-notebook-id="nb1"]'));
    await flush();
    expect(text()).toContain("2 secciones · 0 páginas");
    // By modification with the descending order the sections run oldest first, the reverse of the page list.
    expect([...document.querySelectorAll("[data-section-id]")].map((s) => s.textContent)).toEqual(["Álgebra", "Geometría"]);
    click(document.querySelector('[data-section-id="s2"]'));
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "onenote_get_all_pages").at(-1)?.args).toEqual({ notebookIds: ["nb1"], sectionIds: ["s2"] });
    expect([...document.querySelectorAll("[data-page-id]")].map((p) => p.getAttribute("data-page-id"))).toEqual(["p2"]);
    // The chevron collapses without changing the selection.
    click(document.querySelector('[aria-label="Ocultar secciones de Clases"]'));
    expect(document.querySelector("[data-section-id]")).toBeNull();
    expect(useOneNoteStore.getState().selectedSectionId).toBe("s2");
  });

  it("reads the chosen page in a frame without script, origin-bound only, with its active content and remote loads removed", async () => {
    const fake = await render();
    click(document.querySelector('[data-page-id="p1"]'));
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "onenote_get_page_content", args: { pageId: "p1" } });
    expect(document.querySelector('article[aria-label="Página p1"]')).not.toBeNull();
    expect(text()).toContain("Clases / Álgebra");
    expect(text()).toMatch(/Modificado: .*2026/);
    const frame = document.querySelector('iframe[title="Contenido de la página"]') as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    const doc = frame.getAttribute("srcdoc")!;
    expect(doc).toContain("<h1>Ecuaciones</h1>");
    expect(doc).toContain('<a href="https://docs.example/a">guía</a>');
    expect(doc).not.toMatch(/<script|onclick|tracker\.example/);
    click(document.querySelector('button[aria-label="Abrir en OneNote"]'));
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "onenote_open_page", args: { pageId: "p1" } });
    click(document.querySelector('button[aria-label="Añadir al contexto"]'));
    expect(usePinnedContextStore.getState().pinnedItems[0]).toMatchObject({ id: "p1", type: "onenote", title: "Página p1", preview: "Clases > Álgebra" });
  });

  it("says when a page has no content", async () => {
    await render({ onenote_get_page_content: () => "" });
    click(document.querySelector('[data-page-id="p2"]'));
    await flush();
    expect(text()).toContain("No se pudo cargar el contenido de la página");
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("with 'Con búsqueda por significado' lists only indexed pages and hides every section", async () => {
    await render();
    click(document.querySelector('[data-notebook-id="nb1"]'));
    await flush();
    act(() => useOneNoteStore.getState().toggleEmbeddingsStatus("indexed"));
    expect(document.querySelector("[data-section-id]")).toBeNull();
    expect([...document.querySelectorAll("[data-page-id]")].map((p) => p.getAttribute("data-page-id"))).toEqual(["p1"]);
    act(() => useOneNoteStore.getState().toggleEmbeddingsStatus("not-indexed"));
    act(() => useOneNoteStore.getState().toggleEmbeddingsStatus("indexed"));
    expect([...document.querySelectorAll("[data-page-id]")].map((p) => p.getAttribute("data-page-id"))).toEqual(["p2"]);
  });

  it("shows why nothing is listed: no notebooks, no pages, no page matching the filters", async () => {
    await render({ onenote_list_notebooks: () => [], onenote_get_all_pages: () => [] });
    expect(text()).toContain("No hay libretas disponibles");
    expect(text()).toContain("Sincroniza para cargar tus libretas de OneNote");
    expect(text()).toContain("No hay páginas");
    act(() => useOneNoteStore.setState({ pages: [page("x")] }));
    act(() => useOneNoteStore.getState().toggleEmbeddingsStatus("indexed"));
    expect(text()).toContain("Ninguna página coincide con los filtros seleccionados");
  });

  it("lists search hits with relevance in semantic mode; a hit outside the loaded pages asks to choose a page", async () => {
    const hit = { page_id: "elsewhere", page_title: "Otra", notebook_name: "N", section_name: "S", content_preview: "c", score: 0.42, matched_keywords: ["a", "b", "c", "d", "e"] };
    const fake = await render({ onenote_fts_search: () => [hit], onenote_rag_search: () => [hit] });
    type("ecuación");
    await wait(ONENOTE_SEARCH_DELAY_MS + 50);
    expect(fake.calls.filter((c) => c.cmd === "onenote_fts_search").map((c) => c.args)).toEqual([{ query: "ecuación" }]);
    expect(text()).toContain("1 resultados");
    expect(text()).toContain("+2 más");
    expect(text()).not.toContain("relevante");
    click([...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent === "Semántico")!);
    await flush();
    expect(fake.calls.at(-1)?.cmd).toBe("onenote_rag_search");
    expect(text()).toContain("42% relevante");
    click(document.querySelector('[data-page-id="elsewhere"]'));
    await flush();
    expect(text()).toContain("Elige una página de la lista para ver su contenido");
    click(document.querySelector('button[aria-label="Limpiar búsqueda"]'));
    expect(document.querySelectorAll("[data-page-id]")).toHaveLength(2);
  });

  it("opens OneNote on the web at its notebook list", async () => {
    const fake = await render();
    click(document.querySelector('button[aria-label="Abrir OneNote"]'));
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "open_url_in_browser", args: { url: ONENOTE_WEB_URL } });
  });
});
