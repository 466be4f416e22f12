// SetupStore: the state of the first-run set-up (which step is shown, the two model downloads, the requirement
// checks) and the operations that drive it. Global, so every step sees the same values; it lives for the page's
// life, so a reload starts again at the welcome step and what the back end already holds answers "installed".
//
// Downloads run one after the other. The back end answers a download command once the download has ended and
// reports its progress as "downloadfile" task events meanwhile; the first such task seen while a download is
// current is taken as that download's task, so a late report of an earlier download never moves the next one.
// A model that cannot be downloaded (no network, no download for it in this version) is left in "error" and the
// sequence goes on, so the set-up shows at once everything that is missing and can be finished without it.
import { create } from "zustand";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { useRestartStore } from "./restartNotice";

const MODULE = "useSetup";
const t = texts.setup;

export type SetupStep = "welcome" | "installation" | "tutorial";
export type ModelKey = "mobilenet" | "embeddings";
export type DownloadStatus = "pending" | "installing" | "completed" | "error";

export interface DownloadState {
  status: DownloadStatus;
  progress: number;
  message?: string;
  /** Spanish sentence shown to the user. */
  error?: string;
  /** The back end's own text of the failure, shown under the sentence. */
  detail?: string;
}

export interface Requirements {
  checked: boolean;
  checking: boolean;
  mobilenetOk: boolean;
  fastembedOk: boolean;
  mobilenetIssues: string[];
  fastembedIssues: string[];
  mobilenetWarnings: string[];
  fastembedWarnings: string[];
}

export interface TaskPayload {
  id?: string;
  task_type?: string;
  status?: string;
  progress?: { percentage?: number | null; message?: string | null } | null;
  error?: string | null;
}

interface CapabilityResult {
  can_run?: boolean;
  missing_requirements?: string[];
  warnings?: string[];
}

interface DownloadAnswer {
  success?: boolean;
  message?: string;
}

// The back end's own words when a failed task carries no text (English, as every back-end text).
const DOWNLOAD_FAILED = "Download failed";

const MODELS: { key: ModelKey; command: string; label: string }[] = [
  { key: "mobilenet", command: "download_mobilenet", label: "MobileNet" },
  { key: "embeddings", command: "download_fastembed", label: "FastEmbed" },
];

export const initialRequirements: Requirements = {
  checked: false, checking: false, mobilenetOk: true, fastembedOk: true,
  mobilenetIssues: [], fastembedIssues: [], mobilenetWarnings: [], fastembedWarnings: [],
};
const pendingDownload = (): DownloadState => ({ status: "pending", progress: 0 });

export interface SetupState {
  currentStep: SetupStep;
  mobilenet: DownloadState;
  embeddings: DownloadState;
  requirements: Requirements;
  isInstalling: boolean;
  /** The installation sequence has run to its end at least once (whatever its outcome). */
  installAttempted: boolean;
  setCurrentStep(step: SetupStep): void;
  setDownload(key: ModelKey, state: DownloadState): void;
  checkRequirements(): Promise<boolean>;
  installModels(): Promise<boolean>;
  /** Applies one "task-status-update" payload to the current download. */
  applyTaskEvent(payload: TaskPayload | null): void;
}

/**
 * The Spanish sentence for a download that failed with `raw`: a command this back end does not have means the
 * version cannot download that model; anything else is a download that did not get through.
 */
export function downloadFailureText(raw: string): string {
  return /^Command \S+ not found$/.test(raw.trim()) ? t.downloadUnavailable : t.downloadFailed;
}

// The download in progress: its model, its task once known, and how it ends.
interface CurrentDownload {
  key: ModelKey;
  taskId: string | null;
  settled: boolean;
  /** `message`: the command's answer; null when the task's report ended the download (a task means a real one). */
  resolve(message: string | null): void;
  reject(raw: string): void;
}
let current: CurrentDownload | null = null;
// Tasks already taken by an earlier download: their late reports belong to no current download.
const usedTaskIds = new Set<string>();

export const useSetupStore = create<SetupState>()((set, get) => {
  const update = (key: ModelKey, patch: Partial<DownloadState>) =>
    set({ [key]: { ...get()[key], ...patch } } as Pick<SetupState, ModelKey>);

  const download = (key: ModelKey, command: string) =>
    new Promise<void>((resolve, reject) => {
      const entry: CurrentDownload = {
        key, taskId: null, settled: false,
        resolve: (message) => {
          if (entry.settled) return;
          entry.settled = true;
          useRestartStore.getState().installed(command, message);
          update(key, { status: "completed", progress: 100, error: undefined, detail: undefined });
          resolve();
        },
        reject: (raw) => {
          if (entry.settled) return;
          entry.settled = true;
          // The back end's own words stay in the log; the screen shows their Spanish form.
          update(key, { status: "error", error: downloadFailureText(raw), detail: shownError(raw) });
          reject(new Error(raw));
        },
      };
      current = entry;
      set({ [key]: { status: "installing", progress: 0 } } as Pick<SetupState, ModelKey>);
      invoke<DownloadAnswer>(command).then(
        (answer) => {
          // The command answers once the download has ended: success means the file is in place.
          if (answer?.success) entry.resolve(answer.message ?? null);
          else entry.reject(answer?.message || DOWNLOAD_FAILED);
        },
        (error) => entry.reject(errorText(error)),
      );
    });

  return {
    currentStep: "welcome",
    mobilenet: pendingDownload(),
    embeddings: pendingDownload(),
    requirements: initialRequirements,
    isInstalling: false,
    installAttempted: false,
    setCurrentStep: (currentStep) => set({ currentStep }),
    setDownload: (key, state) => set({ [key]: state } as Pick<SetupState, ModelKey>),

    async checkRequirements() {
      set({ requirements: { ...get().requirements, checking: true, checked: false } });
      try {
        const [mobilenet, fastembed] = await Promise.all([
          invoke<CapabilityResult>("check_feature_capability", { featureName: "mobilenet" }),
          invoke<CapabilityResult>("check_feature_capability", { featureName: "fastembed" }),
        ]);
        const requirements: Requirements = {
          checked: true, checking: false,
          mobilenetOk: mobilenet?.can_run === true, fastembedOk: fastembed?.can_run === true,
          mobilenetIssues: mobilenet?.missing_requirements ?? [], fastembedIssues: fastembed?.missing_requirements ?? [],
          mobilenetWarnings: mobilenet?.warnings ?? [], fastembedWarnings: fastembed?.warnings ?? [],
        };
        set({ requirements });
        logger.info(MODULE, "Requirements checked", { mobilenet: requirements.mobilenetOk, fastembed: requirements.fastembedOk });
        return requirements.mobilenetOk && requirements.fastembedOk;
      } catch (error) {
        logger.error(MODULE, "Failed to check requirements", errorText(error));
        set({
          requirements: {
            ...initialRequirements, checked: true, mobilenetOk: false, fastembedOk: false,
            mobilenetIssues: [t.checkFailed], fastembedIssues: [t.checkFailed],
          },
        });
        return false;
      }
    },

    async installModels() {
      if (get().isInstalling) return false;
      logger.info(MODULE, "Starting model installation");
      set({ isInstalling: true });
      let allInstalled = true;
      for (const { key, command, label } of MODELS) {
        logger.info(MODULE, `Starting ${label} download`);
        try {
          await download(key, command);
          logger.info(MODULE, `${label} download completed`);
        } catch (error) {
          allInstalled = false;
          logger.error(MODULE, "Installation failed", { model: label, error: errorText(error) });
        }
      }
      current = null;
      logger.info(MODULE, "Starting PDFium download (background)");
      try {
        await invoke("download_pdfium");
        logger.info(MODULE, "PDFium download completed");
      } catch (error) {
        logger.warn(MODULE, "PDFium download failed (non-critical)", errorText(error));
      }
      set({ isInstalling: false, installAttempted: true });
      return allInstalled;
    },

    applyTaskEvent(payload) {
      const entry = current;
      if (!entry || entry.settled || !payload) return;
      if (String(payload.task_type ?? "").toLowerCase() !== "downloadfile") return;
      const id = typeof payload.id === "string" ? payload.id : null;
      if (id !== null) {
        if (entry.taskId === null) {
          if (usedTaskIds.has(id)) return;
          entry.taskId = id;
          usedTaskIds.add(id);
        } else if (entry.taskId !== id) {
          return;
        }
      }
      const p = payload.progress;
      if (p) {
        const percentage = typeof p.percentage === "number" && Number.isFinite(p.percentage) ? p.percentage : 0;
        update(entry.key, { progress: percentage, message: p.message ?? undefined });
      }
      if (payload.status === "completed") entry.resolve(null);
      else if (payload.status === "failed" || payload.status === "cancelled") entry.reject(payload.error || DOWNLOAD_FAILED);
    },
  };
});

/** Back to the first step with nothing checked or downloaded (tests only). */
export function resetSetupStore() {
  current = null;
  usedTaskIds.clear();
  useRestartStore.setState({ needed: false });
  useSetupStore.setState({
    currentStep: "welcome", mobilenet: pendingDownload(), embeddings: pendingDownload(),
    requirements: initialRequirements, isInstalling: false, installAttempted: false,
  });
}
