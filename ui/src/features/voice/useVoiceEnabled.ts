// Whether the voice settings switch speech output on (`voice.enabled` of the configuration; off when absent).
import { useContext } from "react";
import { ConfigContext } from "@/features/shell/ConfigProvider";

export function voiceEnabledIn(config: Record<string, unknown> | undefined): boolean {
  const voice = config?.voice;
  return !!voice && typeof voice === "object" && (voice as { enabled?: unknown }).enabled === true;
}

/** Off outside the configuration provider (screens drawn on their own in tests). */
export function useVoiceEnabled(): boolean {
  return voiceEnabledIn(useContext(ConfigContext)?.config);
}
