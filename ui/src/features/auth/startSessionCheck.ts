// The stored sign-in check, begun as soon as the page starts rather than once the sign-in screen mounts: its
// commands then run while the loading screen is up, and the screen is usable as soon as it appears.
import { fetchDomains } from "./allowedDomains";
import { useAuthStore } from "./authStore";

export function startSessionCheck(): Promise<void> {
  return fetchDomains().then((domains) => useAuthStore.getState().ensureSessionChecked(domains));
}
