// useSetup: the first-run set-up's store with the operations its steps call, and the download progress followed
// from the back end's task reports while the steps are mounted.
import { useCallback, useEffect } from "react";
import { errorText, invoke, listen, releaseWhenSettled } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { useSetupStore, type TaskPayload } from "./setupStore";

const MODULE = "useSetup";

/** Records the user's address for the back end's requests; false when it could not be saved. */
export async function saveUserEmail(email: string): Promise<boolean> {
  try {
    await invoke("save_user_email", { email });
    logger.info(MODULE, "User email saved successfully");
    return true;
  } catch (error) {
    logger.error(MODULE, "Failed to save user email", errorText(error));
    return false;
  }
}

/** Marks set-up as done and restarts the program; false (logged) when either step failed. */
export async function restartApp(): Promise<boolean> {
  try {
    await invoke("mark_setup_complete");
    logger.info(MODULE, "Setup marked as complete, restarting application");
    await invoke("plugin:process|restart");
    return true;
  } catch (error) {
    logger.error(MODULE, "Failed to restart application", errorText(error));
    return false;
  }
}

/** Marks set-up as done without a restart (nothing installed needs one); false (logged) when that failed. */
export async function finishSetup(): Promise<boolean> {
  try {
    await invoke("mark_setup_complete");
    logger.info(MODULE, "Setup marked as complete");
    return true;
  } catch (error) {
    logger.error(MODULE, "Failed to mark setup as complete", errorText(error));
    return false;
  }
}

/** Follows the back end's task reports for the set-up's downloads; mounted once, by the set-up dialog. */
export function useSetupTaskEvents() {
  useEffect(() => {
    const pending = listen<TaskPayload>("task-status-update", (e) => useSetupStore.getState().applyTaskEvent(e.payload));
    return () => releaseWhenSettled(pending);
  }, []);
}

export function useSetup() {
  const state = useSetupStore();
  const save = useCallback(saveUserEmail, []);
  const restart = useCallback(restartApp, []);
  const finish = useCallback(finishSetup, []);
  return { ...state, saveUserEmail: save, restartApp: restart, finishSetup: finish };
}
