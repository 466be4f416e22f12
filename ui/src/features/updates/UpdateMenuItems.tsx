// The help menu's entries for updates: "Novedades" (the release notes) and the update entry, which shows the
// running check or download and is disabled meanwhile.
import { FileText, Loader2, RefreshCw } from "lucide-react";
import { DropdownMenuItem } from "@/components/ui/menu";
import { texts } from "@/texts";
import type { Updater } from "./useUpdater";

export function updateEntryLabel(updater: Pick<Updater, "checking" | "installing" | "progress">, developerMode: boolean): string {
  if (updater.installing) return updater.progress > 0 ? `${texts.updates.downloadingEntry} ${updater.progress}%` : texts.updates.downloadingEntry;
  if (updater.checking) return texts.updates.checkingEntry;
  return developerMode ? texts.updates.checkForUpdates + texts.updates.betaSuffix : texts.updates.checkForUpdates;
}

export function UpdateMenuItems({ updater, developerMode, onReleaseNotes, onCheck }: {
  updater: Updater;
  developerMode: boolean;
  onReleaseNotes: () => void;
  onCheck: () => void;
}) {
  const busy = updater.checking || updater.installing;
  return (
    <>
      <DropdownMenuItem onSelect={onReleaseNotes}>
        <FileText />
        {texts.updates.releaseNotes}
      </DropdownMenuItem>
      <DropdownMenuItem disabled={busy} onSelect={onCheck}>
        {busy ? <Loader2 className="animate-spin" /> : <RefreshCw />}
        {updateEntryLabel(updater, developerMode)}
      </DropdownMenuItem>
    </>
  );
}
