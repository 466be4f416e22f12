// The settings tabs of the calendar, Teams, e-mail and OneNote integrations: the integration's switch (with the
// sign-in hand-off of useIntegrationToggle), and for the synchronised sources their interval, history window and
// what to synchronise. While the integration is off its settings are shown faded and cannot be changed.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Loader2, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { SettingsRow, SettingsSection, Toggle, selectClass } from "@/features/settings/SettingsRow";
import { useSyncStore, type SyncSource } from "@/features/sync/syncStore";

import { useIntegrationToggle } from "../useIntegrationToggle";
import { toggledNotebooks } from "./selection";
import { useSyncConfig } from "./useSyncConfig";
import { DATE_AND_TIME, formatSpanishDate } from "@/lib/dates";

const t = texts.integrationSettings;

export function Spinner() {
  return (
    <div className="flex h-40 items-center justify-center">
      <Loader2 className="size-6 animate-spin text-muted-foreground" aria-label={t.loading} />
    </div>
  );
}

/** The first section of every tab: the integration's switch and, when known, when it last synchronised. */
export function IntegrationSwitch({ toggle, title, description, lastSync, extra }: {
  toggle: ReturnType<typeof useIntegrationToggle>; title: string; description: string; lastSync?: Date | null; extra?: React.ReactNode;
}) {
  return (
    <SettingsSection>
      <SettingsRow
        title={title}
        description={<>{description}{extra}{lastSync && <span className="block">{t.lastSync}{formatSpanishDate(lastSync, DATE_AND_TIME)}</span>}</>}
      >
        <Toggle label={title} checked={toggle.isEnabled} disabled={toggle.isUpdating} onChange={(on) => void toggle.toggle(on)} />
      </SettingsRow>
    </SettingsSection>
  );
}

export function ChoiceSelect({ label, value, choices, disabled, onChange }: {
  label: string; value: number; choices: [number, string][]; disabled: boolean; onChange(v: number): void;
}) {
  return (
    <select aria-label={label} className={selectClass} value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
      <option value="" disabled>{t.placeholder}</option>
      {choices.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
    </select>
  );
}

/** The sections below the switch: faded while the integration is off. */
export function Settings({ enabled, children }: { enabled: boolean; children: React.ReactNode }) {
  return <div className={cn(!enabled && "opacity-50")}>{children}</div>;
}

/**
 * A titled list of things to synchronise (notebooks, folders) with "Seleccionar todas"/"Deseleccionar" and
 * "Actualizar" beside its title while it has entries, and otherwise why it is empty with a button that loads it.
 */
export function ChoiceSection({ title, count, allOn, disabled, enabled, refreshing, emptyText, loadLabel, onToggleAll, onRefresh, children }: {
  title: string; count: number; allOn: boolean; disabled: boolean; enabled: boolean; refreshing: boolean; emptyText: string;
  loadLabel: string; onToggleAll(): void; onRefresh(): void; children: React.ReactNode;
}) {
  return (
    <section className="mb-6" aria-label={title}>
      <div className="mb-4 flex items-center gap-3">
        <h3 className="text-xs uppercase tracking-widest text-muted-foreground">{title}</h3>
        <div className="h-0.5 flex-1 bg-accent" />
        {count > 0 && (
          <>
            <Button variant="ghost" size="sm" disabled={disabled} onClick={onToggleAll}>{allOn ? t.deselect : t.selectAll}</Button>
            <Button variant="ghost" size="sm" disabled={disabled} onClick={onRefresh}>
              <RefreshCw className={cn("size-4", refreshing && "animate-spin")} />
              {t.refresh}
            </Button>
          </>
        )}
      </div>
      {count === 0 ? (
        <div className="flex flex-col items-start gap-2 px-3 text-sm text-muted-foreground">
          <p>{emptyText}</p>
          {enabled && (
            <Button variant="outline" size="sm" disabled={refreshing} onClick={onRefresh}>
              {refreshing ? t.loading : loadLabel}
            </Button>
          )}
        </div>
      ) : children}
    </section>
  );
}

/** The last synchronisation: a run that ended in this session, else the stored time. */
function lastSyncOf(source: SyncSource, stored: Date | null, status: Record<string, { lastSync: Date | null }>) {
  return status[source]?.lastSync ?? stored;
}

export function CalendarSettingsTab() {
  const toggle = useIntegrationToggle("calendar");
  if (toggle.isLoading) return <Spinner />;
  return <IntegrationSwitch toggle={toggle} title={t.calendar.title} description={t.calendar.description} />;
}

interface TeamsSyncConfig {
  sync_interval_minutes?: number;
  history_days?: number;
  include_chats?: boolean;
  include_channels?: boolean;
  include_files?: boolean;
}

const teamsSource = { load: "teams_get_sync_config", update: "teams_update_sync_config", event: "teams-config-updated", label: "Teams" };

export function TeamsSettingsTab() {
  const toggle = useIntegrationToggle("teams");
  const sync = useSyncConfig<TeamsSyncConfig>(teamsSource);
  const status = useSyncStore((s) => s.status);
  if (toggle.isLoading || sync.isLoading) return <Spinner />;
  const c = sync.config ?? {};
  const off = !toggle.isEnabled || sync.isSaving;
  return (
    <>
      <IntegrationSwitch toggle={toggle} title={t.teams.title} description={t.teams.description} lastSync={lastSyncOf("teams", toggle.lastSync, status)} />
      <Settings enabled={toggle.isEnabled}>
        <SettingsSection title={t.general}>
          <SettingsRow title={t.autoSync} description={t.teams.intervalDescription}>
            <ChoiceSelect label={t.autoSync} value={c.sync_interval_minutes ?? 0} choices={t.intervals} disabled={off} onChange={(v) => void sync.setField("sync_interval_minutes", v)} />
          </SettingsRow>
          <SettingsRow title={t.teams.history} description={t.teams.historyDescription}>
            <ChoiceSelect label={t.teams.history} value={c.history_days ?? 15} choices={t.historyDays} disabled={off} onChange={(v) => void sync.setField("history_days", v)} />
          </SettingsRow>
        </SettingsSection>
        <SettingsSection title={t.content}>
          <SettingsRow title={t.teams.chats} description={t.teams.chatsDescription}>
            <Toggle label={t.teams.chats} checked={c.include_chats ?? true} disabled={off} onChange={(v) => void sync.setField("include_chats", v)} />
          </SettingsRow>
          <SettingsRow title={t.teams.channels} description={t.teams.channelsDescription}>
            <Toggle label={t.teams.channels} checked={c.include_channels ?? true} disabled={off} onChange={(v) => void sync.setField("include_channels", v)} />
          </SettingsRow>
        </SettingsSection>
      </Settings>
    </>
  );
}

interface EmailSyncConfig {
  sync_interval_minutes?: number;
  history_days?: number;
  include_inbox?: boolean;
  include_sent?: boolean;
  include_drafts?: boolean;
  include_archive?: boolean;
  folders?: { folder_type?: string; local_count?: number }[];
}

const emailSource = {
  load: "email_get_sync_config", update: "email_update_sync_config", event: "email-config-updated", label: "Email",
  toSaved: (c: EmailSyncConfig): Partial<EmailSyncConfig> => ({
    history_days: c.history_days, sync_interval_minutes: c.sync_interval_minutes, include_inbox: c.include_inbox,
    include_sent: c.include_sent, include_drafts: c.include_drafts, include_archive: c.include_archive,
  }),
};

export function EmailSettingsTab() {
  const toggle = useIntegrationToggle("outlook");
  const sync = useSyncConfig<EmailSyncConfig>(emailSource);
  const status = useSyncStore((s) => s.status);
  if (toggle.isLoading || sync.isLoading) return <Spinner />;
  const c = sync.config ?? {};
  const off = !toggle.isEnabled || sync.isSaving;
  const folderText = (type: string, fallback: string) => {
    const folder = c.folders?.find((f) => f.folder_type === type);
    if (!folder) return fallback;
    return (folder.local_count ?? 0) > 0 ? t.email.synced(folder.local_count ?? 0) : t.email.noneSynced;
  };
  const rows: [keyof EmailSyncConfig, string, string, string, boolean][] = [
    ["include_inbox", "inbox", t.email.inbox, t.email.inboxDescription, true],
    ["include_sent", "sent", t.email.sent, t.email.sentDescription, true],
    ["include_drafts", "drafts", t.email.drafts, t.email.draftsDescription, false],
    ["include_archive", "archive", t.email.archive, t.email.archiveDescription, false],
  ];
  return (
    <>
      <IntegrationSwitch toggle={toggle} title={t.email.title} description={t.email.description} lastSync={lastSyncOf("email", toggle.lastSync, status)} />
      <Settings enabled={toggle.isEnabled}>
        <SettingsSection title={t.general}>
          <SettingsRow title={t.autoSync} description={t.email.intervalDescription}>
            <ChoiceSelect label={t.autoSync} value={c.sync_interval_minutes ?? 0} choices={t.intervals} disabled={off} onChange={(v) => void sync.setField("sync_interval_minutes", v)} />
          </SettingsRow>
          <SettingsRow title={t.email.history} description={t.email.historyDescription}>
            <ChoiceSelect label={t.email.history} value={c.history_days ?? 15} choices={t.historyDays} disabled={off} onChange={(v) => void sync.setField("history_days", v)} />
          </SettingsRow>
        </SettingsSection>
        <SettingsSection title={t.email.folders}>
          {rows.map(([field, type, title, fallback, fallbackOn]) => (
            <SettingsRow key={field} title={title} description={folderText(type, fallback)}>
              <Toggle label={title} checked={(c[field] as boolean | undefined) ?? fallbackOn} disabled={off} onChange={(v) => void sync.setField(field, v as never)} />
            </SettingsRow>
          ))}
        </SettingsSection>
      </Settings>
    </>
  );
}

interface OneNoteSyncConfig {
  sync_interval_minutes?: number;
  history_days?: number;
  include_images?: boolean;
  include_attachments?: boolean;
  include_shared?: boolean;
  enabled_notebook_ids?: string[];
  /** Chosen notebooks a synchronisation found deleted in OneNote: said here until the user chooses again. */
  gone_notebooks?: string[];
}
interface Notebook { id: string; display_name: string }
interface OneNoteStats { total_notebooks: number; total_sections: number; total_pages: number; pages_with_embeddings: number }

const onenoteSource = { load: "onenote_get_sync_config", update: "onenote_update_sync_config", event: "onenote-config-updated", label: "OneNote" };

export function OneNoteSettingsTab() {
  const toggle = useIntegrationToggle("onenote");
  const sync = useSyncConfig<OneNoteSyncConfig>(onenoteSource);
  const [notebooks, setNotebooks] = useState<Notebook[]>([]);
  const [stats, setStats] = useState<OneNoteStats | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const loadStats = async () => {
    try {
      setStats(await invoke<OneNoteStats>("onenote_get_stats"));
    } catch (error) {
      console.warn("Could not load OneNote stats:", error);
    }
  };
  useEffect(() => {
    if (sync.isLoading) return;
    void (async () => {
      try {
        setNotebooks(await invoke<Notebook[]>("onenote_list_notebooks"));
      } catch (error) {
        toast.error(t.loadFailed("OneNote"), { description: shownError(error) });
      }
      await loadStats();
    })();
  }, [sync.isLoading]);

  if (toggle.isLoading || sync.isLoading) return <Spinner />;
  const c = sync.config ?? {};
  const off = !toggle.isEnabled || sync.isSaving;
  const enabledIds = c.enabled_notebook_ids ?? [];
  const gone = c.gone_notebooks ?? [];
  const noneChosen = enabledIds.length === 0 && gone.length > 0;
  const all = notebooks.map((n) => n.id);
  const everyOn = enabledIds.length === 0 && !noneChosen;

  // A new choice answers the notice of the deleted notebooks.
  const choose = (ids: string[]) => void sync.setFields({ enabled_notebook_ids: ids, gone_notebooks: [] });
  const switchNotebook = (id: string, on: boolean) => {
    const next = toggledNotebooks(enabledIds, all, id, on, noneChosen);
    if (next === null) {
      toast.error(t.onenote.keepOne);
      return;
    }
    choose(next);
  };
  const refresh = async () => {
    if (refreshing || !sync.config) return;
    setRefreshing(true);
    try {
      setNotebooks(await invoke<Notebook[]>("onenote_fetch_notebooks"));
      toast.success(t.onenote.refreshed);
      await loadStats();
    } catch (error) {
      toast.error(t.onenote.refreshFailed, { description: shownError(error) });
    } finally {
      setRefreshing(false);
    }
  };
  const statsLine = stats && stats.total_pages > 0 && (
    <span className="block">
      {t.onenote.stats(stats.total_notebooks, stats.total_sections, stats.total_pages)}
      {stats.pages_with_embeddings > 0 && t.onenote.indexed(stats.pages_with_embeddings)}
    </span>
  );
  return (
    <>
      <IntegrationSwitch toggle={toggle} title={t.onenote.title} description={t.onenote.description} lastSync={toggle.lastSync} extra={statsLine} />
      <Settings enabled={toggle.isEnabled}>
        <SettingsSection title={t.general}>
          <SettingsRow title={t.autoSync} description={t.onenote.intervalDescription}>
            <ChoiceSelect label={t.autoSync} value={c.sync_interval_minutes ?? 0} choices={t.intervals} disabled={off} onChange={(v) => void sync.setField("sync_interval_minutes", v)} />
          </SettingsRow>
          <SettingsRow title={t.onenote.history} description={t.onenote.historyDescription}>
            <ChoiceSelect label={t.onenote.history} value={c.history_days ?? 15} choices={t.onenote.historyDays} disabled={off} onChange={(v) => void sync.setField("history_days", v)} />
          </SettingsRow>
        </SettingsSection>
        <SettingsSection title={t.content}>
          <SettingsRow title={t.onenote.images} description={t.onenote.imagesDescription}>
            <Toggle label={t.onenote.images} checked={c.include_images ?? true} disabled={off} onChange={(v) => void sync.setField("include_images", v)} />
          </SettingsRow>
          <SettingsRow title={t.onenote.attachments} description={t.onenote.attachmentsDescription}>
            <Toggle label={t.onenote.attachments} checked={c.include_attachments ?? false} disabled={off} onChange={(v) => void sync.setField("include_attachments", v)} />
          </SettingsRow>
          <SettingsRow title={t.onenote.shared} description={t.onenote.sharedDescription}>
            <Toggle label={t.onenote.shared} checked={c.include_shared ?? true} disabled={off} onChange={(v) => void sync.setField("include_shared", v)} />
          </SettingsRow>
        </SettingsSection>
        {gone.length > 0 && <p role="status" className="mb-4 px-3 text-sm text-destructive">{t.onenote.gone(gone)}</p>}
        <ChoiceSection
          title={t.onenote.notebooks} count={notebooks.length} allOn={everyOn} disabled={off} enabled={toggle.isEnabled}
          refreshing={refreshing} emptyText={toggle.isEnabled ? t.onenote.loadingNotebooks : t.onenote.enableToSee}
          loadLabel={t.onenote.loadNotebooks} onRefresh={() => void refresh()}
          onToggleAll={() => choose(everyOn ? [notebooks[0].id] : [])}
        >
          {notebooks.map((n) => (
            <SettingsRow key={n.id} title={n.display_name}>
              <Toggle label={n.display_name} checked={everyOn || enabledIds.includes(n.id)} disabled={off} onChange={(v) => switchNotebook(n.id, v)} />
            </SettingsRow>
          ))}
        </ChoiceSection>
      </Settings>
    </>
  );
}

