import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { TooltipProvider } from "@/components/ui/menu";
import { ConfigProvider } from "@/features/shell/ConfigProvider";
import { FilesView } from "@/features/files/FilesView";
import { useFilesStore } from "@/features/files/filesStore";
import { FileCard, useFileDialogs } from "@/features/files/FileCard";
import { FileDetailsDialog } from "@/features/files/FileDetailsDialog";
import { SpreadsheetPreview, TextPreview } from "@/features/files/previews/Previews";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import type { IndexedFile } from "@/features/files/fileModel";
import { indexingFailureText, useSearchModelStore } from "@/features/files/searchModel";
import { searchModelTexts } from "@/features/files/texts";
import { installFakeBridge as installBridge } from "./fakeBridge";

const installFakeBridge = (handlers: Parameters<typeof installBridge>[0] = {}) =>
  installBridge({ get_config: () => ({ folders: [], developer_mode: false, survey_last_shown_at: null }), ...handlers });

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initial = useFilesStore.getState();
let root: Root | null = null;

beforeEach(() => {
  useFilesStore.setState({ ...initial, selectedCategories: new Set(), selectedIndexingStatus: new Set() }, true);
  useFileDialogs.setState({ details: null, deleting: null });
  usePinnedContextStore.setState({ pinnedItems: [] });
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

const many = (n: number, offset = 0): IndexedFile[] =>
  Array.from({ length: n }, (_, i) => ({ id: offset + i + 1, name: `archivo-${offset + i + 1}.txt`, path: `/docs/archivo-${offset + i + 1}.txt`, ext: "txt", size_bytes: 2048, modified_at: 1700000000, has_embeddings: true, needs_embedding: true }));

async function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<ConfigProvider><TooltipProvider>{node}</TooltipProvider></ConfigProvider>));
  await act(async () => undefined);
}
const text = () => document.body.textContent ?? "";
const byText = (t: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === t) as HTMLButtonElement;

// Whole screens with dozens of menus render slowly in the simulated document when the machine is busy.
describe("the files screen", { timeout: 20_000 }, () => {
  it("shows the empty state with both add buttons when nothing is indexed", async () => {
    installFakeBridge({ get_all_files: () => [], get_files_count_filtered: () => 0, get_root_folders_with_stats: () => [], get_recent_files: () => [], get_total_embedding_info: () => ({ total_files: 0, total_files_with_embeddings: 0 }) });
    await render(<FilesView />);
    expect(text()).toContain("No se encontraron archivos");
    expect(byText("Agregar Archivos")).toBeTruthy();
    expect(text()).toContain("No hay carpetas indexadas");
    expect(text()).toContain("0 archivos · 0 indexados");
  });

  it("names a disk that is away inside a folder watched whole, until the run after its return has ended", async () => {
    let away = ["/docs/usb"];
    const fake = installFakeBridge({
      get_all_files: () => [], get_files_count_filtered: () => 0, get_recent_files: () => [],
      get_root_folders_with_stats: () => [{ path: "/docs", name: "docs", file_count: 30 }],
      get_total_embedding_info: () => ({ total_files: 30, total_files_with_embeddings: 30 }),
      get_watcher_states: () => [{ folder: "/docs", watching: true, available: true, complete: true, unwatched_folders: 0, examples: [], reason: "", limit_reached: false, away_mounts: away }],
    });
    await render(<FilesView />);
    expect(document.querySelector('[role="alert"]')?.textContent).toContain("Disco no disponible: /docs/usb. Sus archivos siguen en el índice");
    away = [];
    await act(async () => fake.fire("pipeline://completed", { integration: "files", success: true }));
    await act(async () => undefined);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it("renders only the visible rows of a long list; the footer counts and filters the failed files", async () => {
    const fake = installFakeBridge({
      get_all_files: (a) => many(a.limit as number, a.offset as number),
      get_files_count_filtered: () => 100000,
      get_root_folders_with_stats: () => [{ path: "/docs", name: "docs", file_count: 100000 }],
      get_recent_files: () => many(5),
      get_total_embedding_info: () => ({ total_files: 100000, total_files_with_embeddings: 90000, total_failed_files: 10, total_unsupported_files: 5 }),
    });
    useFilesStore.setState({ viewMode: "list" });
    await render(<FilesView />);
    const rows = document.querySelectorAll('[role="listitem"]');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(50);
    expect(text()).toContain("Archivos Recientes");
    expect(text()).toContain("100,000 archivos · 90,000 indexados · 9,985 pendientes");
    // Without the search model, the same files: found by their words, waiting for the model for the rest.
    await act(async () => useSearchModelStore.setState({ installed: false }));
    expect(text()).toContain("100,000 archivos · 99,985 se encuentran por sus palabras · 9,985 esperan el modelo de búsqueda para la búsqueda por significado");
    await act(async () => useSearchModelStore.setState({ installed: null }));
    const errorButton = byText("10 con error");
    await act(async () => errorButton.click());
    expect(fake.calls.at(-2)?.args).toMatchObject({ embeddingStatusFilter: "error" });
  });

  it("says \"Sin Resultados\" for a search that finds nothing, and hides the recent strip", async () => {
    vi.useFakeTimers();
    installFakeBridge({ get_all_files: (a) => (a.limit === 10000 ? [] : many(3)), get_files_count_filtered: () => 3, get_root_folders_with_stats: () => [], get_recent_files: () => many(2), get_total_embedding_info: () => ({ total_files: 3, total_files_with_embeddings: 3 }) });
    await render(<FilesView />);
    expect(text()).toContain("Archivos Recientes");
    const input = document.querySelector('input[type="search"]') as HTMLInputElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "zzz");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => undefined);
    expect(text()).toContain("Sin Resultados");
    expect(text()).toContain('No se encontraron resultados para "zzz"');
    expect(text()).not.toContain("Archivos Recientes");
    expect(text()).not.toContain("No se encontraron archivos");
  });
});

describe("file details", () => {
  const base: IndexedFile = { id: 7, name: "notas.md", path: "/home/ana/Documentos/Proyectos/2024/Cliente muy importante/notas.md", ext: "md", size_bytes: 1536, created_at: 1700000000, modified_at: 1700000000, has_embeddings: false, needs_embedding: true, embedding_error: "timeout", text_excerpt: "<!-- Lumora-data: {} -->\n# Hola" };

  it("opens on the preview of its kind and keeps its state when regeneration fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fake = installFakeBridge({ read_file_content: () => "# Título", regenerate_file_embeddings: () => ({ success: false, message: "sin modelo" }) });
    await render(<FileDetailsDialog detail={{ source: "local", file: base }} open onOpenChange={() => undefined} />);
    expect(text()).toContain("Archivo MD · 1.5 KB");
    expect(document.querySelector('[role="tab"][data-state="active"]')?.textContent).toBe("Vista previa");
    expect(fake.calls.some((c) => c.cmd === "read_file_content" && c.args.filePath === base.path)).toBe(true);
    await act(async () => byText("Reintentar la búsqueda por significado").click());
    await act(async () => undefined);
    expect(byText("Reintentar la búsqueda por significado")).toBeTruthy();
  });

  it("a successful regeneration shows the embeddings as generated", async () => {
    installFakeBridge({ read_file_content: () => "x", regenerate_file_embeddings: () => ({ success: true, chunks_generated: 4 }) });
    await render(<FileDetailsDialog detail={{ source: "local", file: base }} open onOpenChange={() => undefined} />);
    await act(async () => byText("Reintentar la búsqueda por significado").click());
    await act(async () => undefined);
    expect(byText("Regenerar la búsqueda por significado")).toBeTruthy();
  });

  it("a file without preview kind opens on its content, and a OneDrive item without address has no OneDrive button", async () => {
    installFakeBridge({});
    await render(<FileDetailsDialog detail={{ source: "local", file: { ...base, name: "a.mp4", ext: "mp4", path: "/a.mp4" } }} open onOpenChange={() => undefined} />);
    expect(document.querySelector('[role="tab"][data-state="active"]')?.textContent).toBe("Contenido");
    // The document's own characters ("# Hola" is its text), not the extractor's comment.
    expect(text()).toContain("# Hola");
    expect(text()).not.toContain("Lumora-data");
    act(() => root!.unmount());
    // A file whose extraction failed says so, not that it waits to be processed.
    await render(<FileDetailsDialog detail={{ source: "local", file: { ...base, name: "roto.pdf", ext: "pdf", path: "/roto.pdf", text_excerpt: null, embedding_error: "Extraction failed: PDF could not be read" } }} open onOpenChange={() => undefined} />);
    const contentTab = [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === "Contenido")!;
    act(() => { contentTab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); });
    expect(text()).toContain("No se pudo leer el contenido de este archivo.");
    expect(text()).not.toContain("aún no ha sido procesado");
    act(() => root!.unmount());
    await render(<FileDetailsDialog detail={{ source: "onedrive", file: { remote_id: "r1", name: "x.docx", remote_path: "/drive/root:/Docs" } }} open onOpenChange={() => undefined} />);
    expect(text()).toContain("OneDrive DOCX");
    expect(text()).not.toContain("Abrir en OneDrive");
  });
});

describe("file cards", { timeout: 20_000 }, () => {
  it("mark an unsupported file with the grey dot and offer \"Ya en contexto\" for a pinned file", async () => {
    const file: IndexedFile = { id: 3, name: "a.bin", path: "/a.bin", has_embeddings: false, needs_embedding: false };
    usePinnedContextStore.setState({ pinnedItems: [{ id: "3", type: "file", title: "a.bin", addedAt: 1 }] });
    installFakeBridge({ get_all_files: () => [file], get_files_count_filtered: () => 1, get_root_folders_with_stats: () => [], get_recent_files: () => [], get_total_embedding_info: () => ({ total_files: 1, total_files_with_embeddings: 0 }) });
    await render(<FilesView />);
    expect(document.querySelector('[data-state-dot]')?.getAttribute("data-state-dot")).toBe("unsupported");
    const card = document.querySelector('[data-file-path="/a.bin"]') as HTMLElement;
    await act(async () => card.click());
    expect(useFileDialogs.getState().details?.path).toBe("/a.bin");
    const pin = document.querySelector('[aria-label="Ya en contexto"]') as HTMLButtonElement;
    expect(pin.disabled).toBe(true);
  });

  it("say on the red dot why the file was not indexed", async () => {
    const cases = [
      ["File too large: 53.20 MB > 50 MB limit", "El archivo supera el límite de tamaño para indexar (53.20 MB; el límite es de 50 MB)."],
      ["Extraction failed: El archivo es demasiado grande para leerlo", "El archivo es demasiado grande para leerlo."],
      ["Extraction failed: El archivo tardó demasiado en leerse", "El archivo tardó demasiado en leerse."],
      ["Extraction failed: refused: one of the program's own files", "Es un archivo de la propia aplicación y no se indexa."],
    ] as const;
    installFakeBridge({});
    for (const [error, reason] of cases) {
      const file: IndexedFile = { id: 4, name: "pagina.html", path: "/docs/pagina.html", ext: "html", has_embeddings: false, needs_embedding: false, embedding_error: error };
      await render(<FileCard file={file} size="lg" />);
      const dot = document.querySelector('[data-state-dot="error"]') as HTMLElement;
      await act(async () => { dot.dispatchEvent(new FocusEvent("focusin", { bubbles: true })); });
      expect(text()).toContain(reason);
      expect(text()).not.toContain("La extracción falló.");
      act(() => root!.unmount());
      document.body.innerHTML = "";
    }
    root = null;
  });

  it("removing a file from the index asks first, then deletes and refreshes", async () => {
    vi.spyOn(toast, "promise").mockImplementation(() => ({ unwrap: async () => undefined }) as never);
    const file: IndexedFile = { id: 3, name: "a.txt", path: "/a.txt", has_embeddings: true };
    const fake = installFakeBridge({ get_all_files: () => [file], get_files_count_filtered: () => 1, get_root_folders_with_stats: () => [], get_recent_files: () => [], get_total_embedding_info: () => ({ total_files: 1, total_files_with_embeddings: 1 }) });
    await render(<FilesView />);
    await act(async () => useFileDialogs.getState().openDelete(file));
    expect(text()).toContain("Se eliminará a.txt del índice de búsqueda.");
    await act(async () => byText("Eliminar del índice").click());
    await act(async () => undefined);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds.slice(cmds.indexOf("delete_file"), cmds.indexOf("delete_file") + 2)).toEqual(["delete_file", "cleanup_deleted_files"]);
    expect(fake.calls.find((c) => c.cmd === "delete_file")?.args).toEqual({ filePath: "/a.txt" });
  });

  it("empties when the index is cleared from the storage tab (the back end's event)", async () => {
    let files: IndexedFile[] = many(3);
    const fake = installFakeBridge({ get_all_files: () => files, get_files_count_filtered: () => files.length, get_root_folders_with_stats: () => [], get_recent_files: () => [], get_total_embedding_info: () => ({ total_files: files.length, total_files_with_embeddings: files.length }) });
    await render(<FilesView />);
    expect(text()).toContain("3 archivos · 3 indexados");
    files = [];
    await act(async () => fake.fire("indexed-files-cleared", { files_deleted: 3, embeddings_deleted: 9 }));
    await act(async () => undefined);
    expect(text()).toContain("0 archivos · 0 indexados");
    expect(text()).toContain("No se encontraron archivos");
  });
});

describe("previews", () => {
  it("a workbook steps through its sheets and counts the rows not shown", async () => {
    const sheet = (name: string) => ({ name, headers: ["A", ""], rows: Array.from({ length: 8 }, () => ["1", ""]), total_rows: 10, total_cols: 4 });
    const fake = installFakeBridge({ get_excel_preview: () => ({ file_name: "l.xlsx", total_sheets: 3, sheets: [sheet("Uno"), sheet("Dos"), sheet("Tres")] }) });
    await render(<SpreadsheetPreview path="/l.xlsx" />);
    expect(fake.calls[0].args).toEqual({ file_path: "/l.xlsx", max_rows: 8, max_cols: 6, max_sheets: 5 });
    const prev = document.querySelector('[aria-label="Hoja anterior"]') as HTMLButtonElement;
    const next = document.querySelector('[aria-label="Hoja siguiente"]') as HTMLButtonElement;
    expect(text()).toContain("1/3");
    expect(prev.disabled).toBe(true);
    expect(text()).toContain("+ 1 filas más");
    expect(text()).toContain("+2");
    await act(async () => next.click());
    await act(async () => next.click());
    expect(text()).toContain("3/3");
    expect(next.disabled).toBe(true);
  });

  it("shows the back end's refusal of a text file as it is", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    installFakeBridge({ read_file_content: () => Promise.reject("El archivo supera el límite de 10 MB") });
    await render(<TextPreview path="/big.log" />);
    expect(text()).toContain("El archivo supera el límite de 10 MB");
  });
});

describe("the search model notice", { timeout: 20_000 }, () => {
  const emptyScreen = {
    get_all_files: () => [], get_files_count_filtered: () => 0, get_root_folders_with_stats: () => [], get_recent_files: () => [],
    get_total_embedding_info: () => ({ total_files: 0, total_files_with_embeddings: 0 }),
  };
  beforeEach(() => useSearchModelStore.setState({ installed: null, downloading: false }));

  it("says in Spanish that the model is missing and downloads it from the notice", async () => {
    let installed = false;
    const fake = installFakeBridge({
      ...emptyScreen,
      get_available_models: () => [{ variant: "multilingual_e5_small", installed }],
      download_fastembed: () => {
        installed = true;
        return { success: true, message: "FastEmbed model installed successfully (~464 MB)" };
      },
    });
    await render(<FilesView />);
    expect(text()).toContain(searchModelTexts.missingTitle);
    await act(async () => byText(searchModelTexts.download).click());
    await act(async () => undefined);
    expect(fake.calls.some((c) => c.cmd === "download_fastembed")).toBe(true);
    expect(text()).not.toContain(searchModelTexts.missingTitle);
  });

  it("shows nothing once the model is installed", async () => {
    installFakeBridge({ ...emptyScreen, get_available_models: () => [{ variant: "multilingual_e5_small", installed: true }] });
    await render(<FilesView />);
    expect(text()).not.toContain(searchModelTexts.missingTitle);
  });

  it("turns the back end's refusal into the notice's Spanish words, other failures unchanged", () => {
    expect(indexingFailureText("Embedding model not installed")).toBe(searchModelTexts.missingTitle);
    expect(useSearchModelStore.getState().installed).toBe(false);
    expect(indexingFailureText("Otro fallo")).toBe("Otro fallo");
  });
});
