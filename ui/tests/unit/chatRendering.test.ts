import { describe, expect, it, beforeEach } from "vitest";
import { extractCitations, webKey } from "@/features/chat/citations";
import { convertTexDelimiters, inlineCodePath, insertPlaceholders, splitPaths } from "@/features/chat/markdownText";
import { buildToolSteps, keyArgumentOf, toolErrorText } from "@/features/chat/toolSteps";
import { bodyBlocks, splitThink } from "@/features/chat/messageBody";
import { footerText } from "@/features/chat/MessageView";
import { formatSize, useAttachmentStore } from "@/features/chat/attachmentStore";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { applyFieldText, useGenerationConfigStore } from "@/features/models/generationConfigStore";
import { endpointAfterProviderChange, providerOf } from "@/features/models/ModelsTab";
import type { ToolCallPart } from "@/features/chat/types";
import { installFakeBridge } from "./fakeBridge";

const call = (over: Partial<ToolCallPart>): ToolCallPart => ({ type: "tool-call", id: over.name ?? "c", name: "read_file", stage: "complete", ...over });

describe("citations", () => {
  it("numbered sources: every source is listed, markers without a source disappear from the text", () => {
    const sources = [1, 2, 3].map((n) => ({ id: n, citation_type: n === 3 ? "weird" : "email", ref_number: n, name: `S${n}` }));
    const { map } = extractCitations("Uno [1] y tres [3], no [7].", sources);
    expect([...map.keys()]).toEqual(["num-1", "num-2", "num-3"]);
    expect(map.get("num-3")?.type).toBe("file");
    const { text } = insertPlaceholders("Uno [1] y [7] y [2](link)", map);
    expect(text).toBe("Uno {{CITE:num-1}} y  y [2](link)");
  });
  it("a [DOC:] marker without a block is citation 1 of type file named after the document", () => {
    const { map } = extractCitations("Según [DOC:12|informe.pdf] y [WEB:https://a.example/x|Página A].");
    expect(map.get("doc-12")).toMatchObject({ refNumber: 1, type: "file", name: "informe.pdf", path: "" });
    expect(map.get(`web-${webKey("https://a.example/x")}`)).toMatchObject({ refNumber: 2, type: "web", name: "Página A", path: "https://a.example/x" });
  });
  it("the tagged form cuts its sources block and numbers sources then cites", () => {
    const content = 'Ver <cite type="email" id="m9" title="Hola"/> y <cite type="doc" id="4"/>.\n---\n<sources><source type="doc" id="4" name="plan.docx" path="/d/plan.docx"/></sources>';
    const { content: rest, map } = extractCitations(content);
    expect(rest).toBe('Ver <cite type="email" id="m9" title="Hola"/> y <cite type="doc" id="4"/>.');
    expect(map.get("doc-4")).toMatchObject({ refNumber: 1, name: "plan.docx", path: "/d/plan.docx" });
    expect(map.get("email-m9")).toMatchObject({ refNumber: 2, name: "Hola" });
  });
  it("the bracket form reads its [CITATIONS] block", () => {
    const content = "Texto [DOC:3].\n---\n[CITATIONS]\n[DOC:3][SOURCE:a.pdf||/x/a.pdf][TYPE:pdf]\n[EVENT:e1|Junta]";
    const { content: rest, map } = extractCitations(content);
    expect(rest).toBe("Texto [DOC:3].");
    expect(map.get("doc-3")).toMatchObject({ refNumber: 1, path: "/x/a.pdf" });
    expect(map.get("event-e1")).toMatchObject({ refNumber: 2, type: "calendar", name: "Junta" });
  });
  it("web keys are 16 characters of Base64 without padding or signs", () => {
    expect(webKey(" https://ejemplo.example/ruta?q=ñ ")).toMatch(/^[A-Za-z0-9]{16}$/);
  });
});

describe("text preparation", () => {
  it("TeX delimiters become dollar forms; media become placeholders of their own paragraph", () => {
    expect(convertTexDelimiters("a \\(x^2\\) b \\[y\\]")).toBe("a $x^2$ b \n$$\ny\n$$\n");
    const { text, media } = insertPlaceholders('Mira <generated-image path="/o/i.png" alt=""/>', new Map());
    expect(text).toContain("\n\n{{MEDIA:image-0}}\n\n");
    expect(media.get("image-0")).toEqual({ kind: "image", src: "/o/i.png", alt: "Imagen generada" });
  });
  it.each([
    ["Abre C:\\Users\\ana\\Informe final.docx hoy", "C:\\Users\\ana\\Informe final.docx"],
    ["ver /home/ana/notas.md.", "/home/ana/notas.md"],
    ["en ~/docs/a_b.txt", "~/docs/a_b.txt"],
    ["OneDrive:/Equipo/plan.xlsx) fin", "OneDrive:/Equipo/plan.xlsx"],
  ])("a path in plain text becomes a link: %s", (text, path) => {
    expect(splitPaths(text).find((p) => p.kind === "path")).toEqual({ kind: "path", path });
  });
  it("paths with three dots, addresses and single names stay text; inline code needs no extension", () => {
    for (const t of ["C:\\...\\a.docx", "https://x.example/a/b.html", "archivo.txt"]) expect(splitPaths(t).every((p) => p.kind === "text")).toBe(true);
    expect(inlineCodePath("/etc")).toBe("/etc");
    expect(inlineCodePath("npm run build")).toBeNull();
    expect(inlineCodePath("/a/.../b")).toBeNull();
  });
  it("think tags split reasoning from the visible text", () => {
    expect(splitThink("<think>hm</think>  hola")).toEqual({ visible: "hola", reasoning: "hm", thinking: false });
    expect(splitThink("<think>aún")).toEqual({ visible: "", reasoning: "aún", thinking: true });
  });
  it("tool groups start after text, steps and a new main-agent iteration; sub-agent calls join the group", () => {
    const blocks = bodyBlocks([
      { type: "text", text: "a" }, call({ id: "1", iteration: 0 }), call({ id: "2", iteration: 0, subAgent: "r" }), call({ id: "3", iteration: 1 }),
      { type: "step-start", iteration: 1 }, call({ id: "4", iteration: 2 }),
    ]);
    expect(blocks.map((b) => (b.kind === "tools" ? b.calls.map((c) => c.id).join("") : b.kind))).toEqual(["text", "12", "3", "4"]);
  });
  it("the footer shows time, duration, tokens, reasoning and cached tokens", () => {
    const ts = new Date(2026, 0, 1, 9, 5).getTime();
    expect(footerText(ts, "assistant", 1500, { total_tokens: 12345, reasoning_tokens: 10, cached_input_tokens: 5 })).toBe("9:05 · 1.5s · 12.3k tokens (10 razonamiento) · 5 cacheados");
    expect(footerText(ts, "assistant", 640)).toBe("9:05 · 640ms");
  });
});

describe("tool activity", () => {
  it("a complete search group over two sources with all stages gives four rows", () => {
    const meta = { stages: [{ name: "Retrieval", output_count: 120 }, { name: "RRF", output_count: 30, elapsed_ms: 400 }, { name: "Reranker", output_count: 8, elapsed_ms: 1200 }], unique_files: 8, total_elapsed_ms: 2000, source_counts: { LocalFile: 6, Email: 2 } };
    const steps = buildToolSteps([call({ id: "f", name: "search_files", pipelineMetadata: meta }), call({ id: "e", name: "search_emails" })]);
    expect(steps.map((s) => s.label)).toEqual(["120 candidatos encontrados", "30 archivos preseleccionados (400ms)", "8 archivos relevantes (1.2s)", "8 resultados encontrados — 2.0s"]);
    expect(steps[0].badges?.map((b) => `${b.label} ${b.count}`)).toEqual(["Archivos locales 6", "Correo 2"]);
  });
  it("a running calendar search, iterations, sub-agents under their delegation, and key arguments", () => {
    expect(buildToolSteps([call({ name: "search_calendar", stage: "running" })])[0].label).toBe("Buscando en calendario");
    const two = buildToolSteps([call({ id: "a", iteration: 0 }), call({ id: "b", iteration: 1 })]);
    expect(two.map((s) => s.label)).toEqual(["Iteración 1", "Iteración 2"]);
    const nested = buildToolSteps([call({ id: "d", name: "delegate_researcher" }), call({ id: "s", name: "read_file", subAgent: "researcher" }), call({ id: "x", name: "read_file" }), call({ id: "y", name: "pdf_read", subAgent: "other" })]);
    expect(nested.map((s) => s.id)).toEqual(["d", "x", "y"]);
    expect(nested[0].subSteps?.map((s) => s.id)).toEqual(["s"]);
    expect(buildToolSteps([call({ name: "unknown_tool", stage: "running" })])[0].label).toBe("Ejecutando herramienta...");
    expect(keyArgumentOf({ name: "read_file", arguments: JSON.stringify({ path: "C:\\a\\b.txt" }) })).toBe("C:\\a\\b.txt");
    expect(keyArgumentOf({ name: "scrape_url", arguments: JSON.stringify({ url: "https://docs.example/x" }) })).toBe("docs.example");
    expect(keyArgumentOf({ name: "search_web", arguments: JSON.stringify({ query: "q".repeat(45) }) })).toBe("q".repeat(40) + "...");
    expect(keyArgumentOf({ name: "excel_read", arguments: JSON.stringify({ path: "/d/libro.xlsx" }) })).toBe("libro.xlsx");
  });
  // The row says what the call's result says, not only that it ended: stored rows from before the failure was
  // kept, and tools that answer their failure as a document, are drawn as failed with the reason.
  const unattended = "Tool skipped: Herramienta 'shell_exec' no disponible en las ejecuciones programadas: se ejecutan sin nadie que apruebe, así que no ejecutan órdenes ni otras herramientas que piden aprobación. No la vuelvas a llamar en este turno: explica al usuario qué harías con ella y que puede pedirlo desde el chat.";
  it.each<[string, Partial<ToolCallPart>, string, string | undefined]>([
    ["stored as failed", { stage: "error", errorMessage: "Tool skipped: El usuario rechazó esta operación." }, "error", "Tool skipped: El usuario rechazó esta operación."],
    ["ended, but its result is the run's refusal", { stage: "complete", resultText: unattended }, "error", unattended],
    ["ended with a failure the stage does not say", { stage: "complete", errorMessage: "Cannot read /x" }, "error", "Cannot read /x"],
    ["a tool's own error document", { stage: "complete", resultText: '{"error":true,"message":"No existe"}' }, "error", '{"error":true,"message":"No existe"}'],
    ["a result that mentions an error is still a result", { stage: "complete", resultText: '{"error":false,"rows":2}' }, "complete", undefined],
    ["a plain result", { stage: "complete", resultText: "listo" }, "complete", undefined],
    ["still running", { stage: "running", resultText: unattended }, "running", undefined],
  ])("a call %s", (_, over, status, failure) => {
    const [row] = buildToolSteps([call({ name: "shell_exec", ...over })]);
    expect(row.status).toBe(status);
    expect(row.failure).toBe(failure);
  });
  it("an unattended refusal and a disabled tool read as refused, in the user's words", () => {
    expect(toolErrorText(unattended)).toBe("Rechazada: las tareas programadas se ejecutan sin nadie que apruebe, así que no ejecutan herramientas que piden confirmación. Puedes pedirlo desde el chat.");
    expect(toolErrorText("Tool skipped: Herramienta 'fs_write_file' deshabilitada en Configuración → Chat. No la vuelvas a llamar en este turno: explica al usuario qué harías con ella y que puede activarla en Configuración → Chat."))
      .toBe("Rechazada: esta herramienta está deshabilitada en Configuración → Chat.");
  });
});

describe("attachments, pinned items and generation settings", () => {
  beforeEach(() => {
    localStorage.clear();
    useAttachmentStore.setState({ files: [] });
    usePinnedContextStore.setState({ pinnedItems: [] });
  });
  it("limits of five files and 20 MiB images; duplicates are ignored silently", async () => {
    installFakeBridge({ get_file_metadata_for_chat: ({ path }) => ({ name: String(path).split("/").at(-1), size: String(path).includes("big") ? 25 * 1024 * 1024 : 10 }) });
    const add = (paths: string[]) => useAttachmentStore.getState().addFiles(paths);
    expect(await add(["/a/big.png", "/a/big.pdf", "/a/1.txt", "/a/2.txt"])).toEqual(["big.png excede 20MB"]);
    expect(await add(["/a/1.txt"])).toEqual([]);
    expect(await add(["/a/3.txt", "/a/4.txt", "/a/5.txt"])).toEqual(["Solo se pueden agregar 2 archivo(s) más"]);
    expect(await add(["/a/6.txt"])).toEqual(["Máximo 5 archivos permitidos"]);
    expect(useAttachmentStore.getState().files.map((f) => f.name)).toEqual(["big.pdf", "1.txt", "2.txt", "3.txt", "4.txt"]);
    expect([formatSize(0), formatSize(512), formatSize(1536)]).toEqual(["0 B", "512 B", "1.5 KB"]);
  });
  it("pinning refuses duplicates and an eleventh item, and survives in local storage", () => {
    const s = usePinnedContextStore.getState();
    expect(s.addItem({ id: "1", type: "email", title: "a" })).toBe(true);
    expect(s.addItem({ id: "1", type: "email", title: "a" })).toBe(false);
    for (let i = 2; i <= 10; i++) s.addItem({ id: String(i), type: "file", title: "f" });
    expect(s.addItem({ id: "11", type: "file", title: "f" })).toBe(false);
    usePinnedContextStore.setState({ pinnedItems: [] });
    usePinnedContextStore.getState().loadFromStorage();
    expect(usePinnedContextStore.getState().pinnedItems).toHaveLength(10);
  });
  it("fields clamp, round whole-number settings, and each model keeps its own record", () => {
    expect(applyFieldText("3", { min: 0, max: 2 }, true)).toBe(2);
    expect(applyFieldText("", { min: 0, max: 2 }, true)).toBe(0.7);
    expect(applyFieldText("7.6", { min: 1, max: 100, integer: true })).toBe(8);
    expect(applyFieldText("1500.4", { min: 1024, max: 200000, integer: true })).toBe(1500);
    expect(applyFieldText("abc", { min: 0, max: 1 })).toBeUndefined();
    const g = useGenerationConfigStore.getState();
    g.switchModel("custom_a");
    g.setConfig({ temperature: 0.2, top_k: 5 });
    g.switchModel("custom_b");
    expect(useGenerationConfigStore.getState().toBackendPayload()).toEqual({ temperature: 0.7 });
    g.switchModel("custom_a");
    expect(useGenerationConfigStore.getState().toBackendPayload()).toEqual({ temperature: 0.2, top_k: 5 });
  });
  it("providers: stored types map to the form's values; a typed endpoint survives a provider change", () => {
    expect(["azure_open_a_i", "open_a_i", "lm_studio", "x"].map(providerOf)).toEqual(["azure", "openai", "lmstudio", "custom"]);
    expect(endpointAfterProviderChange("", "lmstudio")).toBe("http://localhost:1234/v1");
    expect(endpointAfterProviderChange("https://api.openai.com/v1", "anthropic")).toBe("");
    expect(endpointAfterProviderChange("http://mi:9/v1", "lmstudio")).toBe("http://mi:9/v1");
  });
});
