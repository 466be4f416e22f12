// AuthProvider: runs the start-up check when it mounts (unless the page already began it for the same domain list)
// and whenever the allowed-domain list changes, refreshes the
// session every 50 minutes while signed in, and offers the sign-in state through `useAuth`.
import { createContext, useContext, useEffect } from "react";
import { useStore } from "zustand";
import { useAllowedDomains } from "./allowedDomains";
import { REFRESH_INTERVAL_MS, useAuthStore, type AuthState } from "./authStore";

const AuthContext = createContext<typeof useAuthStore | null>(null);

export function AuthProvider({ children }: { children: React.ReactNode }) {
  const domains = useAllowedDomains();
  const key = domains.join("\n");
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);

  useEffect(() => {
    // The page started this check while it loaded (startSessionCheck); the same list reuses it.
    void useAuthStore.getState().ensureSessionChecked(domains);
    // The list's contents, not its identity, decide whether the check runs again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  useEffect(() => {
    if (!isAuthenticated) return;
    const id = setInterval(() => void useAuthStore.getState().periodicRefresh(), REFRESH_INTERVAL_MS);
    return () => clearInterval(id);
  }, [isAuthenticated]);

  return <AuthContext.Provider value={useAuthStore}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const store = useContext(AuthContext);
  if (!store) throw new Error("useAuth must be used within AuthProvider");
  return useStore(store);
}
