import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useAuthStore } from "@/features/auth/authStore";
import { ModelProvider } from "@/features/models/ModelProvider";
import { ModelSelector } from "@/features/models/ModelSelector";
import { ModelsTab } from "@/features/models/ModelsTab";
import { texts } from "@/texts";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = texts.models;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  delete window.__LUMORA__;
  useAuthStore.setState({ isAuthenticated: false, user: null, loading: false });
});

const flush = () => act(async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0)); });
const MODEL = { id: "system-gpt-4o", name: "GPT-4o", model_id: "gpt-4o", is_system: true };
const sectionLine = () => [...document.querySelectorAll("section")].find((s) => s.querySelector("h4")?.textContent === t.tab.systemSection)!.querySelector("p")!.textContent;
const noModelsLine = () => document.querySelector("[data-no-models]")?.textContent ?? null;

async function mount(signedIn: boolean, handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  useAuthStore.setState({ isAuthenticated: signedIn, user: signedIn ? { id: "u", email: "ana@lumora.example", name: "Ana" } : null, loading: false } as never);
  const fake = installFakeBridge({ get_azure_model: () => "", get_custom_ai_models: () => [], get_default_model: () => null, ...handlers });
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<ModelProvider><ModelSelector /><ModelsTab /></ModelProvider>));
  await flush();
  return fake;
}
/** Opens the title bar's model list the way the keyboard does. */
async function openSelector() {
  const trigger = document.querySelector(`button[aria-label="${t.placeholder}"]`) as HTMLElement;
  await act(async () => void trigger.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  await flush();
}

describe("why the organisation's models are missing", () => {
  const never = () => new Promise(() => undefined);
  it.each<[string, boolean, Record<string, (a: Record<string, unknown>) => unknown>, string, string]>([
    ["signed out", false, { get_system_ai_models: () => [] }, t.tab.systemEmpty, t.noneAvailable],
    ["signed in, the service unreachable", true,
      { get_system_ai_models: () => [], refetch_system_models: failWith("Remote config fetch failed: error sending request: connection refused") },
      t.missing.tabUnreachable, t.missing.selectorUnreachable],
    ["signed in, the service answering with an error", true,
      { get_system_ai_models: () => [], refetch_system_models: failWith("Remote config error (503): upstream down") },
      t.missing.tabUnreachable, t.missing.selectorUnreachable],
    ["signed in, the service offering none", true, { get_system_ai_models: () => [], refetch_system_models: () => null }, t.missing.tabNone, t.missing.selectorNone],
    ["signed in, no organisation service configured", true,
      { get_system_ai_models: () => [], refetch_system_models: failWith("Backend routing not enabled") }, t.missing.tabNone, t.missing.selectorNone],
    ["signed in, the service's first answer awaited", true, { get_system_ai_models: () => [], refetch_system_models: never }, t.missing.tabLoading, t.missing.selectorLoading],
  ])("%s", async (_name, signedIn, handlers, tabLine, selectorLine) => {
    const fake = await mount(signedIn, handlers);
    expect(sectionLine()).toBe(tabLine);
    await openSelector();
    expect(noModelsLine()).toBe(selectorLine);
    // Nobody signed in: the service is not asked.
    expect(fake.calls.some((c) => c.cmd === "refetch_system_models")).toBe(signedIn);
    if (signedIn) expect(document.body.textContent).not.toContain("después de iniciar sesión");
  });

  it("lists the models once the service is reached again, by the poller or by the tab's refresh", async () => {
    let models: unknown[] = [];
    const fake = await mount(true, {
      get_system_ai_models: () => models,
      refetch_system_models: failWith("Remote config fetch failed: operation timed out"),
      get_active_model_entry: () => null,
    });
    expect(sectionLine()).toBe(t.missing.tabUnreachable);
    models = [MODEL];
    await act(async () => fake.fire("system-models-updated", null));
    await flush();
    expect(sectionLine()).toBe(t.tab.systemHint);
    expect(document.body.textContent).toContain("GPT-4o");

    // The same through "Actualizar lista", after the models went away again.
    models = [];
    await act(async () => fake.fire("system-models-updated", null));
    await flush();
    expect(sectionLine()).toBe(t.missing.tabNone);
    models = [MODEL];
    fake.handlers.refetch_system_models = () => null;
    await act(async () => (document.querySelector(`button[aria-label="${t.tab.refresh}"]`) as HTMLElement).click());
    await flush();
    expect(sectionLine()).toBe(t.tab.systemHint);
  });
});
