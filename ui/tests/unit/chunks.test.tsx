import { afterEach, describe, expect, it, vi } from "vitest";
import { act, Suspense } from "react";
import { onCue, whenOpen } from "@/lib/chunks";
import { clearView, flush } from "./viewHarness";
import { createRoot } from "react-dom/client";

function started<C extends { start: () => void }>(component: C): C {
  component.start();
  return component;
}

afterEach(clearView);

describe("components from chunks", () => {
  it("draws a component fetched from its cue at once when its chunk has arrived, never its fallback", async () => {
    const Hello = started(onCue(async () => ({ name }: { name: string }) => <p>hola {name}</p>));
    await flush();
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    // A synchronous render: a component that suspended here would leave the fallback in the document.
    act(() => root.render(<Suspense fallback={<p>esperando</p>}><Hello name="Ana" /></Suspense>));
    expect(host.textContent).toBe("hola Ana");
    act(() => root.unmount());
  });

  it("waits for a chunk still on its way, then draws it", async () => {
    let arrive!: (c: (p: { n: number }) => React.ReactNode) => void;
    const Late = started(onCue(() => new Promise<(p: { n: number }) => React.ReactNode>((r) => (arrive = r))));
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<Suspense fallback={<p>esperando</p>}><Late n={3} /></Suspense>));
    expect(host.textContent).toBe("esperando");
    await act(async () => arrive(({ n }) => <p>número {n}</p>));
    expect(host.textContent).toBe("número 3");
    act(() => root.unmount());
  });

  it("fetches a dialog's chunk only once it opens, and keeps it mounted after it closes", async () => {
    const load = vi.fn(async () => ({ open }: { open: boolean; title: string }) => <p>{open ? "abierto" : "cerrado"}</p>);
    const Dialog = whenOpen(load);
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    act(() => root.render(<Dialog open={false} title="x" />));
    await flush();
    expect(load).not.toHaveBeenCalled();
    expect(host.textContent).toBe("");
    await act(async () => root.render(<Dialog open title="x" />));
    expect(host.textContent).toBe("abierto");
    act(() => root.render(<Dialog open={false} title="x" />));
    expect(host.textContent).toBe("cerrado");
    expect(load).toHaveBeenCalledTimes(1);
    act(() => root.unmount());
  });
});
