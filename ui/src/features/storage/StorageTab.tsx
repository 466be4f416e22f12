// StorageTab "Almacenamiento": how much space the data takes and where it lives, and the maintenance actions, each
// behind a confirmation.
import { useState } from "react";
import { FolderOpen, Loader2, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { SettingsRow, SettingsSection } from "@/features/settings/SettingsRow";
import { cacheItem, modelsItem, texts } from "@/texts";
import { formatBytes, formatCount, useStorageMaintenance } from "./useStorageMaintenance";

const t = texts.storage;
type Confirm = "logs" | "embeddings" | "indexed" | "reset" | "uninstall";

const value = "font-mono text-sm text-muted-foreground";
const orange = "border-orange-500 text-orange-600 hover:bg-orange-50 dark:hover:bg-orange-950";

export function StorageTab() {
  const m = useStorageMaintenance();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const s = m.stats;

  if (m.isLoading) {
    return (
      <div data-testid="storage-loading">
        <SettingsSection title={t.infoTitle}>
          {[0, 1, 2, 3].map((i) => <div key={i} className="my-3 h-8 animate-pulse rounded bg-muted" />)}
        </SettingsSection>
      </div>
    );
  }

  const icon = m.isClearing ? <Loader2 className="size-4 animate-spin" /> : <Trash2 className="size-4" />;
  const run: Record<Confirm, () => Promise<void>> = {
    logs: m.clearLogs, embeddings: m.clearEmbeddings, indexed: m.clearIndexedFiles, reset: m.resetApplication, uninstall: m.uninstallApp,
  };
  const dialogs: Record<Confirm, { title: string; body: React.ReactNode; confirm: string; tone: string; red?: boolean }> = {
    logs: { title: t.clearLogs, body: t.clearLogsText, confirm: t.clear, tone: "" },
    embeddings: { title: t.clearEmbeddings, body: t.clearEmbeddingsText, confirm: t.clearEmbeddingsConfirm, tone: "bg-orange-600 text-white hover:bg-orange-700" },
    indexed: { title: t.clearIndexed, body: t.clearIndexedText, confirm: t.clearIndexedConfirm, tone: "bg-orange-600 text-white hover:bg-orange-700" },
    reset: {
      title: t.reset, red: true, confirm: t.resetConfirm, tone: "bg-destructive text-white hover:bg-destructive/90",
      body: (
        <>
          <strong className="block text-red-600">{t.irreversible}</strong>
          <span className="mt-2 block">{t.willDelete}</span>
          <ul className="ml-5 list-disc">{t.resetItems.map((x) => <li key={x}>{x}</li>)}</ul>
          <span className="mt-2 block">{t.resetNote}</span>
        </>
      ),
    },
    uninstall: {
      title: t.uninstallTitle, red: true, confirm: t.uninstallConfirm, tone: "bg-destructive text-white hover:bg-destructive/90",
      body: (
        <>
          <strong className="block text-red-600">{t.irreversible}</strong>
          <span className="mt-2 block">{t.willDelete}</span>
          <ul className="ml-5 list-disc">
            <li>{t.uninstallDatabase}</li>
            <li>{modelsItem(formatBytes(s?.modelsSizeBytes ?? 0))}</li>
            <li>{cacheItem(formatBytes(s?.fastembedCacheSizeBytes ?? 0))}</li>
            <li>{t.uninstallCredentials}</li>
            <li>{t.uninstallSettings}</li>
          </ul>
          <span className="mt-2 block">{texts.updates.programStays}</span>
          <span className="mt-2 block font-mono">{t.totalToFree} {formatBytes(s?.totalAllDataBytes ?? 0)}</span>
        </>
      ),
    },
  };
  const d = confirm ? dialogs[confirm] : null;

  return (
    <div>
      <SettingsSection title={t.infoTitle}>
        <SettingsRow title={t.totalTitle} description={t.totalDescription}><span className={value}>{formatBytes(s?.totalAllDataBytes ?? 0)}</span></SettingsRow>
        <SettingsRow title={t.database} description={`${formatCount(s?.totalFiles ?? 0)}${t.indexedFilesSuffix}`}><span className={value}>{formatBytes(s?.databaseSizeBytes ?? 0)}</span></SettingsRow>
        <SettingsRow title={t.embeddings} description={`${formatCount(s?.totalEmbeddings ?? 0)}${t.vectorsSuffix}`}><span className={value}>{`${formatCount(s?.filesWithEmbeddings ?? 0)}${t.filesSuffix}`}</span></SettingsRow>
        <SettingsRow title={t.logs} description={t.logsDescription}><span className={value}>{formatBytes(s?.logsSizeBytes ?? 0)}</span></SettingsRow>
      </SettingsSection>
      <SettingsSection title={t.locationTitle}>
        <SettingsRow title={t.dataFolder} description={<span className="block truncate font-mono text-[11px]" title={s?.dataPath}>{s?.dataPath ?? ""}</span>}>
          <Button variant="outline" size="sm" onClick={() => void m.openDataFolder()}><FolderOpen className="size-4" />{t.open}</Button>
        </SettingsRow>
        <SettingsRow title={t.logsFolder} description={<span className="block truncate font-mono text-[11px]" title={s?.logsPath}>{s?.logsPath ?? ""}</span>}>
          <Button variant="outline" size="sm" onClick={() => void m.openLogsFolder()}><FolderOpen className="size-4" />{t.open}</Button>
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t.cleanupTitle}>
        <SettingsRow title={t.clearLogs} description={t.clearLogsDescription}>
          <Button variant="outline" size="sm" disabled={m.isClearing} onClick={() => setConfirm("logs")}>{icon}{t.clear}</Button>
        </SettingsRow>
        <SettingsRow title={t.clearEmbeddings} description={t.clearEmbeddingsDescription}>
          <Button variant="outline" size="sm" className={orange} disabled={m.isClearing} onClick={() => setConfirm("embeddings")}>{icon}{t.remove}</Button>
        </SettingsRow>
        <SettingsRow title={t.clearIndexed} description={t.clearIndexedDescription}>
          <Button variant="outline" size="sm" className={orange} disabled={m.isClearing} onClick={() => setConfirm("indexed")}>{icon}{t.remove}</Button>
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t.dangerTitle}>
        <SettingsRow className="mb-2 rounded-md border border-red-300 dark:border-red-900" title={<span className="text-red-600">{t.reset}</span>} description={t.resetDescription}>
          <Button variant="destructive" size="sm" disabled={m.isClearing} onClick={() => setConfirm("reset")}>{icon}{t.resetButton}</Button>
        </SettingsRow>
        <SettingsRow className="rounded-md border border-red-300 dark:border-red-900" title={<span className="text-red-600">{t.uninstall}</span>} description={t.uninstallDescription}>
          <Button variant="destructive" size="sm" disabled={m.isClearing} onClick={() => setConfirm("uninstall")}>{icon}{t.uninstallButton}</Button>
        </SettingsRow>
      </SettingsSection>

      <AlertDialog open={d !== null} onOpenChange={(open) => !open && setConfirm(null)}>
        <AlertDialogContent>
          <AlertDialogTitle className={cn(d?.red && "text-red-600")}>{d?.title}</AlertDialogTitle>
          <AlertDialogDescription asChild><div className="text-sm text-muted-foreground">{d?.body}</div></AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild>
              <Button
                className={d?.tone}
                onClick={() => {
                  const which = confirm;
                  setConfirm(null);
                  if (which) void run[which]();
                }}
              >
                {d?.confirm}
              </Button>
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
