// useEmailSearch: the view's search over the indexed e-mails, by words or by meaning. The text is searched once it
// has rested for 300 ms, and at once when the mode changes; an answer that arrives after a newer search started is
// dropped.
import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";

export interface EmailHit {
  message_id: string;
  from_name: string;
  from_email: string;
  subject: string;
  content_preview: string;
  received_datetime: string;
  score: number;
}

const MODULE = "EmailView";
export const SEARCH_DELAY_MS = 300;
export const SEARCH_LIMIT = 50;

export function useEmailSearch() {
  const [query, setQuery] = useState("");
  const [semantic, setSemantic] = useState(false);
  const [results, setResults] = useState<EmailHit[]>([]);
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
        const hits = await invoke<EmailHit[]>(semantic ? "email_rag_search" : "email_fts_search", { query: text, limit: SEARCH_LIMIT });
        if (id !== run.current) return;
        setResults(hits ?? []);
      } catch (failure) {
        if (id !== run.current) return;
        logger.error(MODULE, "Email search failed:", errorText(failure));
        setResults([]);
        setError(failure instanceof Error ? failure.message : texts.email.searchFailed);
      } finally {
        if (id === run.current) setIsSearching(false);
      }
    };
    if (modeChanged) {
      void search();
      return;
    }
    const timer = setTimeout(() => void search(), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, semantic]);

  return {
    query, setQuery, semantic, toggleSemantic: () => setSemantic((s) => !s), results, isSearching, error,
    isSearchActive: query.trim() !== "", clear: () => setQuery(""),
  };
}
