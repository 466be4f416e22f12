// The sign-in state every screen reads, and the operations that change it: the start-up check, the browser
// sign-in with its callback and time-out, cancelling, refreshing and signing out.
//
// Single script thread. A generation number ties each asynchronous step to the sign-in or check that started it,
// so an answer that arrives after a cancel, a time-out or a newer check changes nothing.
import { create } from "zustand";
import { errorText, invoke, listen, type UnlistenFn } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { desktop } from "@/lib/desktop";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { BUILT_IN_DOMAINS, isAllowedEmail } from "./allowedDomains";
import type { MicrosoftUser } from "./displayName";

const MODULE = "AuthContext";
export const LOGIN_TIMEOUT_MS = 300_000;
export const REFRESH_INTERVAL_MS = 3_000_000;

interface CallbackPayload {
  code?: string | null;
  state?: string | null;
  error?: string | null;
}

export interface AuthState {
  isAuthenticated: boolean;
  user: MicrosoftUser | null;
  loading: boolean;
  error: string | null;
  domains: readonly string[];
  setDomains(domains: readonly string[]): void;
  checkSession(): Promise<void>;
  /**
   * The start-up check for `domains`: runs `checkSession` unless one for the same list is already under way or
   * done and no sign-in, cancel or other check has happened since (then that one's promise).
   */
  ensureSessionChecked(domains: readonly string[]): Promise<void>;
  loginWithMicrosoft(email: string): Promise<void>;
  cancelLogin(): void;
  refreshSession(): Promise<void>;
  periodicRefresh(): Promise<void>;
  logout(): Promise<void>;
}

// Companions of the state that no screen reads.
let generation = 0;
let releaseCallback: Promise<UnlistenFn> | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let handledCallback = false;
// The start-up check the page began early (while the loading screen shows), so the providers reuse its answer.
let startupCheck: { key: string; generation: number; done: Promise<void> } | null = null;

function releasePending() {
  if (releaseCallback) {
    const pending = releaseCallback;
    releaseCallback = null;
    pending.then((release) => release()).catch(() => undefined);
  }
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
}

export const useAuthStore = create<AuthState>()((set, get) => {
  const signedIn = (user: MicrosoftUser) => set({ isAuthenticated: true, user, loading: false, error: null });
  const signedOut = (error: string | null = null) => set({ isAuthenticated: false, user: null, loading: false, error });
  const allowed = (user: MicrosoftUser) => isAllowedEmail(user.email ?? "", get().domains);

  // A rejected account is signed out on the back end too, which removes its stored tokens.
  const reject = async (warning: string, message: string) => {
    logger.warn(MODULE, warning);
    await invoke("logout_microsoft").catch((error) => logger.error(MODULE, "Error during logout", errorText(error)));
    signedOut(message);
  };

  return {
    isAuthenticated: false,
    user: null,
    loading: true,
    error: null,
    domains: BUILT_IN_DOMAINS,
    setDomains: (domains) => set({ domains }),

    ensureSessionChecked(domains) {
      const key = domains.join("\n");
      if (startupCheck && startupCheck.key === key && startupCheck.generation === generation) return startupCheck.done;
      get().setDomains(domains);
      const done = get().checkSession();
      startupCheck = { key, generation, done };
      return done;
    },

    async checkSession() {
      const mine = ++generation;
      logger.info(MODULE, "Checking for existing session");
      set({ loading: true });
      try {
        const current = await invoke<MicrosoftUser | null>("get_current_user");
        if (mine !== generation) return;
        if (current) {
          if (!allowed(current)) return await reject("Invalid domain detected on session restore", texts.auth.rejectedDomain);
          logger.info(MODULE, "Existing session found");
          return signedIn(current);
        }
        logger.info(MODULE, "No in-memory session, attempting restore from stored tokens");
        let restored: MicrosoftUser;
        try {
          restored = await invoke<MicrosoftUser>("restore_microsoft_session");
        } catch (error) {
          if (mine !== generation) return;
          logger.info(MODULE, "No stored session to restore", errorText(error));
          return signedOut();
        }
        if (mine !== generation) return;
        if (!allowed(restored)) return await reject("Invalid domain on restored session", texts.auth.rejectedDomain);
        logger.info(MODULE, "Session restored from stored tokens");
        signedIn(restored);
      } catch (error) {
        if (mine !== generation) return;
        logger.error(MODULE, "Error checking session", errorText(error));
        signedOut(texts.auth.checkFailed);
      }
    },

    async loginWithMicrosoft(email) {
      const mine = ++generation;
      releasePending();
      logger.info(MODULE, "Starting Microsoft login flow", { email });
      set({ loading: true, error: null });
      handledCallback = false;

      const fail = (error: unknown) => {
        if (mine !== generation) return;
        logger.error(MODULE, "Error completing login", errorText(error));
        releasePending();
        signedOut(texts.auth.loginFailed + shownError(error));
      };

      const onCallback = async (payload: CallbackPayload) => {
        if (mine !== generation) return;
        if (payload?.error) return fail(payload.error);
        if (!payload?.code) return fail(texts.auth.noCode);
        if (handledCallback) {
          logger.warn(MODULE, "Ignoring duplicate OAuth callback");
          return;
        }
        handledCallback = true;
        try {
          const user = await invoke<MicrosoftUser>("complete_microsoft_login", { code: payload.code, state: payload.state ?? null });
          if (mine !== generation) return;
          logger.info(MODULE, "Login completed successfully");
          releasePending();
          if (!allowed(user)) return await reject("Invalid domain after login", texts.auth.rejectedDomainAfterLogin);
          signedIn(user);
        } catch (error) {
          fail(error);
        }
      };

      try {
        const url = await invoke<string>("start_microsoft_login", { email });
        if (mine !== generation) return;
        // The address carries the login hint and the anti-forgery state: only its arrival is logged.
        logger.debug(MODULE, "Received authorization URL");
        // Subscribed before the browser opens, so a quick return to the loopback address is never missed.
        releaseCallback = listen<CallbackPayload>("microsoft-oauth-callback", (event) => void onCallback(event.payload));
        await releaseCallback;
        timer = setTimeout(() => {
          if (mine !== generation) return;
          releasePending();
          logger.warn(MODULE, "Login timeout");
          signedOut(texts.auth.timeout);
        }, LOGIN_TIMEOUT_MS);
        await desktop.openUrl(url);
        logger.info(MODULE, "Opened browser for authentication");
      } catch (error) {
        if (mine !== generation) return;
        logger.error(MODULE, "Error starting login", errorText(error));
        releasePending();
        signedOut(texts.auth.loginFailed + shownError(error));
      }
    },

    cancelLogin() {
      logger.info(MODULE, "Login cancelled by user");
      generation++;
      releasePending();
      set({ loading: false, error: null });
    },

    async refreshSession() {
      try {
        const refreshed = await invoke<boolean>("refresh_microsoft_session");
        if (!refreshed) {
          logger.warn(MODULE, "Session refresh returned false");
          return endSession();
        }
        logger.info(MODULE, "Session refreshed successfully");
        const user = await invoke<MicrosoftUser | null>("get_current_user");
        if (user) set({ user, error: null });
      } catch (error) {
        logger.error(MODULE, "Error refreshing session", errorText(error));
        endSession();
      }
    },

    async periodicRefresh() {
      try {
        if (await invoke<boolean>("refresh_microsoft_session")) {
          logger.info(MODULE, "Session refreshed successfully");
          return;
        }
        logger.warn(MODULE, "Session refresh failed, logging out");
      } catch (error) {
        logger.error(MODULE, "Error refreshing session", errorText(error));
      }
      endSession();
    },

    async logout() {
      logger.info(MODULE, "Logging out");
      generation++;
      releasePending();
      set({ loading: true });
      try {
        await invoke("logout_microsoft");
        signedOut();
        logger.info(MODULE, "Logout successful");
      } catch (error) {
        logger.error(MODULE, "Error during logout", errorText(error));
        signedOut(texts.auth.logoutFailed);
      }
    },
  };

  // A failed refresh ends the page's session only: the stored sign-in stays, so a passing network fault does not
  // force an interactive sign-in at the next start.
  function endSession() {
    generation++;
    releasePending();
    signedOut();
  }
});

/** Back to the state at page start (tests only). */
export function resetAuthStore() {
  generation++;
  releasePending();
  handledCallback = false;
  useAuthStore.setState({ isAuthenticated: false, user: null, loading: true, error: null, domains: BUILT_IN_DOMAINS });
}
