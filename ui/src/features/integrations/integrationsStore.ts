// IntegrationsStore (the part the shell reads): the integrations configuration and whether it has been loaded.
// Until it is, every Microsoft view counts as disabled.
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";

export interface IntegrationsConfig {
  onedrive_enabled?: boolean;
  calendar_enabled?: boolean;
  teams_enabled?: boolean;
  outlook_enabled?: boolean;
  onenote_enabled?: boolean;
  [key: string]: unknown;
}

interface IntegrationsState {
  config: IntegrationsConfig | null;
  loadConfig(): Promise<void>;
}

export const useIntegrationsStore = create<IntegrationsState>()((set) => ({
  config: null,
  async loadConfig() {
    try {
      set({ config: await invoke<IntegrationsConfig>("get_integrations_config") });
    } catch (error) {
      logger.error("IntegrationsStore", "Failed to load integrations config", String(error));
    }
  },
}));
