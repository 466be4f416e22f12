// Whether the program must start again for what was installed, and the notice that says so. The image model is
// chosen once, when the program starts; the text-embedding model and the PDF library are taken up on first use, so
// only a MobileNet file that was really written (not one the back end already had) asks for a restart. The set-up
// and the "Recursos ML" tab both record their downloads here and both show the same notice from it.
import { useState } from "react";
import { RefreshCw } from "lucide-react";
import { create } from "zustand";
import { Button } from "@/components/ui/button";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

/** The back end's answer to a download of a model it already holds. */
export const ALREADY_INSTALLED = "Model already installed";
const READ_AT_START = new Set(["download_mobilenet"]);

/** Whether a successful `command` that answered `message` installed something read only at start-up. */
export function installNeedsRestart(command: string, message: string | null | undefined): boolean {
  return READ_AT_START.has(command) && message !== ALREADY_INSTALLED;
}

interface RestartState {
  needed: boolean;
  /** Records a successful download; `message` is the back end's answer, null when a task report ended it. */
  installed(command: string, message: string | null): void;
}

export const useRestartStore = create<RestartState>()((set) => ({
  needed: false,
  installed: (command, message) => {
    if (installNeedsRestart(command, message)) set({ needed: true });
  },
}));

/** Asks the shell to start the program again; false (logged) when it refused. */
export async function restartProgram(): Promise<boolean> {
  try {
    await invoke("plugin:process|restart");
    return true;
  } catch (error) {
    logger.error("restartNotice", "Failed to restart application", errorText(error));
    return false;
  }
}

export function RestartNotice({ onRestart }: { onRestart: () => Promise<boolean> }) {
  const t = texts.setup;
  const [restarting, setRestarting] = useState(false);
  const restart = async () => {
    setRestarting(true);
    // On success the process is replaced; the button comes back only when something failed.
    if (!(await onRestart())) setRestarting(false);
  };
  return (
    <div className="flex flex-col gap-3 rounded-md border border-primary/40 bg-primary/5 p-3" data-restart-notice>
      <div>
        <h3 className="text-sm font-semibold">{t.restartTitle}</h3>
        <p className="text-xs text-muted-foreground"><strong>{t.restartImportant}</strong>{t.restartText}</p>
      </div>
      <Button className="w-full" disabled={restarting} onClick={() => void restart()}>
        <RefreshCw className={cn("size-4", restarting && "animate-spin")} />
        {restarting ? t.restarting : t.restartButton}
      </Button>
    </div>
  );
}
