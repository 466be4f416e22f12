// ConfigProvider: the page's copy of the application configuration. Every write reads the configuration afresh,
// applies the caller's change to that copy and sends it back whole, so sections changed meanwhile by other commands
// (models, styles, integrations) are never reverted by a stale copy.
import { createContext, useCallback, useContext, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";

export interface AppConfig {
  developer_mode: boolean;
  survey_last_shown_at: number | null;
  [section: string]: unknown;
}

/** Held until the first `get_config` answer; never written back. */
export const PLACEHOLDER_CONFIG: AppConfig = {
  folders: [],
  individual_files: [],
  appearance: { theme: "system" },
  privacy: {},
  rag: {},
  developer_mode: false,
  survey_last_shown_at: null,
};

export type ConfigChange = (fresh: AppConfig) => AppConfig;

interface ConfigState {
  config: AppConfig;
  /** Whether `config` came from the back end (not the placeholder). */
  loaded: boolean;
  updateConfig(change: ConfigChange): Promise<AppConfig>;
  reloadConfig(): Promise<void>;
}

export const ConfigContext = createContext<ConfigState | null>(null);

let configWrites: Promise<unknown> = Promise.resolve();

/**
 * Runs `write` after every configuration write the page started before it. A whole-configuration save reads a
 * fresh copy and writes it back; a narrower write (an integration switch) landing between the two would be undone,
 * so every writer of the configuration goes through this one queue.
 */
export function serializeConfigWrite<T>(write: () => Promise<T>): Promise<T> {
  const run = configWrites.then(write, write);
  configWrites = run.catch(() => undefined);
  return run;
}

/** Reads the configuration, applies `change` and saves the result; resolves with what was saved. */
export function writeConfig(change: ConfigChange): Promise<AppConfig> {
  return serializeConfigWrite(async () => {
    const fresh = await invoke<AppConfig>("get_config");
    const next = change(fresh);
    await invoke("update_config", { config: next });
    return next;
  });
}

export function ConfigProvider({ children }: { children: React.ReactNode }) {
  const [config, setConfig] = useState<AppConfig>(PLACEHOLDER_CONFIG);
  const [loaded, setLoaded] = useState(false);

  const reloadConfig = useCallback(async () => {
    try {
      setConfig(await invoke<AppConfig>("get_config"));
      setLoaded(true);
    } catch (error) {
      console.error("Failed to load config:", error);
    }
  }, []);

  useEffect(() => {
    void reloadConfig();
  }, [reloadConfig]);

  const updateConfig = useCallback(async (change: ConfigChange) => {
    try {
      const saved = await writeConfig(change);
      setConfig(saved);
      setLoaded(true);
      return saved;
    } catch (error) {
      console.error("Failed to update config:", error);
      throw error;
    }
  }, []);

  return <ConfigContext.Provider value={{ config, loaded, updateConfig, reloadConfig }}>{children}</ConfigContext.Provider>;
}

export function useConfig(): ConfigState {
  const value = useContext(ConfigContext);
  if (!value) throw new Error("useConfig must be used within ConfigProvider");
  return value;
}
