// Every extraction method and failure reason the back end stores with a file, as the files screen words it: the
// card's dot, the details dialog and the background-task list each show the same Spanish sentence.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { FileCard } from "@/features/files/FileCard";
import { FileDetailsDialog } from "@/features/files/FileDetailsDialog";
import { fileIndexStatus, type IndexedFile } from "@/features/files/fileModel";
import { handleTaskRecord } from "@/features/tasks/taskNotices";
import { useNotificationStore } from "@/features/notifications/notificationStore";
import { extractionMethodReason, looksEnglish, shownText } from "@/lib/backendText";
import { repoRoot } from "./backendSources";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<TooltipProvider>{node}</TooltipProvider>));
  await act(async () => undefined);
}
const text = () => document.body.textContent ?? "";

const NO_TEXT = "Sin texto que indexar";
const UNSUPPORTED = "Este tipo de archivo no admite la búsqueda por significado";
const FAILED = "No se pudo preparar la búsqueda por significado";
const EXCEL95 = "Excel 5.0/95 workbooks are not supported; only Excel 97 and later";

interface Case {
  method: string | null;
  error: string | null;
  needs?: boolean;
  state: string;
  label: string;
  heading: string;
  reason?: string;
}

// Stored values as the index writes them (`excerpt_method`, `embedding_error`, `needs_embedding`).
const CASES: Case[] = [
  { method: "empty-file", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "El archivo está vacío: no tiene texto que indexar." },
  { method: "csv-empty", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "El archivo CSV está vacío: no tiene texto que indexar." },
  { method: "pptx-no-slides", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "La presentación no tiene diapositivas: no hay texto que indexar." },
  { method: "pptx-graphics-only", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "La presentación solo tiene imágenes o gráficos: no hay texto que indexar." },
  { method: "spreadsheet-empty", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "Las hojas del libro no tienen datos: no hay texto que indexar." },
  { method: "pdfium-v2", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "El archivo no contiene texto que indexar." },
  { method: "plain-text-v2", error: null, state: "unsupported", label: "Sin texto", heading: NO_TEXT, reason: "El archivo no contiene texto que indexar." },
  { method: "unsupported-format", error: null, state: "unsupported", label: "No compatible", heading: UNSUPPORTED, reason: "Este tipo de archivo no se lee, así que no tiene texto que indexar." },
  { method: "doc-binary-unsupported", error: null, state: "unsupported", label: "No compatible", heading: UNSUPPORTED, reason: "El formato .doc antiguo no es compatible. Solo se admite .docx." },
  { method: "ppt-binary-unsupported", error: null, state: "unsupported", label: "No compatible", heading: UNSUPPORTED, reason: "El formato .ppt antiguo no es compatible. Solo se admite .pptx." },
  // A row the index marked as not embeddable by its extension, without a method.
  { method: null, error: null, state: "unsupported", label: "No compatible", heading: UNSUPPORTED },
  { method: `error: ${EXCEL95}`, error: `Extraction failed: ${EXCEL95}`, state: "error", label: "Error", heading: FAILED,
    reason: "Es un libro de Excel 95 o anterior, que no se puede leer. Guárdalo como .xlsx para indexarlo." },
  { method: "error: Failed to read the Excel 97-2003 workbook: truncated stream", error: "Extraction failed: Failed to read the Excel 97-2003 workbook: truncated stream",
    state: "error", label: "Error", heading: FAILED, reason: "No se pudo leer el libro de Excel 97-2003; puede estar dañado. Detalle: truncated stream" },
  { method: "error: Failed to read xl/workbook.xml: malformed XML", error: "Extraction failed: Failed to read xl/workbook.xml: malformed XML",
    state: "error", label: "Error", heading: FAILED, reason: "No se pudo leer xl/workbook.xml. Detalle: malformed XML" },
  { method: "skipped: File too large: 53.20 MB > 50 MB limit", error: "File too large: 53.20 MB > 50 MB limit", state: "error", label: "Error", heading: FAILED,
    reason: "El archivo supera el límite de tamaño para indexar (53.20 MB; el límite es de 50 MB)." },
  { method: "error: El archivo es demasiado grande para leerlo", error: "Extraction failed: El archivo es demasiado grande para leerlo", state: "error", label: "Error", heading: FAILED,
    reason: "El archivo es demasiado grande para leerlo." },
  // Reasons stored before the readers worded them in Spanish read as the readers' sentences, without English words.
  { method: "error: Failed to read xl/worksheets/sheet2.xml: entry too large", error: "Extraction failed: Failed to read xl/worksheets/sheet2.xml: entry too large",
    state: "error", label: "Error", heading: FAILED, reason: "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite." },
  { method: "error: Failed to read document.xml: Failed to read word/document.xml: compression ratio too high",
    error: "Extraction failed: Failed to read document.xml: Failed to read word/document.xml: compression ratio too high",
    state: "error", label: "Error", heading: FAILED, reason: "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite." },
  { method: "error: stream did not contain valid UTF-8", error: "Extraction failed: stream did not contain valid UTF-8", state: "error", label: "Error", heading: FAILED,
    reason: "El archivo no es texto legible: no está en UTF-8 ni en otra codificación reconocida." },
  { method: "error: Invalid Zip archive: Not a zip archive", error: "Extraction failed: Invalid Zip archive: Not a zip archive", state: "error", label: "Error", heading: FAILED,
    reason: "El archivo está dañado o no es un documento válido." },
  { method: "error: Cannot detect file format: no xl/workbook.xml", error: "Extraction failed: Cannot detect file format: no xl/workbook.xml", state: "error", label: "Error", heading: FAILED,
    reason: "No se reconoce el formato de la hoja de cálculo." },
  // And as the readers word them now.
  { method: "error: El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite",
    error: "Extraction failed: El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite", state: "error", label: "Error", heading: FAILED,
    reason: "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite." },
  { method: "error: Failed to read document.xml: no es texto UTF-8 válido", error: "Extraction failed: Failed to read document.xml: no es texto UTF-8 válido",
    state: "error", label: "Error", heading: FAILED, reason: "No se pudo leer document.xml. Detalle: no es texto UTF-8 válido" },
  { method: "error: The workbook is encrypted", error: "Extraction failed: The workbook is encrypted", state: "error", label: "Error", heading: FAILED,
    reason: "El libro de Excel está protegido con contraseña y no se puede leer." },
  { method: "pdf-image-only", error: "PDF contains only images (no extractable text)", state: "error", label: "Error", heading: FAILED,
    reason: "El PDF solo contiene imágenes (no hay texto que extraer)." },
  { method: "pdf-crashed", error: "Extraction failed: PDF caused a crash", state: "error", label: "Error", heading: FAILED, reason: "La extracción falló: el PDF provocó un fallo del lector." },
  { method: "pdf-unreadable", error: "Extraction failed: PDF could not be read", state: "error", label: "Error", heading: FAILED, reason: "La extracción falló: no se pudo leer el PDF." },
  { method: "vision_error", error: "Image processing failed", state: "error", label: "Error", heading: FAILED, reason: "No se pudo procesar la imagen." },
  { method: "plain-text-v2", error: "Empty content: cannot generate embeddings", state: "error", label: "Error", heading: FAILED,
    reason: "El contenido está vacío: no se puede preparar la búsqueda por significado." },
  { method: "pdfium-v2", error: null, needs: true, state: "pending", label: "Pendientes", heading: "Este archivo aún no tiene búsqueda por significado",
    reason: "Se prepara poco a poco, o puedes forzarla tú mismo. Mientras tanto, el archivo se encuentra por sus palabras." },
];

const fileOf = (c: Case): IndexedFile => ({
  id: 1, name: "archivo.xls", path: "/docs/archivo.xls", ext: "xls", has_embeddings: false,
  needs_embedding: c.needs ?? false, embedding_error: c.error, excerpt_method: c.method, text_excerpt: null,
});

describe("what the files screen says of each stored method and reason", { timeout: 20_000 }, () => {
  it.each(CASES)("$method / $error", async (c) => {
    const status = fileIndexStatus(fileOf(c));
    expect({ state: status.state, label: status.label, heading: status.heading, reason: status.reason }).toEqual({
      state: c.state, label: c.label, heading: c.heading, reason: c.reason,
    });
    for (const shown of [status.label, status.heading, status.reason ?? ""]) expect(looksEnglish(shown.split("Detalle:")[0])).toBe(false);

    // The card's dot.
    await render(<FileCard file={fileOf(c)} size="lg" />);
    const dot = document.querySelector(`[data-state-dot="${c.state}"]`) as HTMLElement;
    expect(dot).toBeTruthy();
    await act(async () => { dot.dispatchEvent(new FocusEvent("focusin", { bubbles: true })); });
    expect(text()).toContain(c.heading);
    if (c.reason) expect(text()).toContain(c.reason);
    act(() => root!.unmount());
    document.body.innerHTML = "";

    // The details dialog's "Info" tab: the state and its reason, never "Pendientes" for a file with nothing pending.
    await render(<FileDetailsDialog detail={{ source: "local", file: fileOf(c) }} open onOpenChange={() => undefined} />);
    const infoTab = [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === "Info")!;
    act(() => { infoTab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); });
    const state = document.querySelector("[data-embedding-state]") as HTMLElement;
    expect(state.getAttribute("data-embedding-state")).toBe(c.state);
    expect(state.textContent).toBe(c.label);
    if (c.reason && c.state !== "pending") expect(state.parentElement!.textContent).toContain(c.reason);
  });

  it("knows every method the back end writes", () => {
    const header = fs.readFileSync(path.join(repoRoot, "lib/config/extraction_methods.h"), "utf8");
    const written = fs.readFileSync(path.join(repoRoot, "lib/sync/file_content.cpp"), "utf8");
    // The prefixes of failures ("error: ", "skipped: ") come with the error the index stores.
    const methods = [...header.matchAll(/inline constexpr std::string_view \w+ = "([^"]+)";/g), ...written.matchAll(/ExtractedContent\{"([^"]+)"/g)]
      .map((m) => m[1]).filter((m) => !m.endsWith(": "));
    expect(methods).toContain("empty-file");
    expect(methods).toContain("spreadsheet-empty");
    // Methods whose failure the index stores as the file's error are worded from that error.
    const withError = new Set(["pdf-crashed", "pdf-unreadable"]);
    const unknown = methods.filter((m) => !withError.has(m) && !extractionMethodReason(m));
    expect(unknown).toEqual([]);
  });

  // A file's background task (regenerating its embeddings) fails with the same reasons, in the same words.
  it.each([
    ["Failed to extract content from file: Failed to read metadata: No such file or directory", "No se pudieron leer los datos del archivo. Detalle: El archivo no existe."],
    ["Failed to generate embeddings: Empty content: cannot generate embeddings", "El contenido está vacío: no se puede preparar la búsqueda por significado."],
    ["Failed to generate embeddings: Model error: session run failed", "Error del modelo de búsqueda. Detalle: session run failed"],
    ["Failed to generate embeddings: no embedding model", "No se pudo preparar la búsqueda por significado: el modelo de búsqueda no está instalado."],
    ["File not found in database", "El archivo no está en el índice."],
    ["File does not exist on disk", "El archivo no está: se borró, se movió o su disco no está conectado."],
    // One sentence for a file away from its disk, whichever screen asked: its preview, its thumbnail, opening it.
    ["Thumbnail generation failed: No such file or directory", "El archivo no está: se borró, se movió o su disco no está conectado."],
    ["Failed to open file: el archivo no está: se borró, se movió o su disco no está conectado", "El archivo no está: se borró, se movió o su disco no está conectado."],
  ])("the task list shows %j as %j", (error, expected) => {
    useNotificationStore.setState({ notifications: [], activeTaskIds: new Set() });
    handleTaskRecord({ id: "t1", status: "failed", display_name: "Regenerating embeddings", error }, true);
    expect(useNotificationStore.getState().notifications[0]?.message).toBe(expected);
    expect(shownText(error)).toBe(expected);
  });
});
