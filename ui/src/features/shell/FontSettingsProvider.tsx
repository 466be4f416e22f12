// FontSettingsProvider: the interface's font scale, stored under "lumora-font-settings" and written to the root
// element's size and spacing variables.
import { createContext, useCallback, useContext, useEffect, useState } from "react";
import { readStorage, writeStorage } from "@/lib/storage";

export const FONT_KEY = "lumora-font-settings";
export interface FontSettings {
  scale: number;
}
export const DEFAULT_FONT_SETTINGS: FontSettings = { scale: 1.1 };

export const FONT_BASES: Record<string, number> = {
  "--lumora-font-size-xs": 0.625,
  "--lumora-font-size-sm": 0.6875,
  "--lumora-font-size-base": 0.75,
  "--lumora-font-size-lg": 0.8125,
  "--lumora-font-size-xl": 0.875,
  "--lumora-font-size-2xl": 1,
  "--lumora-font-size-3xl": 1.125,
  "--lumora-font-size-4xl": 1.25,
  "--lumora-spacing-xs": 0.125,
  "--lumora-spacing-sm": 0.25,
  "--lumora-spacing-md": 0.5,
  "--lumora-spacing-lg": 0.75,
  "--lumora-spacing-xl": 1,
  "--lumora-spacing-2xl": 1.5,
};

export function parseFontSettings(text: string | null): FontSettings {
  if (text === null) return DEFAULT_FONT_SETTINGS;
  try {
    const parsed: unknown = JSON.parse(text);
    const scale = (parsed as { scale?: unknown })?.scale;
    if (typeof scale === "number" && Number.isFinite(scale) && scale > 0) return { scale };
  } catch {
    // Falls through to the warning below.
  }
  console.warn("Unreadable font settings, using the default");
  return DEFAULT_FONT_SETTINGS;
}

/** The variables written on the root element for `scale`, each (base × scale) rem. */
export function fontVariables(scale: number): Record<string, string> {
  return Object.fromEntries(Object.entries(FONT_BASES).map(([name, base]) => [name, `${+(base * scale).toFixed(4)}rem`]));
}

interface FontState {
  settings: FontSettings;
  setSettings(settings: FontSettings): void;
}
const FontContext = createContext<FontState | null>(null);

export function FontSettingsProvider({ children }: { children: React.ReactNode }) {
  const [settings, setState] = useState<FontSettings>(() => parseFontSettings(readStorage(FONT_KEY)));
  useEffect(() => {
    for (const [name, value] of Object.entries(fontVariables(settings.scale))) {
      document.documentElement.style.setProperty(name, value);
    }
  }, [settings]);
  const setSettings = useCallback((next: FontSettings) => {
    writeStorage(FONT_KEY, JSON.stringify(next));
    setState(next);
  }, []);
  return <FontContext.Provider value={{ settings, setSettings }}>{children}</FontContext.Provider>;
}

export function useFontSettings(): FontState {
  const value = useContext(FontContext);
  if (!value) throw new Error("useFontSettings must be used within FontSettingsProvider");
  return value;
}
