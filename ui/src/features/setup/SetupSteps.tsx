// The three steps of the first-run set-up: welcome (the user's address), installation (requirements, downloads)
// and tips (a restart when something installed is read only at start-up).
import { useEffect, useState } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, Download, Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useAuth } from "@/features/auth/AuthProvider";
import { isAllowedEmail, useAllowedDomains } from "@/features/auth/allowedDomains";
import { initials, safePicture } from "@/features/auth/displayName";
import { useTheme } from "@/features/shell/ThemeProvider";
import { shownText } from "@/lib/backendText";
import { USER_GUIDE_URL } from "@/lib/deployment";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { RestartNotice, useRestartStore } from "./restartNotice";
import { useSetupStore, type DownloadState, type ModelKey } from "./setupStore";
import { useSetup } from "./useSetup";

const t = texts.setup;

function Alert({ tone, title, children }: { tone: "red" | "amber"; title: string; children: React.ReactNode }) {
  const red = tone === "red";
  return (
    <div
      role="alert"
      className={cn(
        "rounded-md border p-3 text-sm",
        red ? "border-red-300 bg-red-50 text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200"
          : "border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-900 dark:bg-amber-950 dark:text-amber-200",
      )}
    >
      <div className="mb-1 flex items-center gap-2 font-semibold">
        {red ? <AlertCircle className="size-4" /> : <AlertTriangle className="size-4" />}
        {title}
      </div>
      {children}
    </div>
  );
}

export function WelcomeStep() {
  const { user } = useAuth();
  const domains = useAllowedDomains();
  const { saveUserEmail, setCurrentStep } = useSetup();
  const { theme } = useTheme();
  const [saving, setSaving] = useState(false);
  const email = user?.email?.trim() ?? "";
  const allowed = email !== "" && isAllowedEmail(email, domains);
  const picture = safePicture(user?.picture);
  const dark = theme === "dark" || (theme === "system" && document.documentElement.classList.contains("dark"));

  const next = async () => {
    setSaving(true);
    // The address only feeds the back end's request header; the set-up goes on whatever the answer.
    await saveUserEmail(email);
    setSaving(false);
    setCurrentStep("installation");
  };

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col items-center gap-2 text-center">
        <img src={dark ? "/logo-mark-grey.svg" : "/logo-mark.svg"} alt="" className="size-20" />
        <h2 className="text-xl font-semibold">{t.welcomeTitle}</h2>
        <p className="text-sm text-muted-foreground">{t.welcomeText}</p>
      </div>
      <div className="flex items-center gap-3 rounded-md border p-3">
        {picture ? (
          <img src={picture} alt="" className="size-10 rounded-full object-cover" />
        ) : (
          <span className="flex size-10 shrink-0 items-center justify-center rounded-full bg-primary/15 text-sm font-semibold text-primary">
            {initials(user?.name)}
          </span>
        )}
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{user?.name?.trim() || t.defaultName}</div>
          <div className="truncate text-xs text-muted-foreground">{email}</div>
        </div>
        {allowed ? (
          <CheckCircle2 className="size-5 text-green-600" aria-label={t.emailAllowed} />
        ) : (
          <AlertCircle className="size-5 text-red-600" aria-label={t.emailRejected} />
        )}
      </div>
      {!allowed && (
        <Alert tone="red" title={t.unauthorizedTitle}>
          {t.unauthorizedText(domains.join(", "))}
        </Alert>
      )}
      <div className="flex justify-end">
        <Button disabled={!allowed || saving} onClick={() => void next()}>
          {saving ? <Loader2 className="size-4 animate-spin" /> : <CheckCircle2 className="size-4" />}
          {saving ? t.saving : t.continue}
        </Button>
      </div>
    </div>
  );
}

const CHIP: Record<DownloadState["status"], string> = {
  completed: "bg-green-100 text-green-800 dark:bg-green-950 dark:text-green-200",
  installing: "bg-blue-100 text-blue-800 dark:bg-blue-950 dark:text-blue-200",
  error: "bg-red-100 text-red-800 dark:bg-red-950 dark:text-red-200",
  pending: "bg-muted text-muted-foreground",
};

function ModelCard({ id, state }: { id: ModelKey; state: DownloadState }) {
  const model = t.models[id];
  const icon = {
    completed: <CheckCircle2 className="size-5" />,
    installing: <Loader2 className="size-5 animate-spin" />,
    error: <AlertCircle className="size-5" />,
    pending: <Download className="size-5" />,
  }[state.status];
  return (
    <div className="rounded-md border p-3" data-model={id} data-status={state.status}>
      <div className="flex items-start gap-3">
        <span className={cn("flex size-10 shrink-0 items-center justify-center rounded-md", CHIP[state.status])}>{icon}</span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center justify-between gap-2">
            <span className="text-sm font-semibold">{model.name}</span>
            <span className={cn("rounded-full px-2 py-0.5 text-xs font-medium", CHIP[state.status])}>{t.chip[state.status]}</span>
          </div>
          <p className="text-xs text-muted-foreground">{model.description}</p>
          <p className="text-xs text-muted-foreground">{t.sizeLabel}{model.size}</p>
        </div>
      </div>
      {state.status === "installing" && (
        <div className="mt-2">
          <div className="h-1.5 overflow-hidden rounded-full bg-muted" role="progressbar" aria-label={model.name}
            aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(state.progress)}>
            <div className="h-full bg-primary transition-all" style={{ width: `${Math.min(100, Math.max(0, state.progress))}%` }} />
          </div>
          <div className="mt-1 flex justify-between text-xs text-muted-foreground">
            <span className="truncate">{state.message ? shownText(state.message, "progress") : t.preparing}</span>
            <span>{`${Math.round(state.progress)}%`}</span>
          </div>
        </div>
      )}
      {state.status === "completed" && <p className="mt-2 text-xs text-green-700 dark:text-green-400">{t.doneLine}</p>}
    </div>
  );
}

export function InstallationStep() {
  const { requirements: r, mobilenet, embeddings, isInstalling, installAttempted, checkRequirements, installModels, setCurrentStep } = useSetup();
  const [started, setStarted] = useState(false);
  useEffect(() => {
    if (!r.checked && !r.checking) void checkRequirements();
    // Only on entry: a failed check is repeated by the button.
  }, []);

  const heading = <h2 className="text-center text-xl font-semibold">{t.installTitle}</h2>;
  if (r.checking || !r.checked) {
    return (
      <div className="flex flex-col items-center gap-3">
        {heading}
        <p className="text-sm text-muted-foreground">{t.checkingText}</p>
        <Loader2 className="size-8 animate-spin text-primary" />
        <p className="text-xs text-muted-foreground">{t.checkingCompat}</p>
      </div>
    );
  }
  if (!r.mobilenetOk || !r.fastembedOk) {
    return (
      <div className="flex flex-col gap-3">
        {heading}
        <p className="text-center text-sm text-muted-foreground">{t.requirementsProblems}</p>
        <Alert tone="red" title={t.requirementsTitle}>
          {r.mobilenetIssues.length > 0 && (
            <div className="mt-1"><strong>{t.mobilenetLabel}</strong><ul className="ml-5 list-disc">{r.mobilenetIssues.map((x) => <li key={x}>{x}</li>)}</ul></div>
          )}
          {r.fastembedIssues.length > 0 && (
            <div className="mt-1"><strong>{t.embeddingsLabel}</strong><ul className="ml-5 list-disc">{r.fastembedIssues.map((x) => <li key={x}>{x}</li>)}</ul></div>
          )}
          <p className="mt-2">{t.requirementsHint}</p>
        </Alert>
        <div className="flex justify-end">
          <Button variant="outline" onClick={() => void checkRequirements()}><RefreshCw className="size-4" />{t.retry}</Button>
        </div>
      </div>
    );
  }

  const done = mobilenet.status === "completed" && embeddings.status === "completed";
  const failed = (["mobilenet", "embeddings"] as const).filter((k) => (k === "mobilenet" ? mobilenet : embeddings).status === "error");
  // After a full run, what could not be downloaded is left out rather than holding the user on this step.
  const canContinue = done || (installAttempted && !isInstalling && failed.length > 0);
  const warnings = [
    ...r.mobilenetWarnings.map((w) => t.mobilenetPrefix + w),
    ...r.fastembedWarnings.map((w) => t.embeddingsPrefix + w),
  ];
  const intro = isInstalling ? t.installing : done ? t.installed : failed.length > 0 && installAttempted ? t.partlyInstalled : t.installIntro;
  const install = () => {
    setStarted(true);
    void installModels();
  };

  return (
    <div className="flex flex-col gap-3">
      {heading}
      <p className="text-center text-sm text-muted-foreground">{intro}</p>
      {warnings.length > 0 && !isInstalling && !done && (
        <Alert tone="amber" title={t.warningsTitle}>
          {warnings.map((w) => <p key={w}>{w}</p>)}
        </Alert>
      )}
      {failed.length > 0 && (
        <Alert tone="red" title={t.installErrorTitle}>
          {failed.map((k) => {
            const s = k === "mobilenet" ? mobilenet : embeddings;
            return (
              <div key={k} className="mt-1">
                <p><strong>{t.models[k].name}:</strong> {s.error}</p>
                {s.detail && <p className="break-words text-xs opacity-80">{s.detail}</p>}
              </div>
            );
          })}
          {canContinue && <p className="mt-2">{t.continueWithout}</p>}
        </Alert>
      )}
      <ModelCard id="mobilenet" state={mobilenet} />
      <ModelCard id="embeddings" state={embeddings} />
      {/* Kept in view when a small window makes the step scroll. */}
      <div className="sticky -bottom-6 -mb-6 flex justify-end gap-2 bg-background pb-6 pt-2">
        {!started && !done && (
          <Button disabled={isInstalling} onClick={install}><Download className="size-4" />{t.installButton}</Button>
        )}
        {isInstalling && <Button disabled><Loader2 className="size-4 animate-spin" />{t.installingButton}</Button>}
        {failed.length > 0 && !isInstalling && (
          <Button variant="outline" onClick={install}><RefreshCw className="size-4" />{t.retry}</Button>
        )}
        {canContinue && <Button onClick={() => setCurrentStep("tutorial")}><CheckCircle2 className="size-4" />{t.continue}</Button>}
      </div>
    </div>
  );
}

export function TutorialStep({ onFinished }: { onFinished: () => void }) {
  const { restartApp, finishSetup } = useSetup();
  const restartNeeded = useRestartStore((s) => s.needed);
  const [finishing, setFinishing] = useState(false);
  const finish = async () => {
    setFinishing(true);
    if (await finishSetup()) onFinished();
    else setFinishing(false);
  };
  const installed = useSetupStore((s) => [s.mobilenet, s.embeddings].filter((d) => d.status === "completed").length);
  const none = installed === 0;
  const tipFirst = none ? t.tipFirstTextWithout : installed < 2 ? t.tipFirstTextPartly : t.tipFirstText;
  const card = "flex gap-3 rounded-md border p-3";
  const number = "flex size-7 shrink-0 items-center justify-center rounded-full bg-primary/15 text-sm font-semibold text-primary";
  return (
    <div className="flex flex-col gap-3">
      <div className="text-center">
        <h2 className="text-xl font-semibold">{none ? t.tutorialTitleWithout : t.tutorialTitle}</h2>
        <p className="text-sm text-muted-foreground">{none ? t.tutorialTextWithout : t.tutorialText}</p>
      </div>
      <div className={card}>
        <span className={number}>1</span>
        <div><h3 className="text-sm font-semibold">{t.tipFirstTitle}</h3><p className="text-xs text-muted-foreground">{tipFirst}</p></div>
      </div>
      <div className={card}>
        <span className={number}>2</span>
        <div>
          <h3 className="text-sm font-semibold">{t.tipManualTitle}</h3>
          <p className="text-xs text-muted-foreground">{t.tipManualText}</p>
          <a href={USER_GUIDE_URL} className="text-xs font-medium text-link hover:underline">{t.manualLink}</a>
        </div>
      </div>
      {restartNeeded ? (
        <RestartNotice onRestart={restartApp} />
      ) : (
        <Button className="w-full" disabled={finishing} onClick={() => void finish()}>
          {finishing ? <Loader2 className="size-4 animate-spin" /> : <CheckCircle2 className="size-4" />}
          {t.finishButton}
        </Button>
      )}
    </div>
  );
}
