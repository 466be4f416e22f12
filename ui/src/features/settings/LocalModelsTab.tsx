// LocalModelsTab "Recursos ML": the local model files and native libraries usable offline, which are installed and
// the space they take; downloads with a progress bar and deletion behind a confirmation.
import { useState } from "react";
import { Download, Loader2, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { shownText } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { RestartNotice, restartProgram, useRestartStore } from "@/features/setup/restartNotice";
import { SettingsRow, SettingsSection } from "./SettingsRow";
import { canDelete, formatMegabytes, useLocalModels, type LocalModel } from "./useLocalModels";

const t = texts.localModels;
const orange = "border-orange-500 text-orange-600 hover:bg-orange-50 dark:hover:bg-orange-950";

export function LocalModelsTab() {
  const m = useLocalModels();
  const [toDelete, setToDelete] = useState<LocalModel | null>(null);
  const restartNeeded = useRestartStore((s) => s.needed);

  if (m.isLoading) {
    return (
      <div data-testid="local-models-loading">
        <SettingsSection title={t.title}>
          {[0, 1, 2, 3].map((i) => <div key={i} className="my-3 h-8 animate-pulse rounded bg-muted" />)}
        </SettingsSection>
      </div>
    );
  }

  const installedCount = m.models.filter((x) => x.installed).length;
  return (
    <div>
      <SettingsSection title={t.title}>
        <SettingsRow title={t.usedSpace} description={t.installedCount(installedCount, m.models.length)}>
          <span className="font-mono text-sm text-muted-foreground">{formatMegabytes(m.totalInstalledMb)}</span>
        </SettingsRow>
        {restartNeeded && <div className="px-3 pb-3"><RestartNotice onRestart={restartProgram} /></div>}
      </SettingsSection>
      <SettingsSection title={t.available}>
        {m.models.map((model) => {
          const downloading = m.downloadingModel === model.variant;
          return (
            <div key={model.variant} className="border-b px-3 py-4" data-variant={model.variant}>
              <div className="flex items-center justify-between gap-3">
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="text-sm font-semibold">{model.name}</span>
                    <span className={cn("rounded-full px-2 py-0.5 text-[10px] font-medium",
                      model.installed ? "bg-primary text-primary-foreground" : "bg-secondary text-secondary-foreground")}>
                      {model.installed ? t.installed : t.notInstalled}
                    </span>
                    <span className="text-xs text-muted-foreground">{formatMegabytes(model.size_mb)}</span>
                  </div>
                  <p className="text-xs text-muted-foreground">{model.description}</p>
                  {model.installed && model.location && (
                    <p className="truncate font-mono text-[11px] text-muted-foreground" title={model.location}>{model.location}</p>
                  )}
                </div>
                {downloading ? (
                  <Button variant="outline" size="sm" disabled><Loader2 className="size-4 animate-spin" />{t.downloading}</Button>
                ) : canDelete(model) ? (
                  <Button variant="outline" size="sm" className={orange} onClick={() => setToDelete(model)}><Trash2 className="size-4" />{t.remove}</Button>
                ) : !model.installed && model.downloadable ? (
                  <Button variant="outline" size="sm" onClick={() => void m.downloadModel(model.variant)}><Download className="size-4" />{t.download}</Button>
                ) : !model.installed ? (
                  <span className="text-xs text-muted-foreground">{t.manual}</span>
                ) : null}
              </div>
              {downloading && m.downloadProgress && (
                <div className="mt-2">
                  <div className="h-1 overflow-hidden rounded-full bg-muted" role="progressbar" aria-label={model.name}
                    aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(m.downloadProgress.percentage)}>
                    <div className="h-full bg-primary transition-all" style={{ width: `${Math.min(100, Math.max(0, m.downloadProgress.percentage))}%` }} />
                  </div>
                  <p className="mt-1 text-[10px] text-muted-foreground">{m.downloadProgress.message ? shownText(m.downloadProgress.message, "progress") : t.percent(m.downloadProgress.percentage)}</p>
                </div>
              )}
            </div>
          );
        })}
      </SettingsSection>

      <AlertDialog open={toDelete !== null} onOpenChange={(open) => !open && setToDelete(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{toDelete ? t.removeTitle(toDelete.name) : ""}</AlertDialogTitle>
          <AlertDialogDescription>{toDelete ? t.removeText(formatMegabytes(toDelete.size_mb)) : ""}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild>
              <Button
                className="bg-orange-600 text-white hover:bg-orange-700"
                onClick={() => {
                  const model = toDelete;
                  setToDelete(null);
                  if (model) void m.deleteModel(model.variant);
                }}
              >
                {t.remove}
              </Button>
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
