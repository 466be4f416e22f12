// EmailView "Email": the latest e-mails mirrored into the local database (a virtualised list with its indexing
// state, filters and sort), the selected e-mail read in full from Graph and shown in a frame without script, a
// search by words or by meaning over the indexed e-mails, the synchronisation button and links to Outlook on the
// web. The list is read again whenever an e-mail synchronisation ends, wherever it was started.
import { useEffect, useRef } from "react";
import { ContextMenu } from "radix-ui";
import { toast } from "sonner";
import { AlertTriangle, ExternalLink, Inbox, Loader2, Mail, MailOpen, Paperclip, PenSquare, Pin, RefreshCw, SearchX } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { useArrowSelection, useRowWindow } from "@/features/files/virtualRows";
import { useSyncStore } from "@/features/sync/syncStore";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { hitDate, longDate, relevancePercent, rowDate } from "./emailFormat";
import { mailFrameDocument } from "./emailHtml";
import { importanceOf, processedEmails, useEmailStore, type AttachmentKey, type EmailSort, type FullEmail, type ImportanceKey, type ListedEmail, type ReadKey } from "./emailStore";
import { useEmailSearch, type EmailHit } from "./useEmailSearch";
import { Tooltip, menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";
import { FilterMenu, SortMenu, filterGroup } from "@/components/ui/listMenus";

const t = texts.email;
export const OUTLOOK_MAIL_URL = "https://outlook.office.com/mail/";
export const OUTLOOK_COMPOSE_URL = "https://outlook.office.com/mail/deeplink/compose";
export const ROW_HEIGHT = 76;


const openUrl = (url: string, failure: string) =>
  invoke("open_url_in_browser", { url }).catch((error) => toast.error(failure, { description: shownError(error) }));

function useInContext(id: string) {
  return usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === id && i.type === "email"));
}
const pinEmail = (email: { message_id: string; subject: string; from_name: string }) =>
  usePinnedContextStore.getState().addItem({ id: email.message_id, type: "email", title: email.subject, preview: t.from + email.from_name });

function StateBlock({ icon: Icon, title, description, tone }: { icon: typeof Inbox; title: string; description?: string; tone?: "error" }) {
  return (
    <div role={tone === "error" ? "alert" : undefined} className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
      <Icon className={cn("size-10", tone === "error" ? "text-destructive" : "text-muted-foreground")} aria-hidden />
      <p className="font-medium">{title}</p>
      {description && <p className="text-sm text-muted-foreground">{description}</p>}
    </div>
  );
}

function EmailRow({ email, selected, top }: { email: ListedEmail; selected: boolean; top: number }) {
  const inContext = useInContext(email.message_id);
  return (
    <div role="listitem" style={{ position: "absolute", top, left: 0, right: 0, height: ROW_HEIGHT }}>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <button
            type="button" data-message-id={email.message_id} aria-current={selected || undefined}
            onClick={() => void useEmailStore.getState().selectEmail(email.message_id)}
            className={cn(
              "relative flex h-full w-full flex-col gap-0.5 border-b px-3 py-2 text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring",
              selected && "bg-accent",
            )}
          >
            <Tooltip side="right" content={email.has_embeddings ? t.indexed : t.pending}>
              <span data-indexed={email.has_embeddings} aria-label={email.has_embeddings ? t.indexed : t.pending}
                className={cn("absolute right-1.5 top-1.5 size-2 rounded-full", email.has_embeddings ? "bg-green-500" : "bg-yellow-400")} />
            </Tooltip>
            <span className="flex items-center gap-2 pr-3 text-sm">
              <span className="min-w-0 flex-1 truncate font-semibold">{email.from_name || email.from_email}</span>
              <span className="shrink-0 text-xs text-muted-foreground">{rowDate(email.received_datetime)}</span>
            </span>
            <span className={cn("flex items-center gap-1 truncate text-sm", !email.is_read && "font-semibold text-primary")}>
              {email.has_attachments && <Paperclip className="size-3.5 shrink-0" aria-label={t.attachments} />}
              <span className="truncate">{email.subject}</span>
            </span>
            <span className="truncate text-xs text-muted-foreground">{email.body_preview}</span>
          </button>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className={menuContent}>
            <ContextMenu.Item className={menuItem} disabled={inContext} onSelect={() => pinEmail(email)}>
              {inContext ? t.inContext : t.addToContext}
            </ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    </div>
  );
}

function EmailList({ emails, selectedId }: { emails: ListedEmail[]; selectedId: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const win = useRowWindow(ref, ROW_HEIGHT, emails.length, 8);
  const onKeyDown = useArrowSelection(ref, ROW_HEIGHT, emails, (m) => m.message_id, selectedId,
    (id) => void useEmailStore.getState().selectEmail(id), "data-message-id", win.start);
  return (
    <div ref={ref} data-testid="email-scroll" role="list" aria-label={t.listTitle} onKeyDown={onKeyDown} className="min-h-0 flex-1 overflow-y-auto">
      <div style={{ height: emails.length * ROW_HEIGHT, position: "relative" }}>
        {emails.slice(win.start, win.end).map((email, i) => (
          <EmailRow key={email.message_id} email={email} selected={email.message_id === selectedId} top={(win.start + i) * ROW_HEIGHT} />
        ))}
      </div>
    </div>
  );
}

function ListPanel() {
  const state = useEmailStore();
  const shown = processedEmails(state);
  const errorLine = state.error && (
    <p role="alert" className="flex items-start gap-2 p-4 text-sm text-destructive"><AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden />{state.error}</p>
  );
  let body: React.ReactNode;
  if (state.loading) body = <div className="flex flex-1 items-center justify-center"><Loader2 className="size-6 animate-spin text-muted-foreground" aria-label={texts.integrationSettings.loading} /></div>;
  else if (state.error && state.listFailed) body = errorLine;
  else if (shown.length === 0) body = state.emails.length > 0
    ? <StateBlock icon={SearchX} title={t.noResults} description={t.noResultsHint} />
    : <StateBlock icon={Inbox} title={t.empty} description={t.emptyHint} />;
  else body = <EmailList emails={shown} selectedId={state.selectedEmailId} />;
  return (
    <section aria-label={t.listTitle} className="flex w-[min(18rem,40%)] shrink-0 flex-col border-r">
      <h2 className="border-b px-3 py-2 text-sm font-semibold">{t.listTitle}{state.totalCount > 0 && ` (${state.totalCount})`}</h2>
      {!state.listFailed && errorLine}
      {body}
    </section>
  );
}

function PinButton({ email }: { email: FullEmail }) {
  const inContext = useInContext(email.message_id);
  return (
    <Tooltip side="bottom" content={inContext ? t.inContext : t.addToContext}>
      <Button variant="ghost" size="icon" aria-label={inContext ? t.inContext : t.addToContext} disabled={inContext} onClick={() => pinEmail(email)}>
        <Pin className="size-4" />
      </Button>
    </Tooltip>
  );
}

function ReadingPane() {
  const selectedId = useEmailStore((s) => s.selectedEmailId);
  const email = useEmailStore((s) => s.selectedEmail);
  if (!selectedId) return <StateBlock icon={MailOpen} title={t.noSelection} description={t.noSelectionHint} />;
  if (!email) return (
    <div aria-label={t.loadingEmail} aria-busy className="flex flex-1 flex-col gap-3 p-6">
      {[60, 40, 80, 70, 50].map((w) => <div key={w} className="h-4 animate-pulse rounded bg-muted" style={{ width: `${w}%` }} />)}
    </div>
  );
  return (
    <article aria-label={email.subject} className="flex min-h-0 flex-1 flex-col">
      <header className="flex flex-col gap-1 border-b p-4">
        <div className="flex items-start gap-2">
          {importanceOf(email) === "high" && <AlertTriangle className="mt-1 size-4 shrink-0 text-red-500" aria-label={t.highImportance} />}
          <h2 className="min-w-0 flex-1 break-words text-lg font-semibold">{email.subject}</h2>
          <Button variant="outline" size="sm" onClick={() => void openUrl(email.web_link || OUTLOOK_MAIL_URL, t.openOutlookFailed)}>
            <ExternalLink className="size-4" />{t.openInOutlook}
          </Button>
          <PinButton email={email} />
        </div>
        <p className="text-xs text-muted-foreground">{longDate(email.received_date)}</p>
        <p className="text-sm"><span className="font-medium">{email.from_name}</span>{email.from_email && <span className="text-muted-foreground"> &lt;{email.from_email}&gt;</span>}</p>
        <p className="text-sm text-muted-foreground">{t.to}{email.to_recipients.join(", ")}</p>
        {email.cc_recipients.length > 0 && <p className="text-sm text-muted-foreground">{t.cc}{email.cc_recipients.join(", ")}</p>}
        {email.has_attachments && <p className="flex items-center gap-1 text-sm text-muted-foreground"><Paperclip className="size-3.5" aria-hidden />{t.hasAttachments}</p>}
      </header>
      {/* No script and no origin: the body can neither run code nor reach the app; its own policy blocks remote loads. */}
      <iframe title={t.bodyTitle} sandbox="" referrerPolicy="no-referrer" srcDoc={mailFrameDocument(email.body_content, email.body_content_type)} className="min-h-0 w-full flex-1 border-0 bg-white" />
    </article>
  );
}

function SearchResults({ search }: { search: ReturnType<typeof useEmailSearch> }) {
  if (search.isSearching) return <div className="flex flex-1 items-center justify-center"><Loader2 className="size-6 animate-spin text-muted-foreground" aria-label={texts.integrationSettings.loading} /></div>;
  if (search.error) return <StateBlock icon={AlertTriangle} tone="error" title={t.searchError} description={search.error} />;
  if (search.results.length === 0) return <StateBlock icon={SearchX} title={t.noHits} description={t.noHitsHint} />;
  const open = (hit: EmailHit) => void useEmailStore.getState().selectEmail(hit.message_id);
  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-3">
      <p className="px-1 pb-2 text-sm text-muted-foreground">{t.hits(search.results.length)}</p>
      <ul className="flex flex-col gap-2" aria-label={t.hits(search.results.length)}>
        {search.results.map((hit) => {
          const percent = relevancePercent(hit.score, search.semantic);
          return (
            <li key={hit.message_id}>
              <button type="button" data-hit-id={hit.message_id} onClick={() => open(hit)}
                className="flex w-full gap-3 rounded-md border p-3 text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
                <Mail className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
                <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                  <span className="truncate text-sm font-semibold">{hit.from_name || hit.from_email}</span>
                  <span className="truncate text-sm">{hit.subject}</span>
                  <span className="line-clamp-2 text-xs text-muted-foreground">{hit.content_preview}</span>
                  <span className="flex gap-3 text-xs text-muted-foreground">
                    <span>{hitDate(hit.received_datetime)}</span>
                    {percent !== null && <span>{t.relevance(percent)}</span>}
                  </span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function EmailFilterMenu() {
  const read = useEmailStore((s) => s.selectedReadStatus);
  const importance = useEmailStore((s) => s.selectedImportance);
  const attachment = useEmailStore((s) => s.selectedAttachment);
  const store = useEmailStore.getState();
  return (
    <FilterMenu label={t.filter} clearLabel={t.clearFilters} onClear={store.clearAllFilters} groups={[
      filterGroup<ReadKey>(t.readStatus, [["read", t.read], ["unread", t.unread]], read, store.toggleReadStatus),
      filterGroup<ImportanceKey>(t.importance, [["high", t.high], ["normal", t.normalImportance], ["low", t.low]], importance, store.toggleImportance),
      filterGroup<AttachmentKey>(t.attachments, [["with", t.withAttachments], ["without", t.withoutAttachments]], attachment, store.toggleAttachment),
    ]} />
  );
}

function EmailSortMenu() {
  const sortBy = useEmailStore((s) => s.sortBy);
  const order = useEmailStore((s) => s.sortOrder);
  const store = useEmailStore.getState();
  return (
    <SortMenu<EmailSort> label={t.sort} title={t.sortBy} fields={[["date", t.sortDate], ["sender", t.sortSender], ["subject", t.sortSubject]]}
      sortBy={sortBy} onSortBy={store.setSortBy} orderLabel={order === "asc" ? t.ascending : t.descending} onToggleOrder={store.toggleSortOrder} />
  );
}

export default function EmailView() {
  const search = useEmailSearch();
  const syncing = useSyncStore((s) => s.status.email.isSyncing);
  const count = useEmailStore((s) => s.emails.length);
  const wasSyncing = useRef(syncing);

  // At every mount and whenever the e-mail switch changes: meanwhile the stored mail may have changed, or been
  // deleted by switching e-mail off. Again when a list that held e-mails becomes empty (not on every empty answer:
  // an empty mailbox would reload for ever).
  const enabled = useIntegrationsStore((s) => s.config?.outlook_enabled === true);
  const previousCount = useRef(count);
  useEffect(() => {
    void useEmailStore.getState().loadEmails();
  }, [enabled]);
  useEffect(() => {
    if (previousCount.current > 0 && count === 0) void useEmailStore.getState().loadEmails();
    previousCount.current = count;
  }, [count]);
  // When an e-mail synchronisation ends, however it was started.
  useEffect(() => {
    if (wasSyncing.current && !syncing) void useEmailStore.getState().loadEmails();
    wasSyncing.current = syncing;
  }, [syncing]);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b p-3">
        <SearchField
          className="min-w-56 flex-1" value={search.query} onChange={search.setQuery} onClear={search.clear}
          semantic={search.semantic} onToggleSemantic={search.toggleSemantic}
          placeholder={t.search} semanticPlaceholder={t.searchSemantic} normalLabel={t.normal} semanticLabel={t.semantic} clearLabel={t.clearSearch}
        />
        {/* In a narrow window the three buttons show their icon only, leaving the search field room to read. */}
        <Button variant="ghost" size="sm" aria-label={t.openOutlook} title={t.openOutlook} onClick={() => void openUrl(OUTLOOK_MAIL_URL, t.openOutlookFailed)}>
          <ExternalLink className="size-4" /><span className="hidden lg:inline">{t.openOutlook}</span>
        </Button>
        <Button variant="ghost" size="sm" aria-label={t.compose} title={t.compose} onClick={() => void openUrl(OUTLOOK_COMPOSE_URL, t.composeFailed)}>
          <PenSquare className="size-4" /><span className="hidden lg:inline">{t.compose}</span>
        </Button>
        <Button variant="ghost" size="sm" aria-label={syncing ? t.syncing : t.sync} title={syncing ? t.syncing : t.sync} disabled={syncing} onClick={() => void useSyncStore.getState().triggerSync("email")}>
          {syncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          <span className="hidden lg:inline">{syncing ? t.syncing : t.sync}</span>
        </Button>
        <EmailFilterMenu />
        <EmailSortMenu />
      </div>
      <div className="flex min-h-0 flex-1">
        <ListPanel />
        <div className="flex min-w-0 flex-1 flex-col">
          {search.isSearchActive ? <SearchResults search={search} /> : <ReadingPane />}
        </div>
      </div>
    </div>
  );
}
