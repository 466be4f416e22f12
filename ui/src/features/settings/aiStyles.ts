// useAIStyles for the "Estilos IA" tab: every answer style (presets and the user's own), the active one, and the
// operations that change them through the back end's style commands. After each successful change the lists are
// read again and "ai-styles-changed" tells every other user (the chat input's selector) to read them too.
import { useCallback, useEffect, useState } from "react";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { AI_STYLES_CHANGED } from "@/features/chat/StyleSelector";

export interface AIStyle {
  id: string;
  name: string;
  description: string;
  instructions: string;
  is_preset: boolean;
}

export interface StyleFields {
  name: string;
  description: string;
  instructions: string;
}

const MODULE = "useAIStyles";

export function useAIStyles() {
  const [styles, setStyles] = useState<AIStyle[]>([]);
  const [activeStyle, setActiveStyleState] = useState<AIStyle | null>(null);
  const [isLoading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      const [list, active] = await Promise.all([invoke<AIStyle[]>("get_ai_styles"), invoke<AIStyle | null>("get_active_style")]);
      setStyles(list ?? []);
      setActiveStyleState(active ?? null);
    } catch (failure) {
      // The previous lists stay on screen.
      logger.error(MODULE, "Failed to load styles", { error: errorText(failure) });
      setError(shownError(failure));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
    const onChanged = () => void refresh();
    window.addEventListener(AI_STYLES_CHANGED, onChanged);
    return () => window.removeEventListener(AI_STYLES_CHANGED, onChanged);
  }, [refresh]);

  /** Runs one style command; on success the lists are read again and the page is told. */
  const change = useCallback(async <T,>(what: string, run: () => Promise<T>): Promise<T | null> => {
    setError(null);
    try {
      const answer = await run();
      await refresh();
      window.dispatchEvent(new Event(AI_STYLES_CHANGED));
      return answer;
    } catch (failure) {
      logger.error(MODULE, `Failed to ${what}`, { error: errorText(failure) });
      setError(shownError(failure));
      return null;
    }
  }, [refresh]);

  const addStyle = (fields: StyleFields) => change("add style", () => invoke<AIStyle>("add_custom_style", { ...fields }));
  const updateStyle = (id: string, fields: StyleFields) =>
    change("update style", () => invoke<AIStyle>("update_custom_style", { id, ...fields }));
  const deleteStyle = async (id: string) => (await change("delete style", () => invoke("delete_custom_style", { styleId: id }).then(() => true))) === true;
  const setActiveStyle = async (id: string | null) =>
    (await change("set active style", () => invoke("set_active_style", { styleId: id }).then(() => true))) === true;

  return { styles, activeStyle, isLoading, error, refresh, addStyle, updateStyle, deleteStyle, setActiveStyle };
}

/** Whether the form may be saved: a name and instructions that are more than blanks. */
export const canSaveStyle = (fields: StyleFields) => fields.name.trim() !== "" && fields.instructions.trim() !== "";
