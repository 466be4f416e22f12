import { afterEach, describe, expect, it, vi } from "vitest";
import { AlertModal } from "@/features/notifications/AlertModal";
import { ModalManager } from "@/features/notifications/modalManager";

const layers = () => [...document.querySelectorAll<HTMLElement>("[data-alert-modal]")];
const flush = () => new Promise((r) => setTimeout(r, 10));

afterEach(() => {
  for (const id of ModalManager.openModals()) ModalManager.unregister(id);
  document.body.innerHTML = "";
});

describe("AlertModal", () => {
  it("a confirm opened over an alert lies above it; destroying twice does nothing", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const first = AlertModal.info("uno");
    const second = AlertModal.confirm("¿Seguro?", undefined, undefined, "Título");
    await flush();
    expect(layers().map((l) => l.style.zIndex)).toEqual(["10000", "10010"]);
    await vi.waitFor(() => expect(document.body.textContent).toContain("Título"), { timeout: 30_000 });
    expect(document.body.textContent).toContain("Cancelar");
    expect(document.body.textContent).toContain("Confirmar");
    second.destroy();
    second.destroy();
    first.destroy();
    await flush();
    expect(layers()).toHaveLength(0);
    expect(ModalManager.openModals()).toEqual([]);
  });

  it("default titles and buttons by type; a failing onOk leaves it open", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const onOk = vi.fn(async () => {
      throw new Error("no");
    });
    AlertModal.error("falló", undefined, onOk);
    await vi.waitFor(() => expect(document.body.textContent).toContain("Error"), { timeout: 30_000 });
    const ok = [...document.querySelectorAll("button")].find((b) => b.textContent === "Aceptar")!;
    ok.click();
    await vi.waitFor(() => expect(onOk).toHaveBeenCalled(), { timeout: 30_000 });
    await flush();
    expect(layers()).toHaveLength(1);
  });
});
