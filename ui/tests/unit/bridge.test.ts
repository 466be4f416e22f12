import { afterEach, describe, expect, it } from "vitest";
import { convertFileSrc, emit, invoke, listen, releaseWhenSettled, transport } from "@/lib/bridge";
import { failWith, installFakeBridge } from "./fakeBridge";

afterEach(() => {
  delete window.__LUMORA__;
});

describe("bridge", () => {
  it("rejects with the command's error text exactly, and sends an empty object without arguments", async () => {
    const fake = installFakeBridge({ start_microsoft_login: failWith("Failed to initialize authentication: x"), get_config: () => ({ a: 1 }) });
    await expect(invoke("start_microsoft_login", { email: "a@b" })).rejects.toBe("Failed to initialize authentication: x");
    await expect(invoke("get_config")).resolves.toEqual({ a: 1 });
    expect(fake.calls[1]).toEqual({ cmd: "get_config", args: {} });
    expect(transport()).toBe("http");
  });

  it("rejects every call when no host installed a bridge", async () => {
    expect(transport()).toBe("none");
    await expect(invoke("get_config")).rejects.toBe("desktop bridge unavailable");
  });

  it("hands events to the handler in order until released", async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const release = await listen<number>("n", (e) => seen.push(e.payload));
    fake.fire("n", 1);
    await emit("n", 2);
    release();
    fake.fire("n", 3);
    expect(seen).toEqual([1, 2]);
  });

  it("a subscription made while its component was being removed is released once it settles", async () => {
    const fake = installFakeBridge();
    const pending = listen("late", () => undefined);
    releaseWhenSettled(pending);
    await pending;
    await Promise.resolve();
    expect(fake.listenerCount("late")).toBe(0);
  });
});

describe("local file addresses", () => {
  it("come from the host's transport, else the window's asset scheme", () => {
    expect(convertFileSrc("/home/a b/x.png")).toBe("asset://localhost/%2Fhome%2Fa%20b%2Fx.png");
    installFakeBridge();
    window.__LUMORA__!.convertFileSrc = (p: string) => `/__lumora/asset/${encodeURIComponent(p)}?token=t`;
    expect(convertFileSrc("/x.png")).toBe("/__lumora/asset/%2Fx.png?token=t");
  });
});
