// useDebouncedSearch: a view's search over an index, by words or by meaning. The text is searched once it has rested
// for 300 ms, and at once when the mode changes; an answer that arrives after a newer search started is dropped.
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/bridge";
import { logger } from "@/lib/logger";

export const SEARCH_DELAY_MS = 300;

export interface SearchSource<Hit> {
  /** Runs one search of the trimmed, non-empty `text`. */
  search(text: string, semantic: boolean): Promise<Hit[] | null>;
  /** Logger module and the log line of a failure. */
  module: string;
  failureLog: string;
  /** The message shown when a failure has no text of its own. */
  failureText: string;
}

export function useDebouncedSearch<Hit>(source: SearchSource<Hit>) {
  const [query, setQuery] = useState("");
  const [semantic, setSemantic] = useState(false);
  const [results, setResults] = useState<Hit[]>([]);
  const [isSearching, setIsSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);
  const lastMode = useRef(semantic);
  const sourceRef = useRef(source);
  sourceRef.current = source;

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
      const { search: runSearch, module, failureLog, failureText } = sourceRef.current;
      try {
        const hits = await runSearch(text, semantic);
        if (id !== run.current) return;
        setResults(hits ?? []);
      } catch (failure) {
        if (id !== run.current) return;
        logger.error(module, failureLog, errorText(failure));
        setResults([]);
        setError(failure instanceof Error ? failure.message : failureText);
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
