// useEmailSearch: the view's search over the indexed e-mails, by words or by meaning.
import { invoke } from "@/lib/bridge";
import { useDebouncedSearch, type SearchSource } from "@/lib/useDebouncedSearch";
import { texts } from "@/texts";

export { SEARCH_DELAY_MS } from "@/lib/useDebouncedSearch";

export interface EmailHit {
  message_id: string;
  from_name: string;
  from_email: string;
  subject: string;
  content_preview: string;
  received_datetime: string;
  score: number;
}

export const SEARCH_LIMIT = 50;

const emailSearch: SearchSource<EmailHit> = {
  search: (text, semantic) => invoke<EmailHit[]>(semantic ? "email_rag_search" : "email_fts_search", { query: text, limit: SEARCH_LIMIT }),
  module: "EmailView",
  failureLog: "Email search failed:",
  failureText: texts.email.searchFailed,
};

export function useEmailSearch() {
  return useDebouncedSearch(emailSearch);
}
