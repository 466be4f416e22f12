// IntegrationsStore: which Microsoft 365 integrations are switched on and when each last synchronised, and the
// switch itself: switching on first checks that the session holds the integration's permissions and, when it does
// not, hands over to the Microsoft sign-in; the switch is then made once the sign-in completes. Until the
// configuration has been loaded every integration counts as off.
import { create } from "zustand";
import { errorText, invoke, listen } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { serializeConfigWrite } from "@/features/shell/ConfigProvider";

export type IntegrationKey = "calendar" | "outlook" | "teams" | "onedrive" | "sharepoint" | "onenote";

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
  loading: boolean;
  /** The integration being switched; one switch at a time for all of them. */
  updating: IntegrationKey | null;
  /** The integration that waits for the user to sign in again. */
  pendingOAuth: IntegrationKey | null;
  error: string | null;
  load(): Promise<void>;
  setEnabled(key: IntegrationKey, enabled: boolean): Promise<boolean>;
  isEnabled(key: IntegrationKey): boolean;
  getLastSync(key: IntegrationKey): Date | null;
  /** Follows the sign-in events with `startLogin`; answers the function that stops following them. */
  setupOAuthListeners(startLogin: () => Promise<void>): () => void;
}

export const useIntegrationsStore = create<IntegrationsState>()((set, get) => ({
  config: null,
  loading: true,
  updating: null,
  pendingOAuth: null,
  error: null,

  async load() {
    set({ loading: true, error: null });
    try {
      set({ config: await invoke<IntegrationsConfig>("get_integrations_config"), loading: false });
    } catch (error) {
      logger.error("IntegrationsStore", "Failed to load integrations config", errorText(error));
      set({ error: shownError(error), loading: false });
    }
  },

  async setEnabled(key, enabled) {
    if (get().updating !== null) return false;
    set({ updating: key, error: null });
    try {
      if (enabled && !(await invoke<boolean>("check_integration_permissions", { integration: key }))) {
        // The back end answers with "oauth-login-required" for this key; the switch stays off until then.
        set({ pendingOAuth: key, updating: null });
        await invoke("request_integration_permissions", { integration: key });
        return false;
      }
      await serializeConfigWrite(() => invoke("update_integration", { integration: key, enabled }));
      await get().load();
      set({ updating: null });
      return true;
    } catch (error) {
      logger.error("IntegrationsStore", `Failed to switch ${key}`, errorText(error));
      set({ error: shownError(error), updating: null });
      return false;
    }
  },

  isEnabled: (key) => get().config?.[`${key}_enabled`] === true,

  getLastSync(key) {
    const seconds = get().config?.[`${key}_last_sync`];
    return typeof seconds === "number" && seconds !== 0 ? new Date(seconds * 1000) : null;
  },

  setupOAuthListeners(startLogin) {
    let stopped = false;
    const unlisteners: (() => void)[] = [];
    const follow = (promise: Promise<() => void>) =>
      void promise.then((unlisten) => (stopped ? unlisten() : unlisteners.push(unlisten)));
    follow(
      listen<{ integration?: string }>("oauth-login-required", async ({ payload }) => {
        if (payload?.integration !== undefined && payload.integration === get().pendingOAuth) await startLogin();
      }),
    );
    follow(
      listen<{ success?: boolean }>("oauth-login-complete", async ({ payload }) => {
        const pending = get().pendingOAuth;
        if (pending === null || payload?.success !== true) return;
        set({ pendingOAuth: null });
        await get().setEnabled(pending, true);
      }),
    );
    return () => {
      stopped = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  },
}));
