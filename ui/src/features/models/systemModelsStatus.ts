// Why the organisation's models are missing, in the words each place shows: the user is signed out, the first
// answer of the organisation's service is awaited, the service could not be reached, or it answered with none.
// The title bar's model list and the "Modelos de chat" tab both read it from here.
import { texts } from "@/texts";

export type SystemModelsStatus = "loaded" | "signedOut" | "loading" | "unreachable" | "none";
/** Where the page stands with the organisation's service since the last sign-in. */
export type SystemFetch = "idle" | "pending" | "failed" | "answered";

// The back end's answer when this installation names no organisation service at all: nothing to reach.
const NO_SERVICE = /^Backend routing not enabled/;

/** How a failed `refetch_system_models` leaves the page: no service configured reads as an answer with none. */
export const fetchAfterFailure = (error: string): SystemFetch => (NO_SERVICE.test(error.trim()) ? "answered" : "failed");

export function systemModelsStatus(count: number, signedIn: boolean, fetch: SystemFetch): SystemModelsStatus {
  if (count > 0) return "loaded";
  if (!signedIn) return "signedOut";
  if (fetch === "failed") return "unreachable";
  if (fetch === "answered") return "none";
  return "loading";
}

/** The line the title bar's list shows when it offers no model at all. */
export function noModelsText(status: SystemModelsStatus): string {
  const t = texts.models.missing;
  return { loaded: t.selectorNone, signedOut: texts.models.noneAvailable, loading: t.selectorLoading, unreachable: t.selectorUnreachable, none: t.selectorNone }[status];
}

/** The line under "Modelos del sistema" in the models tab. */
export function systemSectionText(status: SystemModelsStatus): string {
  const t = texts.models;
  return { loaded: t.tab.systemHint, signedOut: t.tab.systemEmpty, loading: t.missing.tabLoading, unreachable: t.missing.tabUnreachable, none: t.missing.tabNone }[status];
}
