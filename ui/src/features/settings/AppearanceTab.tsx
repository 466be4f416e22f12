// AppearanceTab: the colour theme, applied and stored as soon as it is chosen.
import { Select } from "radix-ui";
import { Check, ChevronDown } from "lucide-react";
import { useTheme, type Theme } from "@/features/shell/ThemeProvider";
import { texts } from "@/texts";
import { SettingsRow, SettingsSection } from "./SettingsRow";

const t = texts.settings.appearance;
const OPTIONS: [Theme, string][] = [
  ["light", t.light],
  ["dark", t.dark],
  ["system", t.system],
];

export function AppearanceTab() {
  const { theme, setTheme } = useTheme();
  return (
    <SettingsSection>
      <SettingsRow title={t.theme} description={t.themeDescription}>
        <Select.Root value={theme} onValueChange={(v) => setTheme(v as Theme)}>
          <Select.Trigger aria-label={t.theme} className="flex h-8 w-32 items-center justify-between rounded-md border border-input bg-background px-3 text-sm">
            <Select.Value placeholder={t.placeholder} />
            <Select.Icon>
              <ChevronDown className="size-4 opacity-60" />
            </Select.Icon>
          </Select.Trigger>
          <Select.Portal>
            <Select.Content position="popper" sideOffset={4} className="z-[60] w-32 rounded-md border bg-popover p-1 shadow-md">
              <Select.Viewport>
                {OPTIONS.map(([value, label]) => (
                  <Select.Item key={value} value={value} className="relative flex cursor-default items-center rounded-sm py-1.5 pl-2 pr-7 text-sm outline-none data-[highlighted]:bg-accent">
                    <Select.ItemText>{label}</Select.ItemText>
                    <Select.ItemIndicator className="absolute right-2">
                      <Check className="size-4" />
                    </Select.ItemIndicator>
                  </Select.Item>
                ))}
              </Select.Viewport>
            </Select.Content>
          </Select.Portal>
        </Select.Root>
      </SettingsRow>
    </SettingsSection>
  );
}
