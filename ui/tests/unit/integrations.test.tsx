import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { stepStateOf, PIPELINE_STEPS } from "@/features/sync/pipelineSteps";
import { SyncProgressButton } from "@/features/sync/SyncProgressButton";
import { TooltipProvider } from "@/components/ui/menu";
import { useSyncProgressStore, type PipelineProgress } from "@/features/sync/syncStore";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initial = useIntegrationsStore.getState();
let root: Root | null = null;

beforeEach(() => {
  useIntegrationsStore.setState({ ...initial }, true);
  useSyncProgressStore.setState({ progress: {}, cancelling: {} });
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("switching an integration", () => {
  it("with its permissions present, switches once and reloads the configuration", async () => {
    let teams = false;
    const fake = installFakeBridge({
      check_integration_permissions: () => true,
      update_integration: (args) => void (teams = args.enabled as boolean),
      get_integrations_config: () => ({ teams_enabled: teams, teams_last_sync: 1_700_000_000 }),
    });
    expect(await useIntegrationsStore.getState().setEnabled("teams", true)).toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["check_integration_permissions", "update_integration", "get_integrations_config"]);
    const store = useIntegrationsStore.getState();
    expect(store.isEnabled("teams")).toBe(true);
    expect(store.getLastSync("teams")).toEqual(new Date(1_700_000_000_000));
    expect(store.updating).toBeNull();
    // Switching off asks for no permission.
    expect(await store.setEnabled("teams", false)).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === "check_integration_permissions")).toHaveLength(1);
  });

  it("without permissions hands over to the sign-in and switches on once it completes", async () => {
    let granted = false;
    let enabled = false;
    const fake = installFakeBridge({
      check_integration_permissions: () => granted,
      request_integration_permissions: () => null,
      update_integration: (args) => void (enabled = args.enabled as boolean),
      get_integrations_config: () => ({ outlook_enabled: enabled }),
    });
    const startLogin = vi.fn(async () => undefined);
    const stop = useIntegrationsStore.getState().setupOAuthListeners(startLogin);
    await flush();
    expect(await useIntegrationsStore.getState().setEnabled("outlook", true)).toBe(false);
    expect(useIntegrationsStore.getState().pendingOAuth).toBe("outlook");
    expect(fake.calls.at(-1)).toMatchObject({ cmd: "request_integration_permissions", args: { integration: "outlook" } });

    fake.fire("oauth-login-required", { integration: "teams" });  // not the pending one
    await flush();
    expect(startLogin).not.toHaveBeenCalled();
    fake.fire("oauth-login-required", { integration: "outlook" });
    await flush();
    expect(startLogin).toHaveBeenCalledTimes(1);

    fake.fire("oauth-login-complete", { success: false, email: "" });
    await flush();
    expect(useIntegrationsStore.getState().pendingOAuth).toBe("outlook");
    granted = true;
    fake.fire("oauth-login-complete", { success: true, email: "ana@lumora.edu.example" });
    await flush();
    expect(useIntegrationsStore.getState().pendingOAuth).toBeNull();
    expect(useIntegrationsStore.getState().isEnabled("outlook")).toBe(true);
    stop();
    expect(fake.listenerCount("oauth-login-complete")).toBe(0);
  });

  it("refuses a second switch while one runs, and keeps the old state when a switch fails", async () => {
    let release: (v: unknown) => void = () => undefined;
    const fake = installFakeBridge({
      check_integration_permissions: () => new Promise((r) => (release = r)),
      update_integration: failWith("No se pudo guardar"),
    });
    useIntegrationsStore.setState({ config: { onenote_enabled: false } });
    const first = useIntegrationsStore.getState().setEnabled("onenote", true);
    expect(await useIntegrationsStore.getState().setEnabled("teams", true)).toBe(false);
    expect(fake.calls).toHaveLength(1);
    release(true);
    expect(await first).toBe(false);
    const store = useIntegrationsStore.getState();
    expect(store.error).toBe("No se pudo guardar");
    expect(store.updating).toBeNull();
    expect(store.isEnabled("onenote")).toBe(false);
  });
});

describe("pipeline steps", () => {
  const table: [string, Partial<PipelineProgress>, string[]][] = [
    ["no phase yet", {}, ["pending", "pending", "pending"]],
    ["discovery", { phase: "discovery" }, ["active", "pending", "pending"]],
    ["storage without pipeline phase", { phase: "storage" }, ["completed", "active", "pending"]],
    ["embeddings", { phase: "storage", pipelinePhase: "generating_embeddings" }, ["completed", "completed", "active"]],
    ["failed after syncing", { pipelinePhase: "failed", completedPhases: ["syncing"] }, ["completed", "failed", "failed"]],
    ["unknown phase", { phase: "download" }, ["active", "pending", "pending"]],
  ];
  it.each(table)("%s", (_name, record, states) => {
    expect(PIPELINE_STEPS.map((step) => stepStateOf(step, record))).toEqual(states);
  });
});

describe("synchronisation popover", () => {
  const record = (integration: string, percentage: number): PipelineProgress => ({
    integration, phase: "embeddings", pipelinePhase: "generating_embeddings", resource: "", resource_id: "",
    current: 1, total: 4, percentage, message: `Procesando ${integration}`, cancellable: true,
  });

  it("appears with the first run, counts several, and goes when the last ends", async () => {
    installFakeBridge({ pipeline_cancel: () => null });
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<TooltipProvider><SyncProgressButton /></TooltipProvider>));
    expect(document.body.querySelector('[aria-label="Sincronizando"]')).toBeNull();

    act(() => useSyncProgressStore.getState().setProgress("files", record("files", 37.6)));
    await flush();
    const bar = document.body.querySelector('[role="progressbar"]');
    expect(bar?.getAttribute("aria-valuenow")).toBe("38");
    expect(document.body.textContent).toContain("Procesando files");
    expect(document.body.textContent).toContain("38%");
    expect(document.body.querySelector('[data-step="generating_embeddings"]')?.getAttribute("data-state")).toBe("active");
    expect(document.body.querySelector('[data-testid="sync-badge"]')).toBeNull();

    act(() => useSyncProgressStore.getState().setProgress("email", record("email", 5)));
    await flush();
    expect(document.body.querySelector('[data-testid="sync-badge"]')?.textContent).toBe("2");
    expect(document.body.querySelectorAll("[data-sync-source]")).toHaveLength(2);

    act(() => useSyncProgressStore.getState().setCancelling("files", true));
    await flush();
    expect(document.body.querySelector('[data-sync-source="files"] button[aria-label="Cancelar"]')).toBeNull();

    act(() => {
      useSyncProgressStore.getState().clearProgress("files");
      useSyncProgressStore.getState().clearProgress("email");
    });
    await flush();
    expect(document.body.querySelector("[data-sync-source]")).toBeNull();
    expect(host.querySelector("button")).toBeNull();
  });
});
