import { afterEach, describe, expect, it } from "vitest";
import { serializeConfigWrite, writeConfig, type AppConfig } from "@/features/shell/ConfigProvider";
import { invoke } from "@/lib/bridge";
import { failWith, installFakeBridge } from "./fakeBridge";

afterEach(() => {
  delete window.__LUMORA__;
});

describe("configuration writes", () => {
  it("apply the change to a freshly read configuration and send it whole", async () => {
    let stored: AppConfig = { developer_mode: false, survey_last_shown_at: 5, ai_models: ["new"] };
    const fake = installFakeBridge({
      get_config: () => structuredClone(stored),
      update_config: (args) => void (stored = args.config as AppConfig),
    });
    const saved = await writeConfig((c) => ({ ...c, developer_mode: !c.developer_mode }));
    expect(saved).toEqual({ developer_mode: true, survey_last_shown_at: 5, ai_models: ["new"] });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_config", "update_config"]);
  });

  it("pass a failed save on to the caller", async () => {
    installFakeBridge({ get_config: () => ({ developer_mode: false, survey_last_shown_at: null }), update_config: failWith("Failed to save config: disk full") });
    await expect(writeConfig((c) => c)).rejects.toBe("Failed to save config: disk full");
  });

  it("keep a narrower write that starts during a whole save (the save does not undo it)", async () => {
    let stored: Record<string, unknown> = { developer_mode: false, survey_last_shown_at: null, mail_enabled: false };
    let releaseRead: () => void = () => {};
    const readGate = new Promise<void>((resolve) => (releaseRead = resolve));
    installFakeBridge({
      get_config: async () => {
        const read = structuredClone(stored);
        await readGate;
        return read;
      },
      update_config: (args) => void (stored = args.config as Record<string, unknown>),
      update_integration: () => void (stored = { ...stored, mail_enabled: true }),
    });
    const save = writeConfig((c) => ({ ...c, survey_last_shown_at: 42 }));
    const toggle = serializeConfigWrite(() => invoke("update_integration", { integration: "mail", enabled: true }));
    releaseRead();
    await Promise.all([save, toggle]);
    expect(stored).toEqual({ developer_mode: false, survey_last_shown_at: 42, mail_enabled: true });
  });

  it("go on with the next write after a failed one", async () => {
    const failed = serializeConfigWrite(() => Promise.reject(new Error("disk full")));
    const next = serializeConfigWrite(async () => "saved");
    await expect(failed).rejects.toThrow("disk full");
    await expect(next).resolves.toBe("saved");
  });
});
