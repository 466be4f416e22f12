import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { useSyncProgressStore, useSyncStore } from "@/features/sync/syncStore";
import { AutoSyncRoot } from "@/features/sync/AutoSyncRoot";
import { usePendingChangesStore } from "@/features/sync/pendingChanges";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initialSync = useSyncStore.getState();
let root: Root | null = null;

beforeEach(() => {
  useSyncStore.setState({ ...initialSync }, true);
  useSyncProgressStore.setState({ progress: {}, cancelling: {} });
  usePendingChangesStore.setState({ byFolder: {} });
  useIntegrationsStore.setState({ config: { teams_enabled: false, outlook_enabled: true } });
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

describe("starting a synchronisation", () => {
  it("runs the pipeline for local files, records no sync time and shows progress while it runs", async () => {
    let finish: (v: unknown) => void = () => undefined;
    const fake = installFakeBridge({ pipeline_start: () => new Promise((r) => (finish = r)) });
    const run = useSyncStore.getState().triggerSync("files");
    expect(useSyncStore.getState().status.files.isSyncing).toBe(true);
    expect(useSyncProgressStore.getState().progress.files).toMatchObject({ message: "Iniciando sincronización...", percentage: 0, cancellable: true });
    // A second press while it runs does nothing.
    await useSyncStore.getState().triggerSync("files");
    finish({ errors: ["a", "b"] });
    await run;
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pipeline_start"]);
    expect(useSyncStore.getState().status.files).toMatchObject({ isSyncing: false, lastError: "a, b" });
    expect(useSyncStore.getState().status.files.lastSync).toBeInstanceOf(Date);
    expect(useSyncProgressStore.getState().progress.files).toBeUndefined();
  });

  it("does nothing for a disabled integration and records the time of an enabled one", async () => {
    const fake = installFakeBridge({ pipeline_start: () => ({ errors: [] }) });
    await useSyncStore.getState().triggerSync("teams");
    expect(fake.calls).toEqual([]);
    await useSyncStore.getState().triggerSync("email");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pipeline_start", "update_integration_sync_time"]);
    expect(fake.calls[1].args.integration).toBe("outlook");
    expect(Number.isInteger(fake.calls[1].args.timestamp)).toBe(true);
  });

  it.each([
    ["ya hay una ejecución", "ya hay una ejecución"],
    // OneDrive with no folder chosen: the back end's own Spanish sentence.
    ["No hay carpetas de OneDrive elegidas. Elige al menos una en Configuración › OneDrive.", "No hay carpetas de OneDrive elegidas. Elige al menos una en Configuración › OneDrive."],
    ["Embedding model not installed", "El modelo de búsqueda no está instalado. Descárgalo desde «Mis archivos» o en Configuración › Recursos ML."],
  ])("a refused start %j leaves the source idle with the error and says why in Spanish", async (raw, shown) => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    installFakeBridge({ pipeline_start: failWith(raw) });
    await useSyncStore.getState().triggerSync("files");
    expect(useSyncStore.getState().status.files).toMatchObject({ isSyncing: false, lastError: raw });
    expect(error).toHaveBeenCalledWith("No se pudo sincronizar Archivos", { description: shown });
  });

  it("a failed cancel clears the cancelling mark", async () => {
    installFakeBridge({ pipeline_cancel: failWith("no run") });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await useSyncStore.getState().cancelSync("files");
    expect(useSyncProgressStore.getState().cancelling.files).toBe(false);
  });
});

describe("the automatic synchronisation root", () => {
  function mount() {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<AutoSyncRoot />));
  }

  it("follows the pipeline events: a run the back end starts, its progress, its end with failed items", async () => {
    const fake = installFakeBridge({});
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => 1);
    mount();
    await act(async () => undefined);
    act(() => fake.fire("pipeline://started", { integration: "files" }));
    expect(useSyncStore.getState().status.files.isSyncing).toBe(true);
    act(() => fake.fire("pipeline://progress", { integration: "files", percentage: 40, message: "x" }));
    expect(useSyncProgressStore.getState().progress.files.percentage).toBe(40);
    act(() => fake.fire("pipeline://completed", { integration: "files", success: true, items_synced: 5, items_failed: 3, errors: [] }));
    await act(async () => undefined);
    expect(warning).toHaveBeenCalledWith("Archivos sincronizado con 3 items fallidos", { description: "Revisa los logs para más detalles" });
    expect(useSyncStore.getState().status.files.isSyncing).toBe(false);
    act(() => fake.fire("pipeline://started", { integration: "files" }));
    act(() => fake.fire("pipeline://cancelled", { integration: "files" }));
    expect(useSyncStore.getState().status.files).toMatchObject({ isSyncing: false, lastError: "Sincronización cancelada" });
  });

  it("sums the folders' reported changes and leaves starting the run to the back end, which empties the count", async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge({ pipeline_start: () => new Promise(() => undefined) });
    mount();
    await act(async () => undefined);
    for (let i = 0; i < 5; i++) {
      act(() => fake.fire("files-pending-changes", { folder: i % 2 ? "/a" : "/b", count: i + 1 }));
      act(() => vi.advanceTimersByTime(1000));
    }
    expect(usePendingChangesStore.getState().total()).toBe(4 + 5);
    // However long the page waits, it starts nothing itself.
    act(() => vi.advanceTimersByTime(60_000));
    act(() => fake.fire("pipeline://completed", { integration: "files", success: true, items_failed: 0, errors: [] }));
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(fake.calls.filter((c) => c.cmd === "pipeline_start")).toHaveLength(0);
    // The run the back end starts empties the count.
    act(() => fake.fire("pipeline://started", { integration: "files" }));
    expect(usePendingChangesStore.getState().total()).toBe(0);
  });

  it("releases its subscriptions when unmounted", async () => {
    const fake = installFakeBridge({});
    mount();
    await act(async () => undefined);
    expect(fake.listenerCount("files-pending-changes")).toBe(1);
    act(() => root!.unmount());
    root = null;
    await act(async () => undefined);
    expect(fake.listenerCount("files-pending-changes")).toBe(0);
    expect(fake.listenerCount("pipeline://completed")).toBe(0);
  });
});
