// The answer-style selector of the chat input: "Predeterminado" and the preset styles, then the user's own.
import { memo, useCallback, useEffect, useState } from "react";
import { Select } from "radix-ui";
import { ChevronDown } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";

export const AI_STYLES_CHANGED = "ai-styles-changed";
interface AIStyle { id: string; name: string; description?: string; is_preset: boolean }

/** The styles and the active one; reloads whenever a style changes anywhere in the page. */
export function useAIStyles() {
  const [styles, setStyles] = useState<AIStyle[]>([]);
  const [activeStyle, setActive] = useState<AIStyle | null>(null);
  const refresh = useCallback(async () => {
    try {
      const [list, active] = await Promise.all([invoke<AIStyle[]>("get_ai_styles"), invoke<AIStyle | null>("get_active_style")]);
      setStyles(list ?? []);
      setActive(active ?? null);
    } catch (error) {
      logger.error("useAIStyles", "Failed to load styles", { error: String(error) });
    }
  }, []);
  useEffect(() => {
    void refresh();
    const on = () => void refresh();
    window.addEventListener(AI_STYLES_CHANGED, on);
    return () => window.removeEventListener(AI_STYLES_CHANGED, on);
  }, [refresh]);
  const setActiveStyle = async (styleId: string | null) => {
    try {
      await invoke("set_active_style", { styleId });
      window.dispatchEvent(new Event(AI_STYLES_CHANGED));
      return true;
    } catch (error) {
      logger.error("useAIStyles", "Failed to set active style", { error: String(error) });
      return false;
    }
  };
  return { styles, activeStyle, setActiveStyle };
}

const itemClass = "relative flex cursor-default select-none items-center rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent";

// Kept apart from the input's renders: the closed select still renders its items (to know their texts).
export const StyleSelector = memo(function StyleSelector() {
  const { styles, activeStyle, setActiveStyle } = useAIStyles();
  const t = texts.chat.styles;
  const presets = styles.filter((s) => s.is_preset);
  const mine = styles.filter((s) => !s.is_preset);
  return (
    <Select.Root value={activeStyle?.id ?? "default"} onValueChange={(v) => void setActiveStyle(v === "default" ? null : v)}>
      <Select.Trigger aria-label={t.label} className="flex h-7 items-center gap-1 rounded-md px-2 text-xs hover:bg-accent">
        <Select.Value />
        <ChevronDown className="size-3" />
      </Select.Trigger>
      <Select.Portal>
        <Select.Content position="popper" sideOffset={4} className="z-50 min-w-44 rounded-md border bg-popover p-1 shadow-md">
          <Select.Viewport>
            <Select.Group>
              <Select.Label className="px-2 py-1 text-xs text-muted-foreground">{t.system}</Select.Label>
              <Select.Item value="default" className={itemClass}><Select.ItemText>{t.default}</Select.ItemText></Select.Item>
              {presets.map((s) => <Select.Item key={s.id} value={s.id} className={itemClass}><Select.ItemText>{s.name}</Select.ItemText></Select.Item>)}
            </Select.Group>
            {mine.length > 0 && (
              <Select.Group>
                <Select.Label className="px-2 py-1 text-xs text-muted-foreground">{t.mine}</Select.Label>
                {mine.map((s) => <Select.Item key={s.id} value={s.id} className={itemClass}><Select.ItemText>{s.name}</Select.ItemText></Select.Item>)}
              </Select.Group>
            )}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
});
