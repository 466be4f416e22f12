// useLocalModels: the local model files and libraries of the "Recursos ML" tab, their download (one followed at a
// time, its progress taken from the back end's "downloadfile" task reports) and their deletion.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { useEvents } from "@/lib/useEvents";
import { texts } from "@/texts";
import { ALREADY_INSTALLED, useRestartStore } from "@/features/setup/restartNotice";

const MODULE = "useLocalModels";

export interface LocalModel {
  name: string;
  variant: string;
  size_mb: number;
  installed: boolean;
  downloadable: boolean;
  location: string | null;
  description: string;
}

export interface DownloadProgress {
  percentage: number;
  message?: string;
}

/** The download command of each variant the tab can download; no other variant is offered for download. */
export const DOWNLOAD_COMMANDS: Readonly<Record<string, string>> = {
  mobilenetv3_small: "download_mobilenet",
  multilingual_e5_small: "download_fastembed",
  pdfium: "download_pdfium",
};


/** 1,024 MB and more in GB with one decimal (1200 → "1.2 GB"); less as whole megabytes (464 → "464 MB"). */
export function formatMegabytes(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

/** Whether the tab offers deleting `model`: only what it could download again. */
export const canDelete = (model: LocalModel) => model.installed && model.downloadable;

interface TaskPayload {
  task_type?: string;
  status?: string;
  progress?: { percentage?: number | null; message?: string | null } | null;
}

export function useLocalModels() {
  const [models, setModels] = useState<LocalModel[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [downloadingModel, setDownloadingModel] = useState<string | null>(null);
  const [downloadProgress, setDownloadProgress] = useState<DownloadProgress | null>(null);
  // The followed download, readable by a command's late answer (a second download replaces it).
  const followed = useRef<string | null>(null);

  const load = useCallback(async () => {
    try {
      const list = await invoke<LocalModel[]>("get_available_models");
      setModels(Array.isArray(list) ? list : []);
    } catch (error) {
      logger.error(MODULE, "Failed to load models", errorText(error));
      setModels([]);
    } finally {
      setIsLoading(false);
    }
  }, []);

  useEffect(() => void load(), [load]);

  const finish = () => {
    followed.current = null;
    setDownloadingModel(null);
    setDownloadProgress(null);
  };

  useEvents({
    "task-status-update": (raw) => {
      const task = raw as TaskPayload | null;
      if (!downloadingModel || !task || String(task.task_type ?? "").toLowerCase() !== "downloadfile") return;
      if (task.progress) {
        const p = task.progress.percentage;
        setDownloadProgress({ percentage: typeof p === "number" && Number.isFinite(p) ? p : 0, message: task.progress.message ?? undefined });
      }
      if (task.status === "completed") {
        finish();
        void load();
      } else if (task.status === "failed") {
        finish();
      }
    },
  });

  const downloadModel = useCallback(async (variant: string) => {
    const command = DOWNLOAD_COMMANDS[variant];
    if (!command) return;
    followed.current = variant;
    setDownloadingModel(variant);
    setDownloadProgress({ percentage: 0 });
    try {
      const status = await invoke<{ success?: boolean; message?: string }>(command);
      if (status?.message === ALREADY_INSTALLED) logger.info(MODULE, "Model already installed", { variant });
      if (status?.success !== false) useRestartStore.getState().installed(command, status?.message ?? null);
      // The command answers once its download has ended (the events may already have said so).
      if (followed.current === variant) finish();
      void load();
    } catch (error) {
      logger.error(MODULE, "Download failed", { variant, error: errorText(error) });
      if (followed.current === variant) finish();
      // A refused command starts no task, so nothing else would tell the user.
      const name = models.find((m) => m.variant === variant)?.name ?? variant;
      toast.error(texts.localModels.downloadFailed(name), { description: shownError(error) });
    }
  }, [load, models]);

  const deleteModel = useCallback(async (variant: string) => {
    try {
      await invoke("delete_model", { modelVariant: variant });
      await load();
    } catch (error) {
      logger.warn(MODULE, "Failed to delete model", { variant, error: errorText(error) });
    }
  }, [load]);

  const totalInstalledMb = models.filter((m) => m.installed).reduce((sum, m) => sum + (m.size_mb || 0), 0);
  return { models, isLoading, downloadingModel, downloadProgress, downloadModel, deleteModel, totalInstalledMb };
}
