import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { clickedFolder, selectionStateOf, toggledNotebooks, type DriveFolder, type SyncedFolder } from "@/features/integrations/settings/selection";
import { EmailSettingsTab, OneNoteSettingsTab } from "@/features/integrations/settings/IntegrationSettingsTabs";
import { OneDriveSettingsTab } from "@/features/integrations/settings/OneDriveSettingsTab";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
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

describe("notebook choice", () => {
  const all = ["a", "b", "c"];
  it.each([
    ["every notebook on, one switched off", [], "b", false, ["a", "c"]],
    ["every notebook on, one switched on", [], "b", true, []],
    ["the last missing one switched on", ["a", "c"], "b", true, []],
    ["one more switched on", ["a"], "b", true, ["a", "b"]],
    ["one switched off", ["a", "b"], "a", false, ["b"]],
    ["the only one switched off", ["a"], "a", false, null],
  ] as [string, string[], string, boolean, string[] | null][])("%s", (_name, enabled, id, on, expected) => {
    expect(toggledNotebooks(enabled, all, id, on)).toEqual(expected);
  });
  // Every chosen notebook deleted at the service: none is chosen, and switching one on chooses that one alone.
  it.each([
    ["one switched on", all, "b", true, ["b"]],
    ["the only notebook switched on", ["b"], "b", true, []],
    ["one switched off", all, "b", false, null],
  ] as [string, string[], string, boolean, string[] | null][])("with none left chosen, %s", (_name, listed, id, on, expected) => {
    expect(toggledNotebooks([], listed, id, on, true)).toEqual(expected);
  });
  it("refuses switching off the only notebook of a one-notebook account", () => {
    expect(toggledNotebooks([], ["a"], "a", false)).toBeNull();
  });
});

describe("OneDrive folder choice", () => {
  const docs: DriveFolder = { id: "d", name: "Documentos", path: "/Documentos" };
  const classes: DriveFolder = { id: "c", name: "Clases", path: "/Documentos/Clases" };
  const exams: DriveFolder = { id: "e", name: "Exámenes", path: "/Documentos/Exámenes" };
  const term: DriveFolder = { id: "t", name: "Primer", path: "/Documentos/Clases/Primer" };
  const other: DriveFolder = { id: "o", name: "Otros", path: "/Otros" };
  const synced = (...folders: DriveFolder[]): SyncedFolder[] =>
    folders.map((f) => ({ ...f, is_enabled: true, filters: { excluded_extensions: [], excluded_patterns: [] } }));
  const ids = (change: ReturnType<typeof clickedFolder>) => (change.kind === "saved" ? change.folders.map((f) => f.id) : change.kind);

  it("shows a folder under a chosen one as chosen and the parent of a chosen one as partly chosen", () => {
    expect(selectionStateOf(classes, synced(docs))).toBe("checked");
    expect(selectionStateOf(docs, synced(classes))).toBe("indeterminate");
    expect(selectionStateOf(other, synced(classes))).toBe("unchecked");
    // A folder whose name only starts like a chosen one is not under it.
    expect(selectionStateOf({ id: "x", name: "Documentos2", path: "/Documentos2" }, synced(docs))).toBe("unchecked");
  });

  it("choosing a parent replaces its chosen sub-folders", () => {
    expect(ids(clickedFolder(docs, synced(classes, other), new Map()))).toEqual(["o", "d"]);
  });

  it("leaving out a sub-folder replaces the parent by its other sub-folders once they are known", () => {
    expect(ids(clickedFolder(classes, synced(docs), new Map()))).toBe("expand-parent");
    const children = new Map([["d", [classes, exams]]]);
    expect(ids(clickedFolder(classes, synced(docs, other), children))).toEqual(["o", "e"]);
    // Deeper down, every level on the way must be known.
    expect(ids(clickedFolder(term, synced(docs), children))).toBe("expand-parent");
    children.set("c", [term, { id: "s", name: "Segundo", path: "/Documentos/Clases/Segundo" }]);
    expect(ids(clickedFolder(term, synced(docs), children))).toEqual(["s", "e"]);
  });

  it("keeps at least one folder chosen", () => {
    expect(ids(clickedFolder(docs, synced(docs), new Map()))).toBe("keep-one");
    expect(ids(clickedFolder(docs, synced(docs, other), new Map()))).toEqual(["o"]);
  });
});

describe("e-mail settings tab", () => {
  it("saves only its own fields, keeps the folders shown, announces the change, and keeps the old value when the save fails", async () => {
    useIntegrationsStore.setState({ config: null, loading: true, updating: null, pendingOAuth: null, error: null });
    const stored = { history_days: 15, sync_interval_minutes: 0, include_inbox: true, include_sent: true, include_drafts: false,
      include_archive: false, folders: [{ folder_type: "inbox", local_count: 12 }] };
    const fake = installFakeBridge({
      get_integrations_config: () => ({ outlook_enabled: true }),
      check_integration_permissions: () => true,
      email_get_sync_config: () => stored,
      email_update_sync_config: () => null,
    });
    const events: unknown[] = [];
    const emit = window.__LUMORA__!.emit;
    window.__LUMORA__!.emit = async (event: string, payload: unknown) => {
      events.push([event, payload]);
      return emit(event, payload);
    };
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<EmailSettingsTab />));
    await flush();
    await flush();
    expect(document.body.textContent).toContain("12 correos sincronizados");
    const drafts = document.body.querySelector('button[aria-label="Borradores"]') as HTMLButtonElement;
    expect(drafts.getAttribute("aria-checked")).toBe("false");
    await act(async () => drafts.click());
    await flush();
    const update = fake.calls.find((c) => c.cmd === "email_update_sync_config");
    expect(update?.args.config).toEqual({ history_days: 15, sync_interval_minutes: 0, include_inbox: true, include_sent: true, include_drafts: true, include_archive: false });
    expect(events).toEqual([["email-config-updated", update?.args.config]]);
    expect(document.body.textContent).toContain("12 correos sincronizados");

    const shown = vi.spyOn(toast, "error");
    fake.handlers.email_update_sync_config = failWith("Minimum history days is 7");
    const archive = document.body.querySelector('button[aria-label="Archivo"]') as HTMLButtonElement;
    await act(async () => archive.click());
    await flush();
    expect(shown).toHaveBeenCalledWith("Error al guardar configuración", { description: "El historial debe ser de al menos 7 días." });
    expect(archive.getAttribute("aria-checked")).toBe("false");
  });
});

describe("a chosen place deleted at the service", () => {
  const render = async (tab: React.ReactElement) => {
    useIntegrationsStore.setState({ config: null, loading: true, updating: null, pendingOAuth: null, error: null });
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(tab));
    await flush();
    await flush();
  };
  const status = () => document.body.querySelector('[role="status"]')?.textContent ?? null;

  it("the OneNote tab says the notebook is gone, shows none chosen, and a new choice clears the notice", async () => {
    const stored = { history_days: 15, sync_interval_minutes: 0, include_shared: false, include_images: true,
      include_attachments: false, enabled_notebook_ids: [] as string[], gone_notebooks: ["Casa"] };
    const fake = installFakeBridge({
      get_integrations_config: () => ({ onenote_enabled: true }),
      check_integration_permissions: () => true,
      onenote_get_sync_config: () => stored,
      onenote_update_sync_config: () => null,
      onenote_list_notebooks: () => [{ id: "nb-1", display_name: "Trabajo" }, { id: "nb-3", display_name: "Viajes" }],
      onenote_get_stats: () => ({ total_notebooks: 0, total_sections: 0, total_pages: 0, pages_with_embeddings: 0 }),
    });
    await render(<OneNoteSettingsTab />);
    expect(status()).toBe("El bloc de notas elegido ya no existe en OneNote («Casa»). Elige las libretas que quieres sincronizar.");
    const work = document.body.querySelector('button[aria-label="Trabajo"]') as HTMLButtonElement;
    // An empty choice here is not "every notebook": none is shown chosen.
    expect(work.getAttribute("aria-checked")).toBe("false");
    expect(document.body.querySelector('button[aria-label="Viajes"]')!.getAttribute("aria-checked")).toBe("false");
    await act(async () => work.click());
    await flush();
    const update = fake.calls.find((c) => c.cmd === "onenote_update_sync_config");
    expect(update?.args.config).toEqual({ ...stored, enabled_notebook_ids: ["nb-1"], gone_notebooks: [] });
    expect(status()).toBeNull();
  });

  it("the OneDrive tab says the folder is gone, does not choose every root folder by itself, and a new choice clears the notice", async () => {
    const stored = { sync_interval_minutes: 0, max_file_size_mb: 50, synced_folders: [], gone_folders: ["Documentos", "Fotos"] };
    const fake = installFakeBridge({
      get_integrations_config: () => ({ onedrive_enabled: true }),
      check_integration_permissions: () => true,
      onedrive_get_sync_config: () => stored,
      onedrive_update_sync_config: () => null,
      list_onedrive_folders: () => [{ id: "r1", name: "Informes", path: "/Informes", child_count: 0 }],
    });
    await render(<OneDriveSettingsTab />);
    await flush();
    expect(status()).toBe("Las carpetas elegidas ya no existen en OneDrive («Documentos», «Fotos»). Elige las carpetas que quieres sincronizar.");
    expect(fake.calls.some((c) => c.cmd === "onedrive_update_sync_config")).toBe(false);
    const box = document.body.querySelector('button[aria-label="Informes"]') as HTMLButtonElement;
    await act(async () => box.click());
    await flush();
    const update = fake.calls.find((c) => c.cmd === "onedrive_update_sync_config");
    expect(update?.args.config).toMatchObject({ gone_folders: [], synced_folders: [{ id: "r1", path: "/Informes", is_enabled: true }] });
    expect(status()).toBeNull();
  });
});
