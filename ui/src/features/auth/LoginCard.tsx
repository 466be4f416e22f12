// LoginCard: the e-mail field, its checks before a sign-in starts, and the waiting dialog of a started sign-in.
import { useEffect, useRef, useState } from "react";
import { AlertCircle, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { isAllowedEmail, useAllowedDomains } from "./allowedDomains";
import { useAuth } from "./AuthProvider";
import { LoginWaitDialog } from "./LoginWaitDialog";

/** The inline message for `email`, or null when a sign-in may start. */
export function validateEmail(email: string, domains: readonly string[]): string | null {
  const trimmed = email.trim();
  if (!trimmed) return texts.login.emptyEmail;
  if (!trimmed.includes("@")) return texts.login.invalidEmail;
  if (!isAllowedEmail(trimmed, domains)) return texts.login.domainNotAllowed;
  return null;
}

function MicrosoftMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 21 21" aria-hidden="true">
      <rect x="1" y="1" width="9" height="9" fill="#f25022" />
      <rect x="11" y="1" width="9" height="9" fill="#7fba00" />
      <rect x="1" y="11" width="9" height="9" fill="#00a4ef" />
      <rect x="11" y="11" width="9" height="9" fill="#ffb900" />
    </svg>
  );
}

export function LoginCard() {
  const { loading, error, loginWithMicrosoft, cancelLogin } = useAuth();
  const domains = useAllowedDomains();
  const [email, setEmail] = useState("");
  const [inline, setInline] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  // The waiting dialog belongs to a sign-in started here; it closes whenever that sign-in ends.
  useEffect(() => {
    if (!loading) setWaiting(false);
  }, [loading]);
  // The field is disabled during the start-up check, so a focus asked for at mount is lost: it is given once the
  // field can take it, and again after a sign-in ends.
  useEffect(() => {
    if (!loading) field.current?.focus();
  }, [loading]);

  const submit = () => {
    if (loading) return;
    const message = validateEmail(email, domains);
    setInline(message);
    if (message) return;
    logger.info("LoginCard", "Starting login with email", { email: email.trim() });
    setWaiting(true);
    void loginWithMicrosoft(email.trim());
  };

  return (
    <div className="rounded-2xl border bg-card p-8 shadow-2xl">
      <h2 className="text-2xl font-bold">{texts.login.heading}</h2>
      <p className="mt-1 text-sm text-muted-foreground">{texts.login.exclusive}</p>

      {error && (
        <div role="alert" className="mt-5 flex gap-3 rounded-lg border border-red-300 bg-red-50 p-3 text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200">
          <AlertCircle className="mt-0.5 size-4 shrink-0" />
          <div>
            <p className="text-sm font-semibold">{texts.login.errorTitle}</p>
            <p className="text-sm">{error}</p>
          </div>
        </div>
      )}

      <div className="mt-6 flex flex-col gap-2">
        <input
          ref={field}
          type="email"
          autoFocus
          aria-label="Email"
          placeholder={texts.login.emailPlaceholder}
          value={email}
          disabled={loading}
          onChange={(e) => {
            setEmail(e.target.value);
            setInline(null);
          }}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            // The waiting dialog opens within this key press: without this the same press would reach its
            // focused button and cancel the sign-in it just started.
            e.preventDefault();
            submit();
          }}
          className="h-10 rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
        />
        {inline && <p className="text-sm text-red-600">{inline}</p>}
      </div>

      <Button className="mt-4 w-full" size="lg" disabled={loading || !email.trim()} onClick={submit}>
        {loading ? <Loader2 className="size-4 animate-spin" /> : <MicrosoftMark />}
        {loading ? texts.login.connecting : texts.login.button}
      </Button>

      <div className="mt-6 rounded-lg border border-blue-200 bg-blue-50 p-3 dark:border-blue-900 dark:bg-blue-950">
        <p className="text-xs font-semibold text-blue-900 dark:text-blue-200">{texts.login.allowedDomains}</p>
        <div className="mt-2 flex flex-wrap gap-1.5">
          {domains.map((d) => (
            <span key={d} className="rounded-full bg-blue-100 px-2 py-0.5 text-[11px] text-blue-800 dark:bg-blue-900 dark:text-blue-100">
              {d}
            </span>
          ))}
        </div>
      </div>

      <p className="mt-4 text-center text-[11px] text-muted-foreground">{texts.login.consent}</p>

      <LoginWaitDialog
        open={waiting && loading}
        onCancel={() => {
          setWaiting(false);
          cancelLogin();
        }}
      />
    </div>
  );
}
