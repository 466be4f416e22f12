// SetupDialog: the first-run set-up, a modal of three steps that cannot be closed (no close button, Escape and
// clicks outside are ignored). It ends by restarting the program when something installed asks for it, else by
// closing.
import { Check } from "lucide-react";
import { AlertDialog, AlertDialogContent, AlertDialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import type { SetupStep } from "./setupStore";
import { InstallationStep, TutorialStep, WelcomeStep } from "./SetupSteps";
import { useSetup, useSetupTaskEvents } from "./useSetup";

const STEPS: SetupStep[] = ["welcome", "installation", "tutorial"];

function StepIndicator({ current }: { current: SetupStep }) {
  const at = STEPS.indexOf(current);
  return (
    <ol className="flex items-center justify-center" aria-label={texts.setup.title}>
      {STEPS.map((step, i) => (
        <li key={step} className="flex items-center">
          {i > 0 && <span className={cn("mx-2 h-0.5 w-12", i <= at ? "bg-primary" : "bg-muted")} aria-hidden />}
          <span
            aria-label={texts.setup.steps[i]}
            aria-current={i === at ? "step" : undefined}
            className={cn(
              "flex size-8 items-center justify-center rounded-full border-2 text-sm font-semibold",
              i < at && "border-primary bg-primary text-primary-foreground",
              i === at && "border-primary text-primary",
              i > at && "border-muted text-muted-foreground",
            )}
          >
            {i < at ? <Check className="size-4" /> : i + 1}
          </span>
        </li>
      ))}
    </ol>
  );
}

export function SetupDialog({ open, onFinished }: { open: boolean; onFinished: () => void }) {
  useSetupTaskEvents();
  const { currentStep } = useSetup();
  return (
    <AlertDialog open={open}>
      <AlertDialogContent
        aria-describedby={undefined}
        onEscapeKeyDown={(e) => e.preventDefault()}
        className="max-h-[calc(100vh-2rem)] max-w-[36rem] gap-5 overflow-y-auto"
      >
        <AlertDialogTitle className="sr-only">{texts.setup.title}</AlertDialogTitle>
        <StepIndicator current={currentStep} />
        {currentStep === "welcome" && <WelcomeStep />}
        {currentStep === "installation" && <InstallationStep />}
        {currentStep === "tutorial" && <TutorialStep onFinished={onFinished} />}
      </AlertDialogContent>
    </AlertDialog>
  );
}
