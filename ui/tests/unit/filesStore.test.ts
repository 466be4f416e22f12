import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dropScan, useFilesStore, sortFiles, hitToFile } from "@/features/files/filesStore";
import { categoryOfExtension, embeddingStateOf, formatFileSize, previewKindOf, type IndexedFile } from "@/features/files/fileModel";
import { checkFolder, normalizeExtensionList, type ConfiguredFolder } from "@/features/files/folderActions";
import { breadcrumbOf, gridColumns } from "@/features/files/FilesView";
import { cleanExcerpt, shortenPath } from "@/features/files/FileDetailsDialog";
import { documentWords, readableExcerpt, shownFileName } from "@/lib/extractedText";
import { cutText } from "@/features/files/previews/Previews";
import { visibleRange } from "@/features/files/virtualRows";
import { failWith, installFakeBridge } from "./fakeBridge";

const file = (id: number, name: string, extra: Partial<IndexedFile> = {}): IndexedFile => ({
  id, name, path: `/docs/${name}`, ext: name.split(".").pop(), size_bytes: id * 10, modified_at: 1000 + id, created_at: 500 - id, ...extra,
});
const initial = useFilesStore.getState();

beforeEach(() => {
  dropScan();
  useFilesStore.setState({ ...initial, selectedCategories: new Set(), selectedIndexingStatus: new Set() }, true);
});
afterEach(() => {
  delete window.__LUMORA__;
});

describe("file model", () => {
  it.each([
    ["PDF", "documents", "pdf"], [".md", "code", "text"], ["csv", "spreadsheets", "text"], ["txt", "documents", "text"],
    ["xlsx", "spreadsheets", "excel"], ["pptx", "presentations", "powerpoint"], ["png", "images", "image"],
    ["mp4", "videos", "none"], ["xyz", "other", "none"], ["", "other", "none"], ["sql", "data", "text"],
  ])("extension %s is %s with preview %s", (ext, category, preview) => {
    expect(categoryOfExtension(ext).key).toBe(category);
    expect(previewKindOf(ext)).toBe(preview);
  });

  it.each([
    [{ embedding_error: "boom", has_embeddings: true }, "error"],
    [{ has_embeddings: false, needs_embedding: false }, "unsupported"],
    [{ has_embeddings: false, needs_embedding: true }, "pending"],
    [{ has_embeddings: true, needs_embedding: false }, "generated"],
  ])("embedding state of %o is %s", (f, state) => expect(embeddingStateOf(f)).toBe(state));

  it.each([[undefined, "-"], [0, "0 B"], [500, "500 B"], [1536, "1.5 KB"], [1048576, "1.0 MB"], [5 * 1024 ** 4, "5.0 TB"]])(
    "size %s is %s", (bytes, text) => expect(formatFileSize(bytes as number | undefined)).toBe(text));

  it("reads a search hit as a file record", () => {
    expect(hitToFile({ id: "12", file_path: "/a/.env", file_name: ".env", modified_at: "2024-01-01T00:00:00Z", content_preview: "x", relevance_score: 1 }))
      .toEqual({ id: 12, path: "/a/.env", name: ".env", ext: undefined, modified_at: 1704067200, text_excerpt: "x" });
    expect(hitToFile({ id: "abc", file_path: "/a/b.tar.gz", file_name: "b.tar.gz", relevance_score: 1 }).id).toBe(0);
  });
});

describe("files store", () => {
  it("lists the first page and counts it with the folder and status filters", async () => {
    const fake = installFakeBridge({ get_all_files: () => [file(1, "a.txt"), file(2, "b.txt")], get_files_count_filtered: () => 120 });
    useFilesStore.setState({ selectedFolder: "/docs", selectedIndexingStatus: new Set(["error"]) });
    await useFilesStore.getState().loadFiles();
    expect(fake.calls).toEqual([
      { cmd: "get_all_files", args: { offset: 0, limit: 50, folderFilter: "/docs", embeddingStatusFilter: "error" } },
      { cmd: "get_files_count_filtered", args: { folderFilter: "/docs", embeddingStatusFilter: "error" } },
    ]);
    const s = useFilesStore.getState();
    expect(s.files.map((f) => f.id)).toEqual([2, 1]);
    expect(s.totalCount).toBe(120);
    expect(s.isLoading).toBe(false);
  });

  it("leaves the status filter out when none is chosen, and treats all ten categories as none", async () => {
    const fake = installFakeBridge({ get_all_files: () => [], get_files_count_filtered: () => 0 });
    useFilesStore.setState({ selectedCategories: new Set(["documents", "code", "images", "videos", "audio", "spreadsheets", "presentations", "archives", "data", "other"]) });
    await useFilesStore.getState().loadFiles();
    expect(fake.calls[0]).toEqual({ cmd: "get_all_files", args: { offset: 0, limit: 50, folderFilter: null } });
  });

  it("pages a category selection by its extensions", async () => {
    const fake = installFakeBridge({ get_files_by_extensions: () => [file(1, "a.png")], get_files_count_by_extensions: () => 1 });
    await useFilesStore.getState().toggleCategory("images");
    expect(fake.calls[0].cmd).toBe("get_files_by_extensions");
    expect(fake.calls[0].args.extensions).toEqual(["jpg", "jpeg", "png", "gif", "svg", "webp", "bmp", "ico", "tiff"]);
    expect(fake.calls[1]).toEqual({ cmd: "get_files_count_by_extensions", args: { extensions: fake.calls[0].args.extensions, folderFilter: null } });
  });

  it("finds the files of no known category when only \"Otros\" is chosen (an empty extension list would find none)", async () => {
    installFakeBridge({ get_all_files: () => [file(1, "a.xyz"), file(2, "b.pdf"), file(3, "Makefile", { ext: undefined })] });
    await useFilesStore.getState().toggleCategory("other");
    expect(useFilesStore.getState().files.map((f) => f.name).sort()).toEqual(["Makefile", "a.xyz"]);
    expect(useFilesStore.getState().totalCount).toBe(2);
  });

  it("searches names without trimming over at most 10000 records, and never pages further while searching", async () => {
    const fake = installFakeBridge({ get_all_files: () => [file(1, "Informe final.pdf"), file(2, "informe.txt"), file(3, "otro.txt")] });
    useFilesStore.setState({ searchQuery: "INFORME " });
    await useFilesStore.getState().loadFiles();
    expect(fake.calls[0].args).toEqual({ offset: 0, limit: 10000, folderFilter: null });
    expect(useFilesStore.getState().files.map((f) => f.name)).toEqual(["Informe final.pdf"]);
    await useFilesStore.getState().loadMoreFiles();
    expect(fake.calls).toHaveLength(1);
  });

  it("fetches the scan as the search starts and reuses it while the query changes, until a refresh", async () => {
    const fake = installFakeBridge({ get_all_files: () => [file(1, "alfa.txt"), file(2, "beta.txt")], get_files_count_filtered: () => 2, get_root_folders_with_stats: () => [] });
    const s = useFilesStore.getState();
    s.setSearchQuery("a");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_all_files"]);
    await s.loadFiles();
    s.setSearchQuery("alf");
    await s.loadFiles();
    expect(useFilesStore.getState().files.map((f) => f.name)).toEqual(["alfa.txt"]);
    expect(fake.calls.filter((c) => c.cmd === "get_all_files")).toHaveLength(1);
    await s.refresh();
    s.setSearchQuery("be");
    await s.loadFiles();
    expect(fake.calls.filter((c) => c.args.limit === 10000)).toHaveLength(2);
  });

  it("keeps semantic hits of relevance 0.3 and above, ignoring folder and status", async () => {
    const fake = installFakeBridge({
      rag_search: () => [
        { id: "1", file_path: "/d/a.pdf", file_name: "a.pdf", relevance_score: 0.9 },
        { id: "2", file_path: "/d/b.png", file_name: "b.png", relevance_score: 0.3 },
        { id: "3", file_path: "/d/c.pdf", file_name: "c.pdf", relevance_score: 0.29 },
      ],
    });
    useFilesStore.setState({ searchQuery: "  presupuesto ", useSemanticSearch: true, selectedFolder: "/x", selectedCategories: new Set(["documents"]) });
    await useFilesStore.getState().loadFiles();
    expect(fake.calls[0]).toEqual({ cmd: "rag_search", args: { query: "presupuesto", limit: 100 } });
    expect(useFilesStore.getState().files.map((f) => f.id)).toEqual([1]);
  });

  it("a failed load leaves the list empty and stops loading", async () => {
    installFakeBridge({ get_all_files: failWith("no such table") });
    useFilesStore.setState({ files: [file(1, "a.txt")], totalCount: 1 });
    await useFilesStore.getState().loadFiles();
    expect(useFilesStore.getState()).toMatchObject({ files: [], totalCount: 0, isLoading: false });
  });

  it("an older answer arriving after a newer load is dropped", async () => {
    let release: (v: IndexedFile[]) => void = () => undefined;
    let first = true;
    installFakeBridge({
      get_all_files: () => (first ? ((first = false), new Promise<IndexedFile[]>((r) => (release = r))) : [file(9, "new.txt")]),
      get_files_count_filtered: () => 1,
    });
    const older = useFilesStore.getState().loadFiles();
    await useFilesStore.getState().loadFiles();
    release([file(1, "old.txt")]);
    await older;
    expect(useFilesStore.getState().files.map((f) => f.name)).toEqual(["new.txt"]);
  });

  it("loads further pages at the loaded offset and keeps a chosen order", async () => {
    const fake = installFakeBridge({ get_all_files: (a) => (a.offset === 0 ? [file(1, "b.txt"), file(2, "d.txt")] : [file(3, "a.txt")]), get_files_count_filtered: () => 3 });
    await useFilesStore.getState().loadFiles();
    useFilesStore.getState().setSortBy("name");
    useFilesStore.getState().toggleSortOrder();
    expect(useFilesStore.getState().sortOrder).toBe("asc");
    await useFilesStore.getState().loadMoreFiles();
    expect(fake.calls.at(-1)?.args).toEqual({ offset: 2, limit: 50, folderFilter: null });
    expect(useFilesStore.getState().files.map((f) => f.name)).toEqual(["a.txt", "b.txt", "d.txt"]);
    await useFilesStore.getState().loadMoreFiles();
    expect(fake.calls.filter((c) => c.cmd === "get_all_files")).toHaveLength(2);
  });

  it("the indexing status is single-choice", async () => {
    installFakeBridge({ get_all_files: () => [], get_files_count_filtered: () => 0 });
    const s = useFilesStore.getState();
    await s.toggleIndexingStatus("indexed");
    await s.toggleIndexingStatus("error");
    expect([...useFilesStore.getState().selectedIndexingStatus]).toEqual(["error"]);
    await s.toggleIndexingStatus("error");
    expect(useFilesStore.getState().selectedIndexingStatus.size).toBe(0);
  });

  it("refresh goes on after a failed clean-up and drops a selected folder that is gone", async () => {
    const fake = installFakeBridge({
      cleanup_deleted_files: failWith("busy"),
      get_root_folders_with_stats: () => [{ path: "/b", name: "b", file_count: 1 }],
      get_all_files: () => [], get_files_count_filtered: () => 0, get_recent_files: () => [file(1, "r.txt")],
    });
    useFilesStore.setState({ selectedFolder: "/a/sub" });
    await useFilesStore.getState().refresh();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["cleanup_deleted_files", "get_root_folders_with_stats", "get_all_files", "get_files_count_filtered", "get_recent_files"]);
    expect(useFilesStore.getState().selectedFolder).toBeNull();
    expect(fake.calls.at(-1)?.args).toEqual({ limit: 5 });
  });

  it("sorts stably with missing values as 0", () => {
    const files = [file(1, "b", { size_bytes: undefined }), file(2, "a"), file(3, "c")];
    expect(sortFiles(files, "size_bytes", "asc").map((f) => f.id)).toEqual([1, 2, 3]);
    expect(sortFiles(files, "name", "desc").map((f) => f.name)).toEqual(["c", "b", "a"]);
  });
});

describe("folders", () => {
  it("normalises extension lists", () => {
    expect(normalizeExtensionList(" *.PDF, docx  .txt,,src/.Log, .pdf ?.md")).toEqual([".pdf", ".docx", ".txt", ".log", ".md"]);
    expect(normalizeExtensionList(" , ")).toEqual([]);
  });

  const folders: ConfiguredFolder[] = [{ path: "/home/ana/Docs", name: "Docs" }, { path: "C:\\Users\\ana\\Fotos", name: "Fotos" }];
  it.each([
    ["/home/ana/Docs", "existing"],
    ["/home/ana/Docs2", "new"],
    ["/home/ana/Docs/2024", "refused:Esta carpeta ya está contenida en \"Docs\""],
    ["/home/ana", "refused:Esta carpeta contiene carpetas ya indexadas: Docs"],
    ["C:/Users/ana/Fotos/viaje", "refused:Esta carpeta ya está contenida en \"Fotos\""],
    ["C:\\Users", "refused:Esta carpeta contiene carpetas ya indexadas: Fotos"],
  ])("checking %s gives %s", (path, expected) => {
    const r = checkFolder(path, folders);
    expect(r.kind === "refused" ? `refused:${r.message}` : r.kind).toBe(expected);
  });

  it("builds the breadcrumb from the root that holds the selection", () => {
    const roots = [{ path: "/home/ana/Docs", name: "Docs" }];
    expect(breadcrumbOf("/home/ana/Docs/a/b", roots)).toEqual([
      { name: "Todos los archivos", path: null }, { name: "Docs", path: "/home/ana/Docs" },
      { name: "a", path: "/home/ana/Docs/a" }, { name: "b", path: "/home/ana/Docs/a/b" },
    ]);
    expect(breadcrumbOf("/elsewhere/x", roots).map((c) => c.name)).toEqual(["Todos los archivos", "x"]);
  });
});

describe("layout and text helpers", () => {
  it.each([[0, 1], [100, 1], [368, 2], [1000, 5]])("a grid %i pixels wide has %i columns", (w, n) => expect(gridColumns(w)).toBe(n));
  it("windows rows with overscan", () => {
    expect(visibleRange(0, 480, 48, 100000, 10)).toEqual([0, 20]);
    expect(visibleRange(48 * 5000, 480, 48, 100000, 10)).toEqual([4990, 5020]);
    expect(visibleRange(0, 480, 48, 0, 10)).toEqual([0, 0]);
  });
  it("shortens long paths and cleans excerpts", () => {
    const long = "/home/ana/Documentos/Proyectos/2024/Cliente muy importante/informe.pdf";
    expect(shortenPath(long)).toBe("/home/.../informe.pdf");
    expect(shortenPath("/a/b.txt")).toBe("/a/b.txt");
    expect(cleanExcerpt("<!-- Lumora-data: {} -->\n  Hola\n", { name: "hola.txt" })).toBe("Hola");
  });
  // A file's whole indexed text in the "Contenido" tab: the frame is what the extractor put at the start under the
  // file's own name; lines of the document that look like it are the document's.
  const drive = { name: "Informe trimestral.docx", remotePath: "/drive/root:/Documents/Informe trimestral.docx" };
  it.each([
    ["a Word document", { name: "acta.docx" },
      "<!-- Lumora-data: format=normal -->\n# acta.docx\n\n**Type:** Word Document **Pages:** 2 of 2\n\n---\n\n## Metadata del Documento\n\n**Título:** Acta\n\n---\n\n## Contenido del Documento\n\n# Acta de la reunión\n\n## Contenido\n\n- [x] aprobado",
      "# Acta de la reunión\n\n## Contenido\n\n- [x] aprobado"],
    ["a OneDrive file, indexed from its downloaded copy", drive,
      "Archivo: Informe trimestral.docx\nUbicacion: OneDrive/drive/root:/Documents/Informe trimestral.docx\n\n<!-- Lumora-data: format=normal -->\n# ctx_01INMTBC7HIGNR4KUTLKY7L5MCSQ6PLGNT_Informe trimestral.docx\n\n**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n## Contenido del Documento\n\nLas ventas crecieron.",
      "Las ventas crecieron."],
    ["a Markdown file whose title block looks like a frame", { name: "guia.md" },
      "# Guía del curso\n\n**Tipo:** optativa\n**Curso:** 3º\n\n---\n\nTexto de la guía.",
      "# Guía del curso\n\n**Tipo:** optativa\n**Curso:** 3º\n\n---\n\nTexto de la guía."],
    ["a text that starts with a section of its own", { name: "notas.txt" }, "## Contenido\n\nUno y dos.", "## Contenido\n\nUno y dos."],
    // A Markdown file whose first heading is its own name keeps all of it, its own "---" lines too.
    ["a README whose title is its name", { name: "README.md" },
      "<!-- Lumora-data: format=markdown-with-pages, method=plain-text-v2 -->\n# README.md\n\n**Tipo:** Markdown\n\n---\n\n# README.md\n\nUso.\n\n---\n\nFin.",
      "# README.md\n\nUso.\n\n---\n\nFin."],
    ["a Markdown file that starts with lines like a frame", { name: "guia.md" },
      "<!-- Lumora-data: format=markdown-with-pages, method=plain-text-v2 -->\n# guia.md\n\n**Tipo:** Markdown\n\n---\n\n# guia.md\n\n**Tipo:** Markdown\n\n---\n\nTexto.",
      "# guia.md\n\n**Tipo:** Markdown\n\n---\n\nTexto."],
    ["an HTML page", { name: "pagina.html" },
      "<!-- Lumora-data: format=markdown-with-pages, method=html-extractor-v2, date=2026-01-02, file=\"pagina.html\", size_kb=1 -->\n\n# Página\n\n## Contenido\n\n## Contenido\n\nTexto de la página.",
      "## Contenido\n\nTexto de la página."],
    ["a spreadsheet with two sheets", { name: "cifras.xlsx" },
      "<!-- Lumora-data: format=markdown-with-pages, method=xlsx -->\n# cifras.xlsx\n\n**Tipo:** Hoja de cálculo Excel | **Hojas:** 2\n\n---\n\n## Hoja 1: Enero\n\n## Contenido de la Hoja de Cálculo\n\nmes | total\n\n## Hoja 2: Febrero\n\n## Contenido de la Hoja de Cálculo\n\nmes | total",
      "Hoja 1: Enero\n\nmes | total\n\nHoja 2: Febrero\n\nmes | total"],
    ["a local text that starts like a OneDrive header", { name: "ficha.txt" },
      "Archivo: ficha.txt\nUbicacion: OneDrive/drive/root:/ficha.txt\n\nDatos.", "Archivo: ficha.txt\nUbicacion: OneDrive/drive/root:/ficha.txt\n\nDatos."],
  ])("the content of %s is the document's words", (_name, source, raw, shown) => {
    expect(documentWords(raw, source)).toBe(shown);
  });
  // A citation's excerpt comes without the frame (the program cut it by where it sits in the file's text): the card
  // folds its lines and leaves out only the marker of the page it names, never text that merely looks like a frame.
  it.each([
    ["a paragraph", "Las ventas\ncrecieron.", 1, "Las ventas crecieron."],
    ["the marker of the cited page", "### Página 3\n\nTexto de la página", 3, "Texto de la página"],
    ["the marker of another page", "### Página 2\n\nTexto", 3, "### Página 2 Texto"],
    ["a marker without a cited page", "### Página 3\n\nTexto", null, "### Página 3 Texto"],
    ["a snippet that starts like the frame's end", "**Pages:** 1 of 1\n\n---\n\n## Contenido del Documento\n\nTexto", null,
      "**Pages:** 1 of 1 --- ## Contenido del Documento Texto"],
    ["a snippet that starts like a OneDrive file's naming lines", "Archivo: ficha.txt\nUbicacion: OneDrive/ficha.txt\n\nDatos.", null,
      "Archivo: ficha.txt Ubicacion: OneDrive/ficha.txt Datos."],
    ["a file name with its extension", "Ver contrato-final.pdf y acta.docx.", null, "Ver contrato-final.pdf y acta.docx."],
  ])("a citation's excerpt, %s, reads as it is", (_name, raw, page, shown) => {
    expect(readableExcerpt(raw, { name: "informe.pdf", path: "/home/ana/informe.pdf" }, page)).toBe(shown);
  });
  it.each([
    ["folded by the chunker", "Archivo: Informe trimestral.docx Ubicacion: OneDrive/drive/root:/Documents/Informe trimestral.docx Las ventas crecieron."],
    ["folded by an older chunker", "Archivo: Informe trimestral. docx Ubicacion: OneDrive/drive/root:/Documents/Informe trimestral. docx Las ventas crecieron."],
    ["on its own lines", "Archivo: Informe trimestral.docx\nUbicacion: OneDrive/drive/root:/Documents/Informe trimestral.docx\n\nLas ventas crecieron."],
    ["already without it", "Las ventas crecieron."],
  ])("a OneDrive citation's excerpt stored %s is the document's words", (_name, raw) => {
    const source = { name: "Informe trimestral.docx", path: "OneDrive:/drive/root:/Documents/Informe trimestral.docx" };
    expect(readableExcerpt(raw, source)).toBe("Las ventas crecieron.");
  });
  it("names a downloaded copy by the file's own name", () => {
    expect(shownFileName("ctx_01INMTBC7HIGNR4KUTLKY7L5MCSQ6PLGNT_Informe_trimestral.docx")).toBe("Informe_trimestral.docx");
    expect(shownFileName("ctx_notes.txt")).toBe("ctx_notes.txt");
    expect(shownFileName("informe.pdf")).toBe("informe.pdf");
  });
  it("cuts long text with the truncation line", () => {
    expect(cutText("x".repeat(5001))).toBe(`${"x".repeat(5000)}\n\n... (contenido truncado)`);
    expect(cutText("corto")).toBe("corto");
  });
});
