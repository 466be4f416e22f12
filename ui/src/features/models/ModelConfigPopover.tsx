// ModelConfigPopover: the generation settings of the active model, opened from the chat header.
import { useEffect, useState } from "react";
import { ChevronDown, RotateCcw, SlidersHorizontal } from "lucide-react";
import { Popover, PopoverContent, PopoverTrigger, Tooltip } from "@/components/ui/menu";
import { texts } from "@/texts";
import { applyFieldText, type FieldBounds, type GenerationConfig, useGenerationConfigStore } from "./generationConfigStore";
import { modelKeyOf, useModel } from "./ModelProvider";

export const MAX_TOKENS_FALLBACK = 32768;
export const CONTEXT_FALLBACK = 200000;
export const MIN_CONTEXT_RECOMMENDED = 4096;
const grouping = new Intl.NumberFormat("es-MX");

function NumberField(props: { label: string; tip: string; field: keyof GenerationConfig; bounds: FieldBounds; step: number; placeholder?: string; disabled?: boolean; shown?: number }) {
  const stored = useGenerationConfigStore((s) => s.config[props.field]);
  const [text, setText] = useState(stored === null ? "" : String(stored));
  useEffect(() => setText(stored === null ? "" : String(stored)), [stored]);
  const commit = () => {
    const value = applyFieldText(text, props.bounds, props.field === "temperature");
    if (value === undefined) return setText(stored === null ? "" : String(stored));
    useGenerationConfigStore.getState().setConfig({ [props.field]: value } as Partial<GenerationConfig>);
    setText(value === null ? "" : String(value));
  };
  const id = `gen-${props.field}`;
  return (
    <div className="flex items-center justify-between gap-3">
      <Tooltip side="left" content={<span className="block max-w-64">{props.tip}</span>}>
        <label htmlFor={id} className="text-sm">{props.label}</label>
      </Tooltip>
      <input id={id} type="number" inputMode="decimal" step={props.step} disabled={props.disabled} placeholder={props.placeholder}
        value={props.shown !== undefined ? String(props.shown) : text} onChange={(e) => setText(e.target.value)} onBlur={commit}
        className="h-8 w-36 rounded-md border bg-background px-2 text-sm disabled:opacity-50" />
    </div>
  );
}

export function ModelConfigPopover() {
  const { activeCustomModel, azureModel, activeModelEntry } = useModel();
  const key = modelKeyOf(activeCustomModel, azureModel);
  const contextWindow = useGenerationConfigStore((s) => s.config.context_window);
  const [advanced, setAdvanced] = useState(false);
  useEffect(() => useGenerationConfigStore.getState().switchModel(key), [key]);
  const caps = activeModelEntry?.capabilities;
  const reasoning = !!caps?.supports_reasoning;
  const maxOut = caps?.max_output_tokens ?? null;
  const maxCtx = caps?.max_context_window ?? null;
  const t = texts.models.config;
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button type="button" aria-label={t.open} className="rounded p-1.5 hover:bg-accent"><SlidersHorizontal className="size-4" /></button>
      </PopoverTrigger>
      <PopoverContent align="end" className="flex w-96 flex-col gap-3 p-4">
        <div className="flex items-start justify-between">
          <div>
            <div className="font-medium">{t.title}</div>
            <div className="text-xs text-muted-foreground">{activeCustomModel?.name ?? azureModel}</div>
          </div>
          <Tooltip side="left" content={t.reset}>
            <button type="button" aria-label={t.reset} onClick={() => useGenerationConfigStore.getState().resetConfig()} className="rounded p-1 hover:bg-accent"><RotateCcw className="size-4" /></button>
          </Tooltip>
        </div>
        <NumberField label={t.temperature} tip={reasoning ? t.temperatureReasoningTip : t.temperatureTip} field="temperature" bounds={{ min: 0, max: 2 }} step={0.1} disabled={reasoning} shown={reasoning ? 1 : undefined} />
        <NumberField label={t.maxTokens} tip={t.maxTokensTip} field="max_tokens" bounds={{ min: 256, max: maxOut ?? MAX_TOKENS_FALLBACK, integer: true }} step={256}
          placeholder={maxOut ? t.noLimitMax(grouping.format(maxOut)) : t.noLimit} />
        <NumberField label={t.contextWindow} tip={t.contextWindowTip} field="context_window" bounds={{ min: 1024, max: maxCtx ?? CONTEXT_FALLBACK, integer: true }} step={1024}
          placeholder={maxCtx ? t.contextDefault(grouping.format(maxCtx)) : t.noLimit} />
        {contextWindow !== null && contextWindow < MIN_CONTEXT_RECOMMENDED && <div className="text-xs text-amber-600">{t.minRecommended(MIN_CONTEXT_RECOMMENDED)}</div>}
        {contextWindow === null && !maxCtx && <div className="text-xs text-amber-600">{t.noLimitWarning}</div>}
        <button type="button" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)} className="flex items-center gap-1 text-sm">
          <ChevronDown className={advanced ? "size-4" : "size-4 -rotate-90"} />{t.advanced}
        </button>
        {advanced && (
          <>
            <NumberField label={t.topP} tip={t.topPTip} field="top_p" bounds={{ min: 0, max: 1 }} step={0.05} placeholder={t.disabled} disabled={reasoning} />
            <NumberField label={t.topK} tip={t.topKTip} field="top_k" bounds={{ min: 1, max: 100, integer: true }} step={1} placeholder={t.disabled} />
            <NumberField label={t.repeatPenalty} tip={t.repeatPenaltyTip} field="repeat_penalty" bounds={{ min: 0, max: 2 }} step={0.1} placeholder={t.disabled} />
          </>
        )}
      </PopoverContent>
    </Popover>
  );
}
