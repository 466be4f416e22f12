// The update notices of the help menu: the "updated" toast after a restart into a new version, and one shared
// toast ("app-update") that offers a found update, shows the download, the manual check and its failures.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { desktop } from "@/lib/desktop";
import { readStorage, removeStorage } from "@/lib/storage";
import { texts } from "@/texts";
import { UPDATED_FROM_KEY, useUpdater, type UpdateRecord, type Updater } from "./useUpdater";

export const UPDATE_TOAST_ID = "app-update";
const UPDATED_TOAST_MS = 10_000;

export interface UpdateNotices {
  updater: Updater;
  notesOpen: boolean;
  setNotesOpen: (open: boolean) => void;
  /** The menu's update entry: a loading toast, then exactly one of: the update, "up to date", the failure. */
  checkFromMenu: () => Promise<void>;
}

export function useUpdateNotices(): UpdateNotices {
  const [notesOpen, setNotesOpen] = useState(false);
  const installRef = useRef<() => void>(() => undefined);
  const offer = useCallback((update: UpdateRecord) => {
    toast.message(texts.updates.available(update.version), {
      id: UPDATE_TOAST_ID,
      duration: Infinity,
      description: undefined,
      // The toast stays: it turns into the download's progress (and, on failure, the error) in place.
      action: {
        label: texts.updates.install,
        onClick: (event) => {
          event.preventDefault();
          installRef.current();
        },
      },
    });
  }, []);
  const updater = useUpdater(offer);
  installRef.current = () => void updater.install();

  // After a restart into a new version: say so once, then forget the version the installation started from.
  useEffect(() => {
    let cancelled = false;
    void desktop.version().then(
      (running) => {
        if (cancelled) return;
        const from = readStorage(UPDATED_FROM_KEY);
        if (from !== null && from !== running) {
          toast.success(texts.updates.updatedTo(running), {
            duration: UPDATED_TOAST_MS,
            action: { label: texts.updates.viewReleaseNotes, onClick: () => setNotesOpen(true) },
          });
        }
        removeStorage(UPDATED_FROM_KEY);
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);

  const { installing, progress, error, checking } = updater;
  useEffect(() => {
    if (!installing) return;
    toast(progress > 0 ? texts.updates.downloadingPercent(progress) : texts.updates.downloading, {
      id: UPDATE_TOAST_ID,
      duration: Infinity,
      description: undefined,
      action: undefined,
    });
  }, [installing, progress]);

  useEffect(() => {
    if (error === null || checking || installing) return;
    toast.error(texts.updates.failed, { id: UPDATE_TOAST_ID, description: error, action: undefined, duration: undefined });
  }, [error, checking, installing]);

  const { checkNow, lastCheckFailed } = updater;
  const checkFromMenu = useCallback(async () => {
    toast.loading(texts.updates.checking, { id: UPDATE_TOAST_ID, description: undefined, action: undefined });
    const update = await checkNow();
    // A found update replaced the loading toast through `offer`; a failure through the error notice.
    if (update === null && !lastCheckFailed()) {
      toast.success(texts.updates.upToDate, { id: UPDATE_TOAST_ID, duration: undefined, description: undefined });
    }
  }, [checkNow, lastCheckFailed]);

  return { updater, notesOpen, setNotesOpen, checkFromMenu };
}
