import { describe, expect, it, vi } from "vitest";
import { FrontendLogger, MAX_LOGS } from "@/lib/logger";

function makeLogger(send = vi.fn(async (_cmd: string, _args: Record<string, unknown>) => null)) {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  return { logger: new FrontendLogger({ send, autoFlush: false, now: () => new Date("2026-01-02T03:04:05.678Z") }), send };
}

describe("FrontendLogger", () => {
  it("keeps the newest 1000 entries and sends all 1500 in order on the next flush", async () => {
    const { logger, send } = makeLogger();
    for (let i = 0; i < 1500; i++) logger.info("test", `m${i}`);
    expect(logger.logs).toHaveLength(MAX_LOGS);
    expect(logger.logs[0].message).toBe("m500");
    await logger.flush();
    expect(send).toHaveBeenCalledTimes(1500);
    expect(send.mock.calls.map((c) => c[1].message)).toEqual(Array.from({ length: 1500 }, (_, i) => `m${i}`));
    expect(logger.pendingLogs).toHaveLength(0);
  });

  it("sends an error at once together with every entry pending before it", async () => {
    const { logger, send } = makeLogger();
    logger.debug("a", "one", { n: 1 });
    logger.warn("a", "two");
    logger.error("b", "three");
    await vi.waitFor(() => expect(send).toHaveBeenCalledTimes(3), { timeout: 30_000 });
    expect(send.mock.calls.map((c) => c[1])).toEqual([
      { level: "DEBUG", module: "a", message: "one", data: '{"n":1}' },
      { level: "WARN", module: "a", message: "two", data: null },
      { level: "ERROR", module: "b", message: "three", data: null },
    ]);
  });

  it("writes the console line as [timestamp] [level] [module] message", () => {
    const { logger } = makeLogger();
    logger.warn("AuthContext", "Login timeout", { x: 1 });
    expect(console.warn).toHaveBeenCalledWith("[2026-01-02T03:04:05.678Z] [WARN] [AuthContext] Login timeout", { x: 1 });
    logger.info("App", "plain");
    expect(console.log).toHaveBeenCalledWith("[2026-01-02T03:04:05.678Z] [INFO] [App] plain", "");
  });

  it("a cyclic data value costs neither its entry nor the rest of the batch", async () => {
    const { logger, send } = makeLogger();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    logger.info("m", "before");
    logger.info("m", "cyclic", cyclic);
    logger.info("m", "after");
    await logger.flush();
    expect(send.mock.calls.map((c) => c[1].message)).toEqual(["before", "cyclic", "after"]);
    expect(String(send.mock.calls[1][1].data)).toContain("unserialisable data");
  });

  it.each([
    ["Command log_from_frontend not found", false],
    ["network down", true],
  ])("a failed send (%s) is reported on the console: %s; later entries still go", async (error, reported) => {
    const send = vi.fn(async (_cmd: string, args: Record<string, unknown>) => {
      if (args.message === "first") throw error;
      return null;
    });
    const { logger } = makeLogger(send);
    logger.info("m", "first");
    logger.info("m", "second");
    await logger.flush();
    expect(send).toHaveBeenCalledTimes(2);
    const lines = vi.mocked(console.error).mock.calls.filter((c) => c[0] === "Failed to send log to backend:");
    expect(lines.length > 0).toBe(reported);
    await logger.flush();
    expect(send).toHaveBeenCalledTimes(2);
  });
});
