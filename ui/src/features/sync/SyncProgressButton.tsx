// SyncProgressButton: the title bar's sign of running synchronisations. It shows only while at least one runs,
// with a badge when several do, and opens its popover by itself when the first one starts: one row per running
// source with its pipeline steps, a progress bar, the latest message and a cancel button.
import { useEffect, useRef, useState } from "react";
import { Check, Circle, Loader2, X } from "lucide-react";
import { Popover, PopoverContent, PopoverTrigger, Tooltip } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { PIPELINE_STEPS, stepStateOf, type StepState } from "./pipelineSteps";
import { sourceLabel, useSyncProgressStore, useSyncStore, type PipelineProgress, type SyncSource } from "./syncStore";
import { shownText } from "@/lib/backendText";

const t = texts.sync;

export function SyncProgressButton() {
  const progress = useSyncProgressStore((s) => s.progress);
  const keys = Object.keys(progress);
  const [open, setOpen] = useState(false);
  const previous = useRef(0);
  useEffect(() => {
    if (previous.current === 0 && keys.length > 0) setOpen(true);
    if (keys.length === 0) setOpen(false);
    previous.current = keys.length;
  }, [keys.length]);
  if (keys.length === 0) return null;
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger aria-label={t.progressTitle} className="relative flex size-8 items-center justify-center rounded-md hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring outline-none">
        <Loader2 className="size-4 animate-spin" aria-hidden />
        {keys.length > 1 && (
          <span data-testid="sync-badge" className="absolute -right-0.5 -top-0.5 flex size-4 items-center justify-center rounded-full bg-primary text-[10px] text-primary-foreground">
            {keys.length}
          </span>
        )}
      </PopoverTrigger>
      {/* It opens by itself when a run starts: focus stays where the user is working. */}
      <PopoverContent align="end" sideOffset={8} className="w-80 p-0" onOpenAutoFocus={(e) => e.preventDefault()}>
        <section aria-label={t.progressTitle}>
          <h3 className="px-3 pt-3 text-xs font-medium uppercase text-muted-foreground">{t.progressTitle}</h3>
          <ul className="divide-y">
            {keys.map((key) => <SyncProgressRow key={key} source={key} record={progress[key]} />)}
          </ul>
        </section>
      </PopoverContent>
    </Popover>
  );
}

function SyncProgressRow({ source, record }: { source: string; record: PipelineProgress }) {
  const cancelling = useSyncProgressStore((s) => s.cancelling[source] === true);
  const percentage = Math.max(0, Math.min(100, Number(record.percentage) || 0));
  return (
    <li className="space-y-1.5 px-3 py-2.5" data-sync-source={source}>
      <div className="flex items-center justify-between gap-2 text-sm font-medium">
        <span>{sourceLabel(source)}</span>
        {cancelling ? (
          <Loader2 className="size-3.5 animate-spin text-muted-foreground" aria-label={t.cancelling} />
        ) : record.cancellable ? (
          <Tooltip side="left" content={t.cancel}>
            <button
              type="button"
              aria-label={t.cancel}
              onClick={() => void useSyncStore.getState().cancelSync(source as SyncSource)}
              className="rounded p-0.5 text-muted-foreground outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
            >
              <X className="size-3.5" />
            </button>
          </Tooltip>
        ) : null}
      </div>
      <PipelineStepper record={record} />
      <div role="progressbar" aria-label={sourceLabel(source)} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percentage)} className="h-1.5 overflow-hidden rounded-full bg-muted">
        <div className="h-full bg-primary transition-[width]" style={{ width: `${percentage}%` }} />
      </div>
      <div className="flex items-center justify-between gap-2 text-xs text-muted-foreground">
        <span className="truncate">{shownText(record.message, "progress")}</span>
        <span className="shrink-0 tabular-nums">{Math.round(percentage)}%</span>
      </div>
    </li>
  );
}

const stepIcon: Record<StepState, React.ReactNode> = {
  completed: <Check className="size-3 text-green-600" aria-hidden />,
  active: <Loader2 className="size-3 animate-spin text-primary" aria-hidden />,
  pending: <Circle className="size-3 opacity-40" aria-hidden />,
  failed: <X className="size-3 text-destructive" aria-hidden />,
};

const stepText: Record<StepState, string> = {
  completed: "text-green-600",
  active: "font-medium text-primary",
  pending: "opacity-40",
  failed: "text-destructive",
};

function PipelineStepper({ record }: { record: PipelineProgress }) {
  return (
    <ol className="flex items-center gap-1 text-[10px]">
      {PIPELINE_STEPS.map((step, i) => {
        const state = stepStateOf(step, record);
        return (
          <li key={step} className="flex items-center gap-1" data-step={step} data-state={state}>
            {i > 0 && <span className="opacity-40" aria-hidden>→</span>}
            {stepIcon[state]}
            <span className={cn(stepText[state])}>{t.steps[step]}</span>
          </li>
        );
      })}
    </ol>
  );
}
