// useIntegrationToggle: the state and the switch of one integration for its settings tab, with the sign-in
// hand-off that completes a switch-on which lacked permissions.
import { useEffect } from "react";
import { useAuthStore } from "@/features/auth/authStore";
import { useIntegrationsStore, type IntegrationKey } from "./integrationsStore";

export function useIntegrationToggle(key: IntegrationKey) {
  const email = useAuthStore((s) => s.user?.email ?? "");
  const config = useIntegrationsStore((s) => s.config);
  const loading = useIntegrationsStore((s) => s.loading);
  const updating = useIntegrationsStore((s) => s.updating);
  useEffect(() => {
    void useIntegrationsStore.getState().load();
  }, []);
  useEffect(
    () => useIntegrationsStore.getState().setupOAuthListeners(() => useAuthStore.getState().loginWithMicrosoft(email)),
    [email],
  );
  const store = useIntegrationsStore.getState();
  return {
    isEnabled: config?.[`${key}_enabled`] === true,
    isLoading: loading || config === null,
    isUpdating: updating === key,
    lastSync: store.getLastSync(key),
    toggle: (enabled: boolean) => store.setEnabled(key, enabled),
  };
}
