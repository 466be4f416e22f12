import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { LocalModelsTab } from "@/features/settings/LocalModelsTab";
import { formatMegabytes, type LocalModel } from "@/features/settings/useLocalModels";
import { useRestartStore } from "@/features/setup/restartNotice";
import { texts } from "@/texts";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = texts.localModels;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  delete window.__LUMORA__;
  useRestartStore.setState({ needed: false });
});

const row = (variant: string, name: string, size_mb: number, downloadable: boolean, installed = false, location: string | null = null): LocalModel =>
  ({ name, variant, size_mb, installed, downloadable, location, description: `${name} description` });
const catalogue = (installed: Partial<Record<string, boolean>> = {}): LocalModel[] => [
  row("mobilenetv3_small", "MobileNet V3", 10, true, !!installed.mobilenet, installed.mobilenet ? "/data/models/mobilenet_v3_small.onnx" : null),
  row("phi3_vision", "Phi-3-Vision", 1200, false, !!installed.phi3, installed.phi3 ? "/data/models" : null),
  row("multilingual_e5_small", "FastEmbed (E5-Small)", 464, true, !!installed.e5, installed.e5 ? "/data/fastembed_cache" : null),
  row("pdfium", "PDFium", 7, false, true),
];

const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const fake = installFakeBridge(handlers);
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<LocalModelsTab />));
  await flush();
  return fake;
}
const rowOf = (variant: string) => document.querySelector(`[data-variant="${variant}"]`) as HTMLElement;
const buttonIn = (el: ParentNode, text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const text = () => document.body.textContent ?? "";
const fire = (fake: ReturnType<typeof installFakeBridge>, payload: unknown) => act(() => fake.fire("task-status-update", payload));

describe("sizes in megabytes", () => {
  it.each([[464, "464 MB"], [1023, "1023 MB"], [1024, "1.0 GB"], [1200, "1.2 GB"], [1681, "1.6 GB"], [0, "0 MB"]])("%i is %s", (mb, s) => expect(formatMegabytes(mb)).toBe(s));
});

describe("the local models tab", () => {
  it.each([
    ["MobileNet and the built-in PDF library", { mobilenet: true }, "2 de 4 modelos instalados", "17 MB"],
    ["every model", { mobilenet: true, phi3: true, e5: true }, "4 de 4 modelos instalados", "1.6 GB"],
  ])("sums what is installed: %s", async (_n, installed, count, size) => {
    await mount({ get_available_models: () => catalogue(installed) });
    expect(text()).toContain(count);
    expect(text()).toContain(size);
  });

  it("offers each row only what can be done with it", async () => {
    await mount({ get_available_models: () => catalogue({ mobilenet: true }) });
    expect(buttonIn(rowOf("mobilenetv3_small"), t.remove)).toBeDefined();
    expect(rowOf("mobilenetv3_small").textContent).toContain("/data/models/mobilenet_v3_small.onnx");
    expect(rowOf("phi3_vision").textContent).toContain(t.manual);
    expect(buttonIn(rowOf("multilingual_e5_small"), t.download)).toBeDefined();
    // Built in: installed, nothing to download or delete.
    expect(rowOf("pdfium").querySelector("button")).toBeNull();
    expect(rowOf("pdfium").textContent).toContain(t.installed);
  });

  it("shows an empty summary when the list cannot be read", async () => {
    await mount({ get_available_models: failWith("models folder unreadable") });
    expect(text()).toContain("0 de 0 modelos instalados");
    expect(text()).toContain("0 MB");
    expect(document.querySelectorAll("[data-variant]").length).toBe(0);
  });

  it("follows a download's file-download task to its end and refreshes the list", async () => {
    let installed = false;
    const fake = await mount({
      get_available_models: () => catalogue({ mobilenet: installed }),
      download_mobilenet: () => new Promise(() => undefined),
    });
    await act(async () => buttonIn(rowOf("mobilenetv3_small"), t.download)!.click());
    expect(buttonIn(rowOf("mobilenetv3_small"), t.downloading)!.disabled).toBe(true);
    await fire(fake, { id: "a", task_type: "DownloadFile", status: "running", progress: { percentage: 37.4, message: null } });
    expect(rowOf("mobilenetv3_small").textContent).toContain("37%");
    // Other kinds of task leave the progress alone.
    await fire(fake, { id: "b", task_type: "generateembeddings", status: "running", progress: { percentage: 90, message: "Indexando" } });
    expect(rowOf("mobilenetv3_small").textContent).toContain("37%");
    await fire(fake, { id: "a", task_type: "downloadfile", status: "running", progress: { percentage: 60, message: "Downloading MobileNet V3 - 60.0%" } });
    expect(rowOf("mobilenetv3_small").textContent).toContain("Descargando MobileNet V3 - 60,0 %");
    installed = true;
    const lists = () => fake.calls.filter((c) => c.cmd === "get_available_models").length;
    const before = lists();
    await fire(fake, { id: "a", task_type: "downloadfile", status: "completed", progress: { percentage: 100, message: "done" } });
    await flush();
    expect(lists()).toBe(before + 1);
    expect(buttonIn(rowOf("mobilenetv3_small"), t.remove)).toBeDefined();
  });

  it("ends at once for a model the back end already has", async () => {
    const fake = await mount({
      get_available_models: () => catalogue(),
      download_fastembed: () => ({ success: true, message: "Model already installed", location: null }),
    });
    await act(async () => buttonIn(rowOf("multilingual_e5_small"), t.download)!.click());
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "get_available_models").length).toBe(2);
    expect(buttonIn(rowOf("multilingual_e5_small"), t.download)).toBeDefined();
  });

  // Only the image model is read at start-up: a file of it written now is what asks for a restart.
  it.each([
    ["the image model downloaded now", "mobilenetv3_small", "download_mobilenet", () => ({ success: true, message: "Model downloaded successfully (10.00 MB)" }), true],
    ["the image model already there", "mobilenetv3_small", "download_mobilenet", () => ({ success: true, message: "Model already installed" }), false],
    ["the embedding model downloaded now", "multilingual_e5_small", "download_fastembed", () => ({ success: true, message: "FastEmbed model installed successfully (~464 MB)" }), false],
    ["a refused image-model download", "mobilenetv3_small", "download_mobilenet", failWith("Download failed: connection refused"), false],
  ])("after %s, the restart notice shows: %s", async (_name, variant, command, answer, restart) => {
    vi.spyOn(toast, "error").mockImplementation(() => "");
    const fake = await mount({ get_available_models: () => catalogue(), [command]: answer, "plugin:process|restart": () => null });
    expect(text()).not.toContain(texts.setup.restartTitle);
    await act(async () => buttonIn(rowOf(variant), t.download)!.click());
    await flush();
    expect(text().includes(texts.setup.restartTitle)).toBe(restart);
    expect(text().includes("es necesario reiniciar la aplicación")).toBe(restart);
    if (!restart) return;
    await act(async () => buttonIn(document, texts.setup.restartButton)!.click());
    await flush();
    expect(fake.calls.map((c) => c.cmd)).toContain("plugin:process|restart");
    expect(fake.calls.map((c) => c.cmd)).not.toContain("mark_setup_complete");
  });

  it("returns the row to its button and says so when the download command is refused", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    await mount({ get_available_models: () => catalogue(), download_fastembed: failWith("Command download_fastembed not found") });
    await act(async () => buttonIn(rowOf("multilingual_e5_small"), t.download)!.click());
    await flush();
    expect(buttonIn(rowOf("multilingual_e5_small"), t.download)).toBeDefined();
    expect(error).toHaveBeenCalledWith(t.downloadFailed("FastEmbed (E5-Small)"), { description: "Esta acción no está disponible. Detalle: download_fastembed" });
  });

  it("deletes only after confirmation and reloads the list", async () => {
    let installed = true;
    const fake = await mount({ get_available_models: () => catalogue({ mobilenet: installed }), delete_model: () => { installed = false; return { success: true }; } });
    await act(async () => buttonIn(rowOf("mobilenetv3_small"), t.remove)!.click());
    expect(text()).toContain("Eliminar MobileNet V3");
    expect(text()).toContain("Se eliminará el modelo del disco (10 MB). Puedes volver a descargarlo en cualquier momento.");
    await act(async () => buttonIn(document.querySelector('[role="alertdialog"]')!, t.cancel)!.click());
    expect(fake.calls.some((c) => c.cmd === "delete_model")).toBe(false);
    await act(async () => buttonIn(rowOf("mobilenetv3_small"), t.remove)!.click());
    await act(async () => buttonIn(document.querySelector('[role="alertdialog"]')!, t.remove)!.click());
    await flush();
    expect(fake.calls.find((c) => c.cmd === "delete_model")?.args).toEqual({ modelVariant: "mobilenetv3_small" });
    expect(buttonIn(rowOf("mobilenetv3_small"), t.download)).toBeDefined();
  });
});
