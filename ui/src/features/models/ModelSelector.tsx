// ModelSelector: the drop-down in the title bar that picks the system or custom model of the next turn.
import { Select } from "radix-ui";
import { Check, ChevronDown, Cloud, Cpu, Loader2 } from "lucide-react";
import { texts } from "@/texts";
import { useModel } from "./ModelProvider";
import { noModelsText } from "./systemModelsStatus";

const itemClass = "relative flex cursor-default select-none items-center rounded-sm py-1.5 pl-7 pr-2 text-sm outline-none data-[highlighted]:bg-accent";

function Item({ value, children }: { value: string; children: React.ReactNode }) {
  return (
    <Select.Item value={value} className={itemClass}>
      <Select.ItemIndicator className="absolute left-2"><Check className="size-3.5" /></Select.ItemIndicator>
      <Select.ItemText>{children}</Select.ItemText>
    </Select.Item>
  );
}

export function ModelSelector() {
  const m = useModel();
  const switching = m.isSwitchingAzureModel || m.isSwitchingCustomModel;
  // A value that no entry offers (no system models yet) shows the placeholder instead of an empty box.
  const wanted = m.activeCustomModel ? `custom-${m.activeCustomModel.id}` : m.azureModel;
  const offered = m.systemModels.some((s) => s.model_id === wanted) || m.customModels.some((c) => `custom-${c.id}` === wanted);
  const value = offered ? wanted : undefined;
  const choose = (v: string) => {
    const run = v.startsWith("custom-") ? m.switchToCustomModel(v.slice(7)) : m.switchToSystemModel(v);
    run.catch((error) => console.error("Model switch failed:", error));
  };
  const Icon = switching ? Loader2 : m.isUsingCustomModel ? Cpu : Cloud;
  return (
    <Select.Root value={value} onValueChange={choose} disabled={switching}
      onOpenChange={(open) => { if (!open && m.systemModelsStatus !== "signedOut") void m.refetchSystemModels(); }}>
      <Select.Trigger aria-label={texts.models.placeholder} className="flex h-8 max-w-64 items-center gap-2 rounded-md border px-2 text-sm hover:bg-accent disabled:opacity-60">
        <Icon className={switching ? "size-4 animate-spin" : "size-4"} />
        <span className="truncate"><Select.Value placeholder={texts.models.placeholder} /></span>
        <ChevronDown className="size-3.5 opacity-60" />
      </Select.Trigger>
      <Select.Portal>
        <Select.Content position="popper" sideOffset={4} className="z-50 min-w-56 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <Select.Viewport>
            {m.systemModels.length === 0 && m.customModels.length === 0 && (
              <p className="max-w-64 px-2 py-1.5 text-sm text-muted-foreground" data-no-models>{noModelsText(m.systemModelsStatus)}</p>
            )}
            {m.systemModels.length > 0 && (
              <Select.Group>
                <Select.Label className="px-2 py-1 text-xs text-muted-foreground">{texts.models.system}</Select.Label>
                {m.systemModels.map((s) => <Item key={s.id} value={s.model_id}>{s.name}</Item>)}
              </Select.Group>
            )}
            {m.systemModels.length > 0 && m.customModels.length > 0 && <Select.Separator className="my-1 h-px bg-border" />}
            {m.customModels.length > 0 && (
              <Select.Group>
                <Select.Label className="px-2 py-1 text-xs text-muted-foreground">{texts.models.custom}</Select.Label>
                {m.customModels.map((c) => <Item key={c.id} value={`custom-${c.id}`}>{c.name}</Item>)}
              </Select.Group>
            )}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
