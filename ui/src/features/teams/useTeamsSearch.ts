// useTeamsSearch: the view's search over the indexed Teams messages, by words or by meaning. The text is searched
// once it has rested for 300 ms, and at once when the mode changes; an answer that arrives after a newer search
// started is dropped.
import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import type { TeamsHit } from "./teamsModel";

const MODULE = "TeamsView";
export const TEAMS_SEARCH_DELAY_MS = 300;

export function useTeamsSearch() {
  const [query, setQuery] = useState("");
  const [semantic, setSemantic] = useState(false);
  const [results, setResults] = useState<TeamsHit[]>([]);
  const [isSearching, setIsSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);
  const lastMode = useRef(semantic);

  useEffect(() => {
    const modeChanged = lastMode.current !== semantic;
    lastMode.current = semantic;
    const search = async () => {
      const id = ++run.current;
      const text = query.trim();
      if (!text) {
        setResults([]);
        setError(null);
        setIsSearching(false);
        return;
      }
      setIsSearching(true);
      setError(null);
      try {
        const hits = await invoke<TeamsHit[]>(semantic ? "teams_rag_search" : "teams_fts_search", { query: text });
        if (id !== run.current) return;
        setResults(hits ?? []);
      } catch (failure) {
        if (id !== run.current) return;
        logger.error(MODULE, "Teams search failed:", errorText(failure));
        setResults([]);
        setError(failure instanceof Error ? failure.message : texts.teams.searchFailed);
      } finally {
        if (id === run.current) setIsSearching(false);
      }
    };
    if (modeChanged) {
      void search();
      return;
    }
    const timer = setTimeout(() => void search(), TEAMS_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, semantic]);

  return {
    query, setQuery, semantic, toggleSemantic: () => setSemantic((s) => !s), results, isSearching, error,
    isSearchActive: query.trim() !== "", clear: () => setQuery(""),
  };
}
