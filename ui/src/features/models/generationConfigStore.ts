// GenerationConfigStore: the generation settings of each model, kept in local storage per model and sent with every
// turn.
import { create } from "zustand";
import { readStorage, writeStorage } from "@/lib/storage";

export interface GenerationConfig {
  temperature: number;
  max_tokens: number | null;
  context_window: number | null;
  top_p: number | null;
  top_k: number | null;
  repeat_penalty: number | null;
}

export const DEFAULT_TEMPERATURE = 0.7;
export const DEFAULT_GENERATION_CONFIG: GenerationConfig = {
  temperature: DEFAULT_TEMPERATURE, max_tokens: null, context_window: null, top_p: null, top_k: null, repeat_penalty: null,
};
export const FALLBACK_STORAGE_KEY = "lumora_generation_config";
export const storageKeyFor = (modelKey: string) => (modelKey ? `lumora_gen_cfg_${modelKey}` : FALLBACK_STORAGE_KEY);

function readConfig(modelKey: string): GenerationConfig {
  const raw = readStorage(storageKeyFor(modelKey));
  if (!raw) return { ...DEFAULT_GENERATION_CONFIG };
  try {
    const parsed = JSON.parse(raw);
    return parsed && typeof parsed === "object" ? { ...DEFAULT_GENERATION_CONFIG, ...parsed } : { ...DEFAULT_GENERATION_CONFIG };
  } catch {
    return { ...DEFAULT_GENERATION_CONFIG };
  }
}

interface GenerationConfigState {
  config: GenerationConfig;
  activeModelKey: string;
  setConfig(change: Partial<GenerationConfig>): void;
  resetConfig(): void;
  switchModel(modelKey: string): void;
  toBackendPayload(): Record<string, number>;
}

export const useGenerationConfigStore = create<GenerationConfigState>()((set, get) => {
  const save = (config: GenerationConfig) => {
    set({ config });
    writeStorage(storageKeyFor(get().activeModelKey), JSON.stringify(config));
  };
  return {
    config: readConfig(""),
    activeModelKey: "",
    setConfig: (change) => save({ ...get().config, ...change }),
    resetConfig: () => save({ ...DEFAULT_GENERATION_CONFIG }),
    switchModel: (modelKey) => set({ activeModelKey: modelKey, config: readConfig(modelKey) }),
    toBackendPayload: () => {
      const payload: Record<string, number> = { temperature: get().config.temperature };
      for (const [key, value] of Object.entries(get().config)) if (key !== "temperature" && value !== null && value !== undefined) payload[key] = value;
      return payload;
    },
  };
});

export interface FieldBounds {
  min: number;
  max: number;
  integer?: boolean;
}

/**
 * A number box's text applied on blur: empty → null (the temperature falls back to its default), not a number →
 * undefined (the box shows the stored value again), otherwise clamped; whole-number fields are rounded, since the
 * back end ignores fractional token counts.
 */
export function applyFieldText(text: string, bounds: FieldBounds, isTemperature = false): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return isTemperature ? DEFAULT_TEMPERATURE : null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return undefined;
  const clamped = Math.min(bounds.max, Math.max(bounds.min, value));
  return bounds.integer ? Math.min(bounds.max, Math.max(bounds.min, Math.round(clamped))) : clamped;
}
