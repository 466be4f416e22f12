// The usage-survey reminder: seeded on the first check, shown again 30 days after it was last shown. Only the
// configuration read from the back end counts, never the placeholder.
import { toast } from "sonner";
import { AlertDialog, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { nowSeconds } from "@/lib/utils";
import { texts } from "@/texts";
import type { AppConfig, ConfigChange } from "./ConfigProvider";

export { SURVEY_URL } from "@/lib/deployment";
import { SURVEY_URL } from "@/lib/deployment";
export const SURVEY_PERIOD_S = 30 * 86_400;

export type SurveyDecision = "seed" | "show" | "wait";

export function surveyDecision(lastShownAt: number | null | undefined, now: number): SurveyDecision {
  if (lastShownAt === null || lastShownAt === undefined) return "seed";
  return now - lastShownAt >= SURVEY_PERIOD_S ? "show" : "wait";
}

const stamp: ConfigChange = (c: AppConfig) => ({ ...c, survey_last_shown_at: nowSeconds() });

export function SurveyReminderDialog({ open, loaded, updateConfig, onClose }: { open: boolean; loaded: boolean; updateConfig: (change: ConfigChange) => Promise<unknown>; onClose: () => void }) {
  const openSurvey = async () => {
    try {
      await invoke("open_url_in_browser", { url: SURVEY_URL });
    } catch (error) {
      // The survey was not shown to the user: the reminder stays due and comes back at the next check.
      logger.error("SurveyReminder", "Failed to open survey URL", errorText(error));
      toast.error(texts.survey.openFailed);
      onClose();
      return;
    }
    if (loaded) {
      try {
        await updateConfig(stamp);
      } catch (error) {
        logger.error("SurveyReminder", "Failed to update survey timestamp", errorText(error));
      }
    }
    onClose();
  };
  return (
    <AlertDialog open={open}>
      <AlertDialogContent onEscapeKeyDown={(e) => e.preventDefault()}>
        <AlertDialogTitle>{texts.survey.title}</AlertDialogTitle>
        <AlertDialogDescription>{texts.survey.body}</AlertDialogDescription>
        <div className="flex justify-end">
          <Button onClick={() => void openSurvey()}>{texts.survey.open}</Button>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}

/** Runs the survey step of the post-sign-in checks; resolves true when the reminder is to open. */
export async function checkSurvey(config: AppConfig, updateConfig: (change: ConfigChange) => Promise<unknown>): Promise<boolean> {
  const decision = surveyDecision(config.survey_last_shown_at, nowSeconds());
  if (decision === "seed") {
    await updateConfig(stamp).catch((error) => logger.warn("SurveyReminder", "Failed to seed survey timestamp", errorText(error)));
    return false;
  }
  return decision === "show";
}
