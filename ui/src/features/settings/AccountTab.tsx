// AccountTab: who is signed in, and signing out.
import { AlertTriangle, Building2, CheckCircle2, Loader2, LogOut, Mail, User } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useAuth } from "@/features/auth/AuthProvider";
import { initials, safePicture } from "@/features/auth/displayName";
import { texts } from "@/texts";
import { SettingsRow, SettingsSection } from "./SettingsRow";

const t = texts.settings.account;

/** "job title · department", or whichever of the two is present; null when neither is. */
export function workLine(jobTitle?: string | null, department?: string | null): string | null {
  const parts = [jobTitle?.trim(), department?.trim()].filter((p): p is string => !!p);
  return parts.length ? parts.join(" · ") : null;
}

export function AccountTab() {
  const { loading, isAuthenticated, user, logout } = useAuth();
  if (loading) {
    return (
      <SettingsSection>
        <div className="flex justify-center py-8">
          <Loader2 className="size-6 animate-spin text-muted-foreground" />
        </div>
      </SettingsSection>
    );
  }
  if (!isAuthenticated || !user) {
    return (
      <SettingsSection>
        <SettingsRow title={t.notSignedIn} description={t.notSignedInDescription}>
          <span className="flex items-center gap-1.5 text-sm text-amber-600">
            <AlertTriangle className="size-4" />
            {t.offline}
          </span>
        </SettingsRow>
      </SettingsSection>
    );
  }
  const work = workLine(user.job_title, user.department);
  return (
    <SettingsSection>
      <SettingsRow
        title={
          <span className="flex items-center gap-3">
            {safePicture(user.picture) ? (
              <img src={safePicture(user.picture)!} alt="" className="size-10 rounded-full object-cover" />
            ) : (
              <span className="flex size-10 items-center justify-center rounded-full bg-primary/15 text-sm font-semibold text-primary">{initials(user.name)}</span>
            )}
            {user.name}
          </span>
        }
        description={
          <span className="flex items-center gap-1.5 pl-[3.25rem]">
            <Mail className="size-3" />
            {user.email}
          </span>
        }
      />
      {work && (
        <SettingsRow title={<span className="flex items-center gap-1.5"><Building2 className="size-4" />{t.work}</span>} description={work} />
      )}
      {user.manager_name && (
        <SettingsRow title={<span className="flex items-center gap-1.5"><User className="size-4" />{t.manager}</span>} description={user.manager_name} />
      )}
      <SettingsRow title={t.connection} description={t.connectionDescription}>
        <span className="flex items-center gap-1.5 text-sm text-green-600">
          <CheckCircle2 className="size-4" />
          {t.connected}
        </span>
      </SettingsRow>
      <SettingsRow title={t.logout} description={t.logoutDescription}>
        <Button variant="outline" size="sm" onClick={() => void logout()}>
          <LogOut className="size-4" />
          {t.logout}
        </Button>
      </SettingsRow>
    </SettingsSection>
  );
}
