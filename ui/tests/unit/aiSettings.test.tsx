import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { ConfigProvider, type AppConfig } from "@/features/shell/ConfigProvider";
import { ChatSettingsTab } from "@/features/settings/ChatSettingsTab";
import { StylesTab } from "@/features/settings/StylesTab";
import { allowedServersOf, permissionsOf, withPermissions } from "@/features/settings/toolPermissions";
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
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
async function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
  await flush();
  return host;
}
const click = (el: Element | null | undefined) => act(async () => void (el as HTMLElement).click());
const byText = (text: string, selector = "button") => [...document.querySelectorAll(selector)].find((e) => e.textContent?.includes(text)) as HTMLElement | undefined;
const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string) =>
  act(async () => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

const base = (extra: Partial<AppConfig> = {}): AppConfig =>
  ({ folders: [], appearance: { theme: "system" }, privacy: {}, rag: {}, developer_mode: false, survey_last_shown_at: null, ...extra }) as AppConfig;

describe("AI permissions in the configuration", () => {
  it.each([
    ["a configuration without the section reads as ask, ask, sub-agents allowed", base(), { file_edits: "ask", shell_exec: "ask", block_sub_agents: false }],
    ["unknown modes read as their default", base({ tool_permissions: { file_edits: "sometimes", shell_exec: "allow" } }), { file_edits: "ask", shell_exec: "allow", block_sub_agents: false }],
  ] as [string, AppConfig, object][])("%s", (_name, config, expected) => {
    expect(permissionsOf(config)).toEqual(expected);
  });

  it("a change keeps the other permissions and sections, and drops the old on/off switches that would override it", () => {
    const fresh = base({ tool_permissions: { file_edits: "block", shell_exec: "allow", block_shell_exec: true }, integrations: { teams_enabled: true } });
    const next = withPermissions(fresh, { block_sub_agents: true });
    expect(next.tool_permissions).toEqual({ file_edits: "block", shell_exec: "allow", block_sub_agents: true });
    expect(next.integrations).toEqual({ teams_enabled: true });
  });
});

describe("ChatSettingsTab", () => {
  it("saves a change into the configuration as it is now, not the copy the page loaded", async () => {
    let stored = base();
    const bridge = installFakeBridge({
      get_config: () => structuredClone(stored),
      update_config: ({ config }) => void (stored = config as AppConfig),
    });
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    const ask = document.querySelectorAll<HTMLInputElement>('[role="radiogroup"] input[value="ask"]');
    expect([...ask].map((r) => r.checked)).toEqual([true, true]);
    expect(document.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("true");

    // Another command switched an integration on after the page read the configuration.
    stored = base({ integrations: { onenote_enabled: true } });
    await click(document.querySelector('[aria-label="Modificación de archivos"] input[value="allow"]'));
    await flush();
    expect(stored.integrations).toEqual({ onenote_enabled: true });
    expect(stored.tool_permissions).toEqual({ file_edits: "allow", shell_exec: "ask", block_sub_agents: false });

    await click(document.querySelector('[role="switch"]'));
    await flush();
    expect(stored.tool_permissions).toEqual({ file_edits: "allow", shell_exec: "ask", block_sub_agents: true });
    expect(document.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("false");
    expect(bridge.calls.filter((c) => c.cmd === "update_config")).toHaveLength(2);
  });

  it("warns when terminal commands run without asking, and keeps the shown value when the save fails", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const bridge = installFakeBridge({ get_config: () => base({ tool_permissions: { file_edits: "ask", shell_exec: "allow", block_sub_agents: false } }) });
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    expect(document.querySelector('[role="alert"]')?.textContent).toContain("Sin confirmación");

    bridge.handlers.update_config = failWith("disk full");
    await click(document.querySelector('[aria-label="Ejecución de comandos en terminal"] input[value="block"]'));
    await flush();
    expect(error).toHaveBeenCalledWith("No se pudo guardar la configuración", { description: "disk full" });
    expect(document.querySelector<HTMLInputElement>('[aria-label="Ejecución de comandos en terminal"] input[value="allow"]')!.checked).toBe(true);
  });
});

describe("the external servers' switches", () => {
  const listed = () => [{ name: "archivos", status: "connected", tool_count: 2 }, { name: "notas", status: "error: closed", tool_count: 0 }];
  const server = (name: string) => document.querySelector(`[role="switch"][aria-label="Permitir sin preguntar las herramientas de ${name}"]`)!;

  it.each([
    ["no list", base(), []],
    ["names only, in their order", base({ tool_permissions: { allowed_servers: ["b", 3, null, "a"] } }), ["b", "a"]],
    ["not a list", base({ tool_permissions: { allowed_servers: "a" } }), []],
  ] as [string, AppConfig, string[]][])("allowed servers of a configuration with %s", (_name, config, expected) => {
    expect(allowedServersOf(config)).toEqual(expected);
  });

  it("one switch per listed server puts it on or takes it off allowed_servers, keeping every other name and setting", async () => {
    let stored = base({ tool_permissions: { file_edits: "ask", shell_exec: "block", block_sub_agents: false, allowed_servers: ["antiguo"] } });
    installFakeBridge({ get_config: () => structuredClone(stored), update_config: ({ config }) => void (stored = config as AppConfig), list_external_servers: listed });
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    expect([server("archivos"), server("notas")].map((s) => s.getAttribute("aria-checked"))).toEqual(["false", "false"]);
    expect(document.querySelector('[role="alert"]')).toBeNull();

    stored = { ...stored, integrations: { teams_enabled: true } };
    await click(server("archivos"));
    await flush();
    expect(stored.tool_permissions).toEqual({ file_edits: "ask", shell_exec: "block", block_sub_agents: false, allowed_servers: ["antiguo", "archivos"] });
    expect(stored.integrations).toEqual({ teams_enabled: true });
    expect(server("archivos").getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector('[role="alert"]')?.textContent).toContain("todas las herramientas de ese servidor");

    // Another permission changed afterwards keeps the list.
    await click(document.querySelector('[aria-label="Modificación de archivos"] input[value="block"]'));
    await flush();
    expect(stored.tool_permissions).toMatchObject({ file_edits: "block", allowed_servers: ["antiguo", "archivos"] });

    await click(server("archivos"));
    await flush();
    expect((stored.tool_permissions as { allowed_servers: string[] }).allowed_servers).toEqual(["antiguo"]);
    expect(server("archivos").getAttribute("aria-checked")).toBe("false");
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it("a failed save leaves the server as it was; no listed server shows no switch", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const bridge = installFakeBridge({ get_config: () => base(), list_external_servers: listed, update_config: failWith("disk full") });
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    await click(server("notas"));
    await flush();
    expect(error).toHaveBeenCalledWith("No se pudo guardar la configuración", { description: "disk full" });
    expect(server("notas").getAttribute("aria-checked")).toBe("false");

    act(() => root?.unmount());
    bridge.handlers.list_external_servers = failWith("no manager");
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    expect(document.body.textContent).not.toContain("Herramientas de servidores externos");
  });
});

describe("the Voz switch", () => {
  it("turns voice.enabled on and off in the configuration as it is now, keeping the other voice settings", async () => {
    let stored = base({ voice: { speech_region: "westeurope", speech_key: "••••" } });
    installFakeBridge({ get_config: () => structuredClone(stored), update_config: ({ config }) => void (stored = config as AppConfig) });
    await render(<ConfigProvider><ChatSettingsTab /></ConfigProvider>);
    const voice = () => document.querySelector('[role="switch"][aria-label="Voz"]')!;
    expect(voice().getAttribute("aria-checked")).toBe("false");

    stored = { ...stored, integrations: { teams_enabled: true } };
    await click(voice());
    await flush();
    expect(stored.voice).toEqual({ speech_region: "westeurope", speech_key: "••••", enabled: true });
    expect(stored.integrations).toEqual({ teams_enabled: true });
    expect(voice().getAttribute("aria-checked")).toBe("true");

    await click(voice());
    await flush();
    expect(stored.voice).toMatchObject({ enabled: false });
  });
});

describe("StylesTab", () => {
  const preset = { id: "formal", name: "Formal", description: "Tono profesional", instructions: "Sé formal.", is_preset: true };
  const own = { id: "custom-1", name: "Breve", description: "Respuestas cortas", instructions: "Responde en dos frases.", is_preset: false };

  it("choosing Predeterminado sends no style and says so; the chosen entry is marked", async () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => 1);
    vi.spyOn(toast, "loading").mockImplementation(() => 1);
    let active: typeof preset | null = preset;
    const bridge = installFakeBridge({
      get_ai_styles: () => [preset, own],
      get_active_style: () => active,
      set_active_style: ({ styleId }) => void (active = styleId === null ? null : preset),
    });
    await render(<StylesTab />);
    expect(byText("Formal")!.getAttribute("aria-pressed")).toBe("true");
    await click(byText("Sin estilo adicional"));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === "set_active_style")!.args).toEqual({ styleId: null });
    expect(success).toHaveBeenCalledWith("Estilo predeterminado activado", { id: 1 });
    expect(byText("Sin estilo adicional")!.getAttribute("aria-pressed")).toBe("true");
  });

  it("a style needs a name and instructions that are not blank; a failed create keeps the form and what was typed", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    vi.spyOn(toast, "loading").mockImplementation(() => 1);
    installFakeBridge({ get_ai_styles: () => [preset], get_active_style: () => null, add_custom_style: failWith("Ya existe un estilo con ese nombre") });
    await render(<StylesTab />);
    expect(document.body.textContent).toContain("No tienes estilos personalizados");
    await click(byText("Agregar"));
    const form = document.querySelector('form[aria-label="Nuevo Estilo"]')!;
    const [name] = form.querySelectorAll("input");
    const instructions = form.querySelector("textarea")!;
    const create = byText("Crear")!;
    await type(name, "Mío");
    await type(instructions, "   ");
    expect(create.hasAttribute("disabled")).toBe(true);
    await type(instructions, "Usa viñetas.");
    expect(create.hasAttribute("disabled")).toBe(false);
    await click(create);
    await flush();
    expect(error).toHaveBeenCalledWith("Error al crear el estilo", { id: 1 });
    expect((document.querySelector('form[aria-label="Nuevo Estilo"] textarea') as HTMLTextAreaElement).value).toBe("Usa viñetas.");
  });

  it("deletes one of the user's styles only after the confirmation", async () => {
    vi.spyOn(toast, "loading").mockImplementation(() => 1);
    vi.spyOn(toast, "success").mockImplementation(() => 1);
    const bridge = installFakeBridge({ get_ai_styles: () => [preset, own], get_active_style: () => null, delete_custom_style: () => null });
    await render(<StylesTab />);
    await click(document.querySelector('[aria-label="Eliminar Breve"]'));
    expect(bridge.calls.some((c) => c.cmd === "delete_custom_style")).toBe(false);
    await click(byText("Eliminar", '[role="alertdialog"] button'));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === "delete_custom_style")!.args).toEqual({ styleId: "custom-1" });
  });
});
