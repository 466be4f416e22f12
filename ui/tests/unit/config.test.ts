import { afterEach, describe, expect, it } from "vitest";
import { writeConfig, type AppConfig } from "@/features/shell/ConfigProvider";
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
});
