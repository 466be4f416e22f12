// TeamsView "Teams": the teams, channels and chats synchronised into the local database, the messages of the one
// selected, a search by words or by meaning over the indexed messages, the synchronisation button and a link to
// Teams on the web. The lists are read again while a Teams synchronisation runs and when it ends, wherever it was
// started.
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { AlertTriangle, ExternalLink, Loader2, RefreshCw, SearchX } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { FilterMenu, SortMenu, filterGroup } from "@/components/ui/listMenus";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useSyncStore } from "@/features/sync/syncStore";
import { useReadWhileSyncing } from "@/features/sync/useReadWhileSyncing";
import { TeamsMessagePane, messageDate } from "./TeamsMessagePane";
import { TeamsSidebar } from "./TeamsSidebar";
import { initialsOf, type ChatTypeKey, type EmbeddingsKey, type TeamsSort } from "./teamsModel";
import { StateBlock } from "./teamsParts";
import { useTeamsStore } from "./teamsStore";
import { useTeamsSearch } from "./useTeamsSearch";

const t = texts.teams;
export const TEAMS_WEB_URL = "https://teams.microsoft.com/";

function SearchResults({ search }: { search: ReturnType<typeof useTeamsSearch> }) {
  if (search.isSearching) return <div className="flex flex-1 items-center justify-center"><Loader2 className="size-6 animate-spin text-muted-foreground" aria-label={t.searching} /></div>;
  if (search.error) return <StateBlock icon={AlertTriangle} tone="error" title={t.searchError} description={search.error} />;
  if (search.results.length === 0) return <StateBlock icon={SearchX} title={t.noHits} description={t.noHitsHint} />;
  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-3">
      <p className="px-1 pb-2 text-sm text-muted-foreground">{t.hits(search.results.length)}</p>
      <ul className="flex flex-col gap-2" aria-label={t.hits(search.results.length)}>
        {search.results.map((hit) => (
          <li key={hit.message_id} data-hit-id={hit.message_id} className="flex gap-3 rounded-md border p-3">
            <span aria-hidden className="flex size-8 shrink-0 items-center justify-center rounded-full bg-muted text-xs font-semibold">{initialsOf(hit.from_user_name)}</span>
            <span className="flex min-w-0 flex-1 flex-col gap-0.5">
              <span className="truncate text-sm">
                <span className="font-semibold">{hit.from_user_name}</span>
                <span className="text-muted-foreground"> · {hit.source_name}{hit.team_name ? ` · ${hit.team_name}` : ""}</span>
              </span>
              <span className="line-clamp-3 whitespace-pre-wrap break-words text-sm">{hit.content_preview}</span>
              <span className="flex gap-3 text-xs text-muted-foreground">
                <span>{messageDate(hit.created_date_time)}</span>
                {hit.score > 0 && <span>{t.relevance(Math.round(hit.score * 100))}</span>}
              </span>
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function TeamsFilterMenu() {
  const chatType = useTeamsStore((s) => s.selectedChatType);
  const embeddings = useTeamsStore((s) => s.selectedEmbeddingsStatus);
  const store = useTeamsStore.getState();
  return (
    <FilterMenu narrow label={t.filter} clearLabel={t.clearFilters} onClear={store.clearAllFilters} groups={[
      filterGroup<ChatTypeKey>(t.chatType, [["group", t.groups], ["oneOnOne", t.oneOnOne]], chatType, store.toggleChatType),
      filterGroup<EmbeddingsKey>(t.indexStatus, [["indexed", t.withEmbeddings], ["not-indexed", t.withoutEmbeddings]], embeddings, store.toggleEmbeddingsStatus),
    ]} />
  );
}

function TeamsSortMenu() {
  const sortBy = useTeamsStore((s) => s.sortBy);
  const order = useTeamsStore((s) => s.sortOrder);
  const store = useTeamsStore.getState();
  return (
    <SortMenu<TeamsSort> narrow label={t.sort} title={t.sortBy} fields={[["recent", t.sortRecent], ["name", t.sortName], ["activity", t.sortActivity]]}
      sortBy={sortBy} onSortBy={store.setSortBy} orderLabel={order === "asc" ? t.ascending : t.descending} onToggleOrder={store.toggleSortOrder} />
  );
}

export default function TeamsView() {
  const search = useTeamsSearch();
  // The lists follow a Teams synchronisation while it runs; the open conversation is read again when it ends.
  const syncing = useReadWhileSyncing("teams", () => {
    const store = useTeamsStore.getState();
    void store.refreshTeams();
    void store.refreshChats();
  });
  const wasSyncing = useRef(syncing);
  useEffect(() => {
    if (wasSyncing.current && !syncing) void useTeamsStore.getState().loadMessagesForSelection();
    wasSyncing.current = syncing;
  }, [syncing]);

  const openTeams = () => invoke("open_url_in_browser", { url: TEAMS_WEB_URL }).catch((error) => toast.error(t.openTeamsFailed, { description: shownError(error) }));

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b p-3">
        <SearchField
          className="min-w-56 flex-1" value={search.query} onChange={search.setQuery} onClear={search.clear}
          semantic={search.semantic} onToggleSemantic={search.toggleSemantic}
          placeholder={t.search} semanticPlaceholder={t.searchSemantic} normalLabel={t.normal} semanticLabel={t.semantic} clearLabel={t.clearSearch}
        />
        <Button variant="ghost" size="sm" aria-label={t.openTeams} title={t.openTeams} onClick={() => void openTeams()}>
          <ExternalLink className="size-4" /><span className="hidden lg:inline">{t.openTeams}</span>
        </Button>
        <Button variant="ghost" size="sm" aria-label={syncing ? t.syncing : t.sync} title={syncing ? t.syncing : t.sync} disabled={syncing}
          onClick={() => void useSyncStore.getState().triggerSync("teams")}>
          {syncing ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          <span className="hidden lg:inline">{syncing ? t.syncing : t.sync}</span>
        </Button>
        <TeamsFilterMenu />
        <TeamsSortMenu />
      </div>
      <div className="flex min-h-0 flex-1">
        <TeamsSidebar />
        <div className={cn("flex min-w-0 flex-1 flex-col")}>
          {search.isSearchActive ? <SearchResults search={search} /> : <TeamsMessagePane />}
        </div>
      </div>
    </div>
  );
}
