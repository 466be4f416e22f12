import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { ConfigProvider } from "@/features/shell/ConfigProvider";
import { StorageTab } from "@/features/storage/StorageTab";
import { formatBytes, toStorageStats } from "@/features/storage/useStorageMaintenance";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

const RAW = {
  data_path: "/home/ana/.local/share/lumora", logs_path: "/home/ana/.local/share/lumora/logs", database_path: "/x/db",
  database_size_bytes: 1536, logs_size_bytes: 0, models_size_bytes: 1048576, fastembed_cache_size_bytes: 500,
  total_all_data_bytes: 5905580032, total_files: 1234, total_embeddings: 5678, total_threads: 1, total_messages: 2, files_with_embeddings: 12,
};

const buttons = (text: string) => [...document.querySelectorAll("button")].filter((b) => b.textContent?.includes(text));
const button = (text: string) => buttons(text)[0] as HTMLButtonElement;

async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const fake = installFakeBridge({ get_config: () => ({ developer_mode: false, survey_last_shown_at: null }), get_storage_stats: () => RAW, ...handlers });
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<ConfigProvider><StorageTab /></ConfigProvider>));
  await act(async () => undefined);
  return fake;
}

describe("storage sizes", () => {
  it.each([[0, "0 B"], [500, "500 B"], [1023, "1023 B"], [1024, "1 KB"], [1536, "1.5 KB"], [1048576, "1 MB"], [5905580032, "5.5 GB"], [2 * 1024 ** 4, "2048 GB"]])(
    "%i bytes are %s", (n, text) => expect(formatBytes(n)).toBe(text));
  it("reads missing numbers as 0 and missing paths as empty", () => {
    expect(toStorageStats({ total_files: 3 })).toMatchObject({ totalFiles: 3, databaseSizeBytes: 0, dataPath: "" });
  });
});

describe("the storage tab", () => {
  it("shows the statistics", async () => {
    await mount({});
    const text = document.body.textContent!;
    for (const part of ["5.5 GB", "1.5 KB", "1,234 archivos indexados", "5,678 vectores almacenados", "12 archivos", "0 B", "/home/ana/.local/share/lumora"]) {
      expect(text).toContain(part);
    }
  });

  it("runs nothing when a confirmation is cancelled", async () => {
    const fake = await mount({});
    for (const [open] of [["Limpiar"], ["Eliminar"], ["Restablecer"], ["Desinstalar"]]) {
      await act(async () => button(open).click());
      await act(async () => button("Cancelar").click());
    }
    expect(fake.calls.map((c) => c.cmd).filter((c) => c !== "get_storage_stats" && c !== "get_config")).toEqual([]);
  });

  it("clearing embeddings confirms, reloads the configuration and the numbers, and tells how many were deleted", async () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => 1);
    const fake = await mount({ clear_all_embeddings: () => 0 });
    await act(async () => buttons("Eliminar")[0].click());
    expect(document.body.textContent).toContain("Esta acción eliminará los datos de la búsqueda por significado");
    await act(async () => button("Eliminar la búsqueda por significado").click());
    await act(async () => undefined);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds.slice(cmds.indexOf("clear_all_embeddings"))).toEqual(["clear_all_embeddings", "get_config", "get_storage_stats"]);
    expect(success).toHaveBeenCalledWith("0 vectores de búsqueda eliminados");
  });

  it("disables every action while one runs, keeps \"Abrir\" available, and reports a failure without the command's text", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let fail: (e: unknown) => void = () => undefined;
    await mount({ clear_indexed_files: () => new Promise((_, reject) => (fail = reject)) });
    await act(async () => buttons("Eliminar")[1].click());
    await act(async () => button("Eliminar índice").click());
    for (const label of ["Limpiar", "Eliminar", "Restablecer", "Desinstalar"]) for (const b of buttons(label)) expect(b.disabled).toBe(true);
    expect(buttons("Abrir").every((b) => !b.disabled)).toBe(true);
    await act(async () => fail("database is locked"));
    expect(error).toHaveBeenCalledWith("No se pudieron eliminar los archivos indexados");
    expect(button("Limpiar").disabled).toBe(false);
  });

  it("refreshes when the index is cleared elsewhere", async () => {
    const fake = await mount({});
    const before = fake.calls.filter((c) => c.cmd === "get_storage_stats").length;
    await act(async () => fake.fire("indexed-files-cleared", { files_deleted: 1, embeddings_deleted: 2 }));
    expect(fake.calls.filter((c) => c.cmd === "get_storage_stats").length).toBe(before + 1);
  });

  it("a failed folder opening shows its toast", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await mount({ get_logs_path: () => "/logs", open_path_in_system: failWith("no file manager") });
    await act(async () => buttons("Abrir")[1].click());
    expect(error).toHaveBeenCalledWith("No se pudo abrir la carpeta de logs");
  });
});
