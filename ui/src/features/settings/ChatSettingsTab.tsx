// ChatSettingsTab "Chat": the AI permissions card, with a switch per configured external server whose tools may run
// without asking. Each change is merged into a freshly read configuration and saved at once; the chat applies it
// from its next turn. While a save runs the controls wait; a failed save puts the
// shown value back as it was.
import { useEffect, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { toast } from "sonner";
import { shownError } from "@/lib/backendText";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { useConfig } from "@/features/shell/ConfigProvider";
import { texts } from "@/texts";
import { SettingsRow, SettingsSection, Toggle } from "./SettingsRow";
import { voiceEnabledIn } from "@/features/voice/useVoiceEnabled";
import { allowedServersOf, permissionsOf, withAllowedServer, withPermissions, type PermissionMode, type ToolPermissions } from "./toolPermissions";

const t = texts.aiSettings.permissions;
const MODES: [PermissionMode, string][] = [["block", t.block], ["ask", t.ask], ["allow", t.allow]];

function ModeChoice({ label, value, disabled, onChange }: { label: string; value: PermissionMode; disabled: boolean; onChange(mode: PermissionMode): void }) {
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-x-4 gap-y-1 pt-2">
      {MODES.map(([mode, text]) => (
        <label key={mode} className={cn("flex items-center gap-1.5 text-sm", disabled && "opacity-50")}>
          <input type="radio" name={label} value={mode} checked={value === mode} disabled={disabled} onChange={() => onChange(mode)} className="accent-primary" />
          {text}
        </label>
      ))}
    </div>
  );
}

/** What running without asking lets the AI do. */
const AllowWarning = ({ text }: { text: string }) => (
  <span role="alert" className="mt-2 flex items-start gap-1.5 rounded-md border border-destructive/50 p-2 text-destructive">
    <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden />{text}
  </span>
);

export function ChatSettingsTab() {
  const { config, loaded, updateConfig } = useConfig();
  // The choice being saved shows at once; it gives way to the saved configuration, or to the old value on failure.
  const [pending, setPending] = useState<Partial<ToolPermissions> | null>(null);
  const shown = { ...permissionsOf(config), ...pending };

  const save = async (patch: Partial<ToolPermissions>) => {
    setPending(patch);
    try {
      await updateConfig((fresh) => withPermissions(fresh, patch));
    } catch (error) {
      toast.error(t.saveFailed, { description: shownError(error) });
    } finally {
      setPending(null);
    }
  };
  const off = !loaded || pending !== null;

  return (
    <>
    <SettingsSection title={t.title}>
      <SettingsRow
        title={t.fileEdits}
        description={<>{t.fileEditsText}<ModeChoice label={t.fileEdits} value={shown.file_edits} disabled={off} onChange={(m) => void save({ file_edits: m })} /></>}
        className="[&>div:first-child]:!max-w-full"
      />
      <SettingsRow
        title={t.shell}
        description={
          <>
            {t.shellText}
            {t.shellSamples.map((sample, i) => <span key={sample}>{i > 0 && ", "}<code className="rounded bg-muted px-1">{sample}</code></span>)}
            {t.shellTextEnd}
            <ModeChoice label={t.shell} value={shown.shell_exec} disabled={off} onChange={(m) => void save({ shell_exec: m })} />
            {shown.shell_exec === "allow" && <AllowWarning text={t.shellAllowWarning} />}
          </>
        }
        className="[&>div:first-child]:!max-w-full"
      />
      <SettingsRow title={t.subAgents} description={t.subAgentsText}>
        <Toggle label={t.subAgents} checked={!shown.block_sub_agents} disabled={off} onChange={(on) => void save({ block_sub_agents: !on })} />
      </SettingsRow>
      <ExternalServerSwitches />
    </SettingsSection>
    <VoiceSettings />
    </>
  );
}

/** The configured external servers, by name, as `list_external_servers` lists them (none when it fails). */
function useExternalServerNames(): string[] {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    invoke<{ name?: unknown }[] | null>("list_external_servers")
      .then((list) => {
        if (live && Array.isArray(list)) setNames(list.map((s) => s?.name).filter((n): n is string => typeof n === "string"));
      })
      .catch((error) => logger.warn("ChatSettingsTab", "The external servers could not be listed", { error: String(error) }));
    return () => void (live = false);
  }, []);
  return names;
}

/** One switch per configured external server: on, its tools run without asking (`tool_permissions.allowed_servers`). */
function ExternalServerSwitches() {
  const e = texts.aiSettings.externalServers;
  const { config, loaded, updateConfig } = useConfig();
  const servers = useExternalServerNames();
  const [pending, setPending] = useState<{ server: string; allowed: boolean } | null>(null);
  const allowed = new Set(allowedServersOf(config));
  if (pending) {
    if (pending.allowed) allowed.add(pending.server);
    else allowed.delete(pending.server);
  }
  const save = async (server: string, on: boolean) => {
    setPending({ server, allowed: on });
    try {
      await updateConfig((fresh) => withAllowedServer(fresh, server, on));
    } catch (error) {
      toast.error(t.saveFailed, { description: shownError(error) });
    } finally {
      setPending(null);
    }
  };
  if (servers.length === 0) return null;
  return (
    <SettingsRow
      title={e.title}
      className="[&>div:first-child]:!max-w-full"
      description={
        <>
          {e.text}
          <ul className="flex flex-col gap-2 pt-2">
            {servers.map((server) => (
              <li key={server} className="flex items-center justify-between gap-2 text-sm text-foreground">
                <span className="min-w-0 break-all font-mono">{server}</span>
                <Toggle label={e.allowLabel(server)} checked={allowed.has(server)} disabled={!loaded || pending !== null} onChange={(on) => void save(server, on)} />
              </li>
            ))}
          </ul>
          {servers.some((server) => allowed.has(server)) && <AllowWarning text={e.warning} />}
        </>
      }
    />
  );
}

/** The "Voz" switch: `voice.enabled`, which shows the speaker button under the assistant's answers. */
function VoiceSettings() {
  const { config, loaded, updateConfig } = useConfig();
  const [pending, setPending] = useState<boolean | null>(null);
  const enabled = pending ?? voiceEnabledIn(config);
  const save = async (on: boolean) => {
    setPending(on);
    try {
      await updateConfig((fresh) => {
        const voice = typeof fresh.voice === "object" && fresh.voice !== null ? fresh.voice : {};
        return { ...fresh, voice: { ...voice, enabled: on } };
      });
    } catch (error) {
      toast.error(texts.voice.saveFailed, { description: shownError(error) });
    } finally {
      setPending(null);
    }
  };
  return (
    <SettingsSection title={texts.voice.settingsTitle}>
      <SettingsRow title={texts.voice.settingsTitle} description={texts.voice.settingsText}>
        <Toggle label={texts.voice.settingsTitle} checked={enabled} disabled={!loaded || pending !== null} onChange={(on) => void save(on)} />
      </SettingsRow>
    </SettingsSection>
  );
}
