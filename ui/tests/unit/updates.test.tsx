import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { compareVersions, loadReleaseNotes, parseReleaseNote, sectionTone, sortNotes, splitSections } from "@/features/updates/releaseNotes";
import { updateEntryLabel } from "@/features/updates/UpdateMenuItems";
import { useUpdateNotices, type UpdateNotices } from "@/features/updates/useUpdateNotices";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, UPDATED_FROM_KEY } from "@/features/updates/useUpdater";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("release notes", () => {
  it("reads the front matter and cuts the body into sections", () => {
    const note = parseReleaseNote("/changelogs/v1.2.0.md", "---\r\ntitle: Nueva: versión\r\ndescription:  Mejoras \r\n: sin clave\r\nsin dos puntos\r\n---\r\nIntro\r\n## Novedades\r\n- uno\r\n\r\n## Cambios\r\n\r\n## Notas\r\ntexto\r\n");
    expect(note).toMatchObject({ version: "1.2.0", title: "Nueva: versión", description: "Mejoras", date: "" });
    // A one-line text before the first section and an empty section are left out.
    expect(splitSections(note.body)).toEqual([{ name: "Novedades", content: "- uno" }, { name: "Notas", content: "texto" }]);
  });

  it("keeps a note without front matter whole as its body", () => {
    const note = parseReleaseNote("/changelogs/v2.0.0.md", "Texto suelto\n## Correcciones\n- arreglo");
    expect(note).toMatchObject({ title: "", description: "", body: "Texto suelto\n## Correcciones\n- arreglo" });
    // Text before the first section with more than one line becomes a section named after its first line.
    expect(splitSections("Antes\ncontenido\n## Novedades\n- a").map((s) => s.name)).toEqual(["Antes", "Novedades"]);
  });

  it("sorts versions numerically and colours sections by name", () => {
    expect(compareVersions("1.10.0", "1.9.0")).toBeGreaterThan(0);
    const notes = ["1.9.0", "1.10.0", "1.0.0"].map((v) => parseReleaseNote(`/changelogs/v${v}.md`, ""));
    expect(sortNotes(notes).map((n) => n.version)).toEqual(["1.10.0", "1.9.0", "1.0.0"]);
    expect(sectionTone("Notas")).toContain("muted");
    expect(sectionTone("CAMBIOS")).toContain("yellow");
  });

  it("carries the notes of 1.1.0 and 1.0.0, newest first", async () => {
    const notes = await loadReleaseNotes();
    expect(notes.map((n) => n.version)).toEqual(["1.1.0", "1.0.0"]);
    expect(notes[1].title).toBe("Lumora Desktop 1.0");
    expect(splitSections(notes[0].body).map((s) => s.name)).toEqual(["Novedades", "Cambios", "Correcciones"]);
  });
});

describe("the update entry", () => {
  it.each([
    [{ checking: false, installing: false, progress: 0 }, false, "Buscar actualizaciones"],
    [{ checking: false, installing: false, progress: 0 }, true, "Buscar actualizaciones (Beta)"],
    [{ checking: true, installing: false, progress: 0 }, false, "Buscando..."],
    [{ checking: false, installing: true, progress: 0 }, false, "Descargando..."],
    [{ checking: false, installing: true, progress: 42 }, true, "Descargando... 42%"],
  ])("%o (developer mode %s) reads %s", (state, developer, label) => expect(updateEntryLabel(state, developer)).toBe(label));
});

describe("the updater", () => {
  let root: Root | null = null;
  let notices: UpdateNotices;
  function Probe() {
    notices = useUpdateNotices();
    return null;
  }
  async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
    const fake = installFakeBridge({ "plugin:app|version": () => "1.1.0", ...handlers });
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<Probe />));
    await act(async () => undefined);
    return fake;
  }
  const checks = (fake: { calls: { cmd: string }[] }) => fake.calls.filter((c) => c.cmd === "check_for_update").length;

  beforeEach(() => {
    localStorage.clear();
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__LUMORA__;
  });

  it("counts bytes received before the total was known", async () => {
    const fake = await mount({});
    const seen: number[] = [];
    for (const content_length of [null, 1000, 1000, 1000]) {
      await act(async () => fake.fire("update-progress", { chunk_length: 250, content_length }));
      seen.push(notices.updater.progress);
    }
    expect(seen).toEqual([0, 50, 75, 100]);
  });

  it("stops the automatic checks once an update is found; the manual check still asks", async () => {
    vi.useFakeTimers();
    const message = vi.spyOn(toast, "message");
    const fake = await mount({ check_for_update: () => null });
    await act(async () => vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS));
    expect(checks(fake)).toBe(1);
    fake.handlers.check_for_update = () => ({ version: "1.2.0", body: null });
    await act(async () => vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS));
    expect(checks(fake)).toBe(2);
    expect(notices.updater.update).toEqual({ version: "1.2.0", body: null });
    expect(message).toHaveBeenCalledWith("Lumora v1.2.0 disponible", expect.objectContaining({ id: "app-update" }));
    await act(async () => vi.advanceTimersByTimeAsync(3 * CHECK_INTERVAL_MS));
    expect(checks(fake)).toBe(2);
    await act(async () => notices.checkFromMenu());
    expect(checks(fake)).toBe(3);
  });

  it("ends a manual check with exactly one of its three notices", async () => {
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    const loading = vi.spyOn(toast, "loading");
    const fake = await mount({ check_for_update: () => null });
    await act(async () => notices.checkFromMenu());
    expect(loading).toHaveBeenCalledWith("Buscando actualizaciones...", expect.objectContaining({ id: "app-update" }));
    expect(success).toHaveBeenCalledWith("Estás en la última versión", expect.objectContaining({ id: "app-update" }));

    success.mockClear();
    fake.handlers.check_for_update = failWith("Could not fetch a valid release JSON from the remote");
    await act(async () => notices.checkFromMenu());
    expect(success).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith("Error al actualizar",
      expect.objectContaining({ id: "app-update", description: "No se pudo obtener la información de la actualización." }));
    expect(notices.updater.error).toBe("No se pudo obtener la información de la actualización.");
  });

  it("remembers the running version before installing and shows a failed installation", async () => {
    const error = vi.spyOn(toast, "error");
    const fake = await mount({ check_for_update: () => ({ version: "1.2.0", body: "Notas" }), install_update: failWith("No pending update") });
    await act(async () => notices.updater.install());
    expect(fake.calls.some((c) => c.cmd === "install_update")).toBe(false);  // nothing found yet
    await act(async () => void (await notices.updater.checkNow()));
    await act(async () => notices.updater.install());
    expect(localStorage.getItem(UPDATED_FROM_KEY)).toBe("1.1.0");
    expect(notices.updater).toMatchObject({ installing: false, progress: 0, error: "No pending update", update: { version: "1.2.0" } });
    expect(error).toHaveBeenCalledWith("Error al actualizar", expect.objectContaining({ description: "No pending update" }));
  });

  it.each([["1.0.0", true], ["1.1.0", false]])("after starting from %s the updated notice shows: %s", async (from, shown) => {
    const success = vi.spyOn(toast, "success");
    localStorage.setItem(UPDATED_FROM_KEY, from);
    await mount({});
    expect(success.mock.calls.some(([text]) => text === "Lumora actualizado a v1.1.0")).toBe(shown);
    expect(localStorage.getItem(UPDATED_FROM_KEY)).toBeNull();
  });
});
