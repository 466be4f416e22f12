// useTeamsSearch: the view's search over the indexed Teams messages, by words or by meaning.
import { invoke } from "@/lib/bridge";
import { SEARCH_DELAY_MS, useDebouncedSearch, type SearchSource } from "@/lib/useDebouncedSearch";
import { texts } from "@/texts";
import type { TeamsHit } from "./teamsModel";

export const TEAMS_SEARCH_DELAY_MS = SEARCH_DELAY_MS;

const teamsSearch: SearchSource<TeamsHit> = {
  search: (text, semantic) => invoke<TeamsHit[]>(semantic ? "teams_rag_search" : "teams_fts_search", { query: text }),
  module: "TeamsView",
  failureLog: "Teams search failed:",
  failureText: texts.teams.searchFailed,
};

export function useTeamsSearch() {
  return useDebouncedSearch(teamsSearch);
}
