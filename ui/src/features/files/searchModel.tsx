// The local search model as the files screen sees it: whether it is installed, and its download from the notice
// shown while it is not. The back end refuses indexing without it with its own fixed text, recognised here so the
// user reads the Spanish notice instead.
import { useCallback, useEffect } from "react";
import { toast } from "sonner";
import { AlertTriangle, Download, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { create } from "zustand";
import { searchModelTexts as t } from "./texts";

const MODULE = "searchModel";
const EMBEDDING_VARIANT = "multilingual_e5_small";
/** The back end's answer to indexing while the model is missing. */
export const MODEL_NOT_INSTALLED = "Embedding model not installed";

export const isModelNotInstalled = (raw: string): boolean => raw.trim() === MODEL_NOT_INSTALLED;

interface SearchModelState {
  /** null until known. */
  installed: boolean | null;
  downloading: boolean;
  check(): Promise<void>;
  download(): Promise<void>;
}

export const useSearchModelStore = create<SearchModelState>()((set, get) => ({
  installed: null,
  downloading: false,
  async check() {
    try {
      const list = await invoke<{ variant?: string; installed?: boolean }[]>("get_available_models");
      const entry = Array.isArray(list) ? list.find((m) => m.variant === EMBEDDING_VARIANT) : undefined;
      set({ installed: entry ? entry.installed === true : null });
    } catch (error) {
      logger.error(MODULE, "Failed to read the models", errorText(error));
    }
  },
  async download() {
    if (get().downloading) return;
    set({ downloading: true });
    try {
      await invoke("download_fastembed");
      set({ installed: true });
      toast.success(t.installed);
    } catch (error) {
      logger.error(MODULE, "Search model download failed", errorText(error));
      toast.error(t.downloadFailed);
    } finally {
      set({ downloading: false });
      void get().check();
    }
  },
}));

/** The notice above the files while the search model is missing, with its download. */
export function SearchModelNotice() {
  const installed = useSearchModelStore((s) => s.installed);
  const downloading = useSearchModelStore((s) => s.downloading);
  const check = useCallback(() => void useSearchModelStore.getState().check(), []);
  useEffect(check, [check]);
  if (installed !== false) return null;
  return (
    <div role="alert" className="flex items-start gap-3 border-b bg-amber-50 p-3 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-100">
      <AlertTriangle className="mt-0.5 size-4 shrink-0" />
      <div className="flex-1">
        <p className="font-semibold">{t.missingTitle}</p>
        <p>{t.missingBody}</p>
      </div>
      <Button size="sm" onClick={() => void useSearchModelStore.getState().download()} disabled={downloading}>
        {downloading ? <Loader2 className="size-4 animate-spin" /> : <Download className="size-4" />}
        {downloading ? t.downloading : t.download}
      </Button>
    </div>
  );
}

/** The Spanish text for an indexing failure: the notice's title when the model is missing, else `raw`. */
export function indexingFailureText(raw: string): string {
  if (!isModelNotInstalled(raw)) return raw;
  // The notice appears (or stays) so the download is one click away.
  useSearchModelStore.setState({ installed: false });
  return t.missingTitle;
}
