import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { OneDriveItem } from "@/features/files/FileDetailsDialog";
import { fileCategories } from "@/features/files/fileModel";
import OneDriveView from "@/features/onedrive/OneDriveView";
import { PAGE, categoryOfItem, drivePath, processedFiles, useOneDriveStore } from "@/features/onedrive/oneDriveStore";
import { useSyncProgressStore, useSyncStore } from "@/features/sync/syncStore";
import { TooltipProvider } from "@/components/ui/menu";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initial = useOneDriveStore.getState();
let root: Root | null = null;
beforeEach(() => useOneDriveStore.setState({ ...initial }, true));
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  delete window.__LUMORA__;
});
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const item = (name: string, extra: Partial<OneDriveItem> = {}): OneDriveItem => ({
  remote_id: name, name, remote_path: `/drive/root:/Docs/${name}`, size_bytes: 10, modified_at: "2026-01-01T00:00:00Z", has_embeddings: true, ...extra,
});

describe("OneDrive file processing", () => {
  const base = { searchQuery: "", selectedCategories: new Set<never>(), selectedIndexingStatus: new Set<never>(), sortBy: "name" as const, sortOrder: "asc" as const };

  it("searches names and paths ignoring case", () => {
    const files = [item("notas.txt", { remote_path: "/drive/root:/Proyecto/notas.txt" }), item("otro.txt")];
    expect(processedFiles({ ...base, files, searchQuery: " proyecto " }).map((f) => f.name)).toEqual(["notas.txt"]);
  });

  it("reads extensions as the files screen does", () => {
    expect(categoryOfItem(item(".gitignore")).key).toBe("other");
    expect(categoryOfItem(item("INFORME.PDF")).key).toBe(categoryOfItem(item("informe.pdf")).key);
    expect(categoryOfItem(item("informe.pdf")).key).not.toBe("other");
  });

  it("filters by type only when some but not all types are chosen, and by indexing state", () => {
    const files = [item("a.pdf"), item("b.png", { has_embeddings: false }), item("c.bin")];
    const pdf = categoryOfItem(files[0]).key;
    expect(processedFiles({ ...base, files, selectedCategories: new Set([pdf]) }).map((f) => f.name)).toEqual(["a.pdf"]);
    const every = new Set(fileCategories.map((c) => c.key));
    expect(processedFiles({ ...base, files, selectedCategories: every })).toHaveLength(3);
    expect(processedFiles({ ...base, files, selectedIndexingStatus: new Set(["not-indexed"]) }).map((f) => f.name)).toEqual(["b.png"]);
  });

  it("sorts by name, size (missing counts as none) and date, both ways", () => {
    const files = [item("b", { size_bytes: null, modified_at: "2026-03-01" }), item("a", { size_bytes: 5, modified_at: "2026-01-01" }), item("C", { size_bytes: 1, modified_at: "2026-02-01" })];
    const names = (over: object) => processedFiles({ ...base, files, ...over }).map((f) => f.name);
    expect(names({})).toEqual(["a", "b", "C"]);
    expect(names({ sortBy: "size_bytes", sortOrder: "desc" })).toEqual(["a", "C", "b"]);
    expect(names({ sortBy: "modified_at", sortOrder: "desc" })).toEqual(["b", "C", "a"]);
  });

  it("shows drive paths without the drive prefix", () => {
    expect(drivePath("/drive/root:/Docs/a.txt")).toBe("/Docs/a.txt");
    expect(drivePath("/drive/root:")).toBe("/");
    expect(drivePath(null)).toBe("");
  });

  it("grows the shown part by pages and starts again on every change", () => {
    const store = useOneDriveStore.getState();
    store.loadMore();
    store.loadMore();
    expect(useOneDriveStore.getState().displayCount).toBe(3 * PAGE);
    store.toggleCategory("other" as never);
    expect(useOneDriveStore.getState().displayCount).toBe(PAGE);
    store.toggleIndexingStatus("indexed");
    store.toggleIndexingStatus("not-indexed");
    expect([...useOneDriveStore.getState().selectedIndexingStatus]).toEqual(["not-indexed"]);
    store.toggleIndexingStatus("not-indexed");
    expect(useOneDriveStore.getState().selectedIndexingStatus.size).toBe(0);
  });
});

describe("OneDrive view", () => {
  const render = async () => {
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<TooltipProvider><OneDriveView /></TooltipProvider>));
    await flush();
  };

  it("lists the synchronised files with their totals and reloads after a synchronisation", async () => {
    let files = [item("a.pdf"), item("b.docx", { has_embeddings: false })];
    const fake = installFakeBridge({ onedrive_get_files: () => files });
    await render();
    expect(document.body.textContent).toContain("2 archivos · 1 indexados · 1 pendientes");
    expect(document.body.querySelectorAll("[data-no-embeddings]")).toHaveLength(1);
    files = [...files, item("c.txt")];
    act(() => useSyncStore.setState((s) => ({ status: { ...s.status, onedrive: { ...s.status.onedrive, isSyncing: true } } })));
    act(() => useSyncStore.setState((s) => ({ status: { ...s.status, onedrive: { ...s.status.onedrive, isSyncing: false } } })));
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "onedrive_get_files")).toHaveLength(2);
    expect(document.body.textContent).toContain("3 archivos");
  });

  it("lists the files a running synchronisation has stored, before it ends", async () => {
    let files: ReturnType<typeof item>[] = [];
    const fake = installFakeBridge({ onedrive_get_files: () => files });
    await render();
    expect(document.body.textContent).toContain("No hay archivos sincronizados");
    act(() => useSyncStore.setState((s) => ({ status: { ...s.status, onedrive: { ...s.status.onedrive, isSyncing: true } } })));
    files = [item("a.pdf"), item("b.docx", { has_embeddings: false })];
    act(() => useSyncProgressStore.getState().setProgress("onedrive", {
      integration: "onedrive", phase: "fetching", pipelinePhase: "fetching", resource: "", resource_id: "", current: 2, total: 40, percentage: 5, message: "2/40", cancellable: true,
    } as never));
    await flush();
    expect(document.body.textContent).toContain("2 archivos · 1 indexados · 1 pendientes");
    expect(fake.calls.filter((c) => c.cmd === "onedrive_get_files")).toHaveLength(2);
    act(() => useSyncStore.setState((s) => ({ status: { ...s.status, onedrive: { ...s.status.onedrive, isSyncing: false } } })));
    act(() => useSyncProgressStore.setState({ progress: {} }));
  });

  it("says why nothing is listed", async () => {
    installFakeBridge({ onedrive_get_files: () => [] });
    await render();
    expect(document.body.textContent).toContain("No hay archivos sincronizados");
    act(() => root!.unmount());
    root = null;
    installFakeBridge({ onedrive_get_files: failWith("sin sesión") });
    await render();
    expect(document.body.textContent).toContain("Error: sin sesión");
    act(() => root!.unmount());
    root = null;
    installFakeBridge({ onedrive_get_files: () => [item("a.pdf")] });
    useOneDriveStore.setState({ searchQuery: "zzz" });
    await render();
    expect(document.body.textContent).toContain('No se encontraron archivos para "zzz"');
  });
});
