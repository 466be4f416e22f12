import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ConfigProvider } from "@/features/shell/ConfigProvider";
import { FilesSettingsTab } from "@/features/settings/FilesSettingsTab";
import { WatchNotice, useWatcherStates } from "@/features/files/WatchNotice";
import { installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

const state = (over: Record<string, unknown>) => ({
  folder: "/home/ana/Proyectos", watching: true, complete: true, unwatched_folders: 0, examples: [], reason: "", limit_reached: false, ...over,
});

async function mount(states: () => unknown) {
  const fake = installFakeBridge({
    get_config: () => ({ folders: [{ path: "/home/ana/Proyectos", name: "Proyectos" }], auto_indexing_enabled: true }),
    get_watcher_states: states,
    update_config: () => null,
    start_file_watcher: () => null,
    stop_file_watcher: () => null,
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<ConfigProvider><FilesSettingsTab /></ConfigProvider>));
  await act(async () => undefined);
  return fake;
}

describe("the files settings' watch notice", () => {
  it("says nothing while every folder is watched whole", async () => {
    await mount(() => [state({})]);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it("tells of a folder watched in part, how it is kept right and how to raise the limit", async () => {
    await mount(() => [state({ complete: false, unwatched_folders: 201, reason: "No space left on device (os error 28)", limit_reached: true })]);
    const text = document.querySelector('[role="alert"]')?.textContent ?? "";
    expect(text).toContain("La carpeta /home/ana/Proyectos no se puede vigilar entera: 201 subcarpetas quedan sin vigilar.");
    expect(text).toContain("cada sincronización");
    expect(text).toContain("fs.inotify.max_user_watches");
  });

  it("tells of a folder not watched at all with the reason, and looks again after automatic indexing is switched", async () => {
    let answer = [state({ watching: false, complete: false, unwatched_folders: 1, reason: "Permission denied (os error 13)" })];
    const fake = await mount(() => answer);
    const text = document.querySelector('[role="alert"]')?.textContent ?? "";
    expect(text).toContain("La carpeta /home/ana/Proyectos no se puede vigilar.");
    expect(text).toContain("Motivo: Permiso denegado. Vuelve a activar");
    answer = [state({})];
    const toggle = document.querySelector('[aria-label="Indexación automática"]') as HTMLElement;
    await act(async () => toggle.click());
    await act(async () => toggle.click());
    await act(async () => undefined);
    expect(fake.calls.filter((c) => c.cmd === "get_watcher_states").length).toBeGreaterThan(1);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });
});

describe("the watch notice of a disk inside a folder that is not mounted", () => {
  const usb = "/home/ana/Proyectos/usb";
  const kept = "Sus archivos siguen en el índice y, en cuanto se vuelva a conectar, se vigila y se revisa de nuevo.";
  const cases: { name: string; states: ReturnType<typeof state>[]; says: string[]; not?: string[] }[] = [
    { name: "one disk away", states: [state({ away_mounts: [usb] })], says: [`Disco no disponible: ${usb}. ${kept}`] },
    {
      name: "two disks away in one folder, and one in another",
      states: [
        state({ away_mounts: [usb, "/home/ana/Proyectos/viejo/externo"] }),
        state({ folder: "/srv/fotos", away_mounts: ["/srv/fotos/2019"] }),
      ],
      says: [
        "Discos no disponibles: /home/ana/Proyectos/usb, /home/ana/Proyectos/viejo/externo. Sus archivos siguen en el índice y, en cuanto se vuelvan a conectar, se vigilan y se revisan de nuevo.",
        `Disco no disponible: /srv/fotos/2019. ${kept}`,
      ],
    },
    {
      name: "a disk away in a folder watched in part: both are told",
      states: [state({ complete: false, unwatched_folders: 2, reason: "Permission denied (os error 13)", away_mounts: [usb] })],
      says: [`Disco no disponible: ${usb}.`, "no se puede vigilar entera: 2 subcarpetas quedan sin vigilar.", "Motivo: Permiso denegado."],
    },
    {
      name: "the folder itself away: it is told, not its disks",
      states: [state({ available: false, watching: false, complete: false, unwatched_folders: 1, away_mounts: [usb] })],
      says: ["La carpeta /home/ana/Proyectos no está disponible"],
      not: ["Disco no disponible"],
    },
  ];
  it.each(cases)("$name", ({ states, says, not = [] }) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<WatchNotice states={states} />));
    const paragraphs = [...document.querySelectorAll('[role="alert"] p')].map((p) => p.textContent ?? "");
    for (const text of says) expect(paragraphs.some((p) => p.includes(text)), text).toBe(true);
    for (const text of not) expect(document.body.textContent).not.toContain(text);
  });

  it("says nothing for a folder with no disk away, or from an answer that does not name them", () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<WatchNotice states={[state({ away_mounts: [] }), state({ folder: "/srv/fotos" })]} />));
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it("is told in the files settings and goes once the disk is back and its folder's run has ended", async () => {
    let away = [usb];
    const fake = await mount(() => [state({ away_mounts: away })]);
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(`Disco no disponible: ${usb}.`);
    away = [];
    await act(async () => fake.fire("pipeline://completed", { integration: "files", success: true }));
    await act(async () => undefined);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });
});

describe("the files view's watch notice", () => {
  function Notice() {
    return <WatchNotice states={useWatcherStates(1)} />;
  }
  it("tells of a folder that goes away while the program runs, as soon as its watcher reports it", async () => {
    let available = true;
    const fake = installFakeBridge({ get_watcher_states: () => [state({ available })] });
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<Notice />));
    expect(document.body.textContent).toBe("");
    available = false;
    await act(async () => fake.fire("files-pending-changes", { folder: "/home/ana/Proyectos", count: 1 }));
    await act(async () => undefined);
    expect(document.body.textContent).toContain("no está disponible: se eliminó, se movió o su disco no está conectado");
  });
});
