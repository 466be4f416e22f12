// EmailStore: the latest e-mails the back end mirrored into the local database, the selected e-mail read in full
// from Graph, and the view's filters and sort (kept when the view is left). Filters and sort act on the loaded page
// only; `processedEmails` applies them.
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";

export const EMAIL_PAGE = 50;

export interface ListedEmail {
  message_id: string;
  subject: string;
  from_name: string;
  from_email: string;
  received_datetime: string;
  is_read: boolean;
  importance?: string | null;
  has_attachments: boolean;
  body_preview: string | null;
  has_embeddings: boolean;
}

export interface FullEmail {
  message_id: string;
  subject: string;
  from_name: string;
  from_email: string;
  to_recipients: string[];
  cc_recipients: string[];
  received_date: string;
  importance?: string | null;
  has_attachments: boolean;
  body_content: string;
  body_content_type?: string;
  web_link?: string | null;
}

export type ReadKey = "read" | "unread";
export type ImportanceKey = "high" | "normal" | "low";
export type AttachmentKey = "with" | "without";
export type EmailSort = "date" | "sender" | "subject";

interface EmailState {
  emails: ListedEmail[];
  totalCount: number;
  hasMore: boolean;
  loading: boolean;
  error: string | null;
  /** The error came from reading the list (the list is then hidden), not from opening one e-mail. */
  listFailed: boolean;
  selectedEmailId: string | null;
  selectedEmail: FullEmail | null;
  loadingEmail: boolean;
  selectedReadStatus: Set<ReadKey>;
  selectedImportance: Set<ImportanceKey>;
  selectedAttachment: Set<AttachmentKey>;
  sortBy: EmailSort;
  sortOrder: "asc" | "desc";
  loadEmails(): Promise<void>;
  selectEmail(id: string | null): Promise<void>;
  toggleReadStatus(key: ReadKey): void;
  toggleImportance(key: ImportanceKey): void;
  toggleAttachment(key: AttachmentKey): void;
  clearAllFilters(): void;
  hasActiveFilters(): boolean;
  setSortBy(key: EmailSort): void;
  toggleSortOrder(): void;
}

const single = <K>(set: Set<K>, key: K): Set<K> => (set.has(key) ? new Set() : new Set([key]));

export const useEmailStore = create<EmailState>()((set, get) => ({
  emails: [],
  totalCount: 0,
  hasMore: false,
  loading: false,
  error: null,
  listFailed: false,
  selectedEmailId: null,
  selectedEmail: null,
  loadingEmail: false,
  selectedReadStatus: new Set(),
  selectedImportance: new Set(),
  selectedAttachment: new Set(),
  sortBy: "date",
  sortOrder: "desc",
  async loadEmails() {
    set({ loading: true, error: null, listFailed: false });
    try {
      const emails = (await invoke<ListedEmail[]>("email_get_local_emails", { limit: EMAIL_PAGE })) ?? [];
      set({ emails, totalCount: emails.length, hasMore: emails.length === EMAIL_PAGE, loading: false });
    } catch (error) {
      set({ error: shownError(error), listFailed: true, loading: false });
    }
  },
  async selectEmail(id) {
    // A new selection clears the failure of the previous one (a failed list stays until the list is read again).
    set((s) => ({ selectedEmailId: id, selectedEmail: null, loadingEmail: false, error: s.listFailed ? s.error : null }));
    if (!id) return;
    set({ loadingEmail: true });
    try {
      const email = await invoke<FullEmail>("email_get_content", { messageId: id });
      // A later click wins: an answer for an e-mail no longer selected is dropped.
      if (get().selectedEmailId === id) set({ selectedEmail: email, loadingEmail: false });
    } catch (error) {
      if (get().selectedEmailId === id) set({ error: shownError(error), loadingEmail: false });
    }
  },
  toggleReadStatus: (key) => set((s) => ({ selectedReadStatus: single(s.selectedReadStatus, key) })),
  toggleAttachment: (key) => set((s) => ({ selectedAttachment: single(s.selectedAttachment, key) })),
  toggleImportance: (key) =>
    set((s) => {
      const next = new Set(s.selectedImportance);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return { selectedImportance: next };
    }),
  clearAllFilters: () => set({ selectedReadStatus: new Set(), selectedImportance: new Set(), selectedAttachment: new Set() }),
  hasActiveFilters: () => {
    const s = get();
    return s.selectedReadStatus.size > 0 || s.selectedImportance.size > 0 || s.selectedAttachment.size > 0;
  },
  setSortBy: (sortBy) => set({ sortBy }),
  toggleSortOrder: () => set((s) => ({ sortOrder: s.sortOrder === "asc" ? "desc" : "asc" })),
}));

export const importanceOf = (email: { importance?: string | null }): ImportanceKey => {
  const value = (email.importance ?? "normal").toLowerCase();
  return value === "high" || value === "low" ? value : "normal";
};

type Processing = Pick<EmailState, "emails" | "selectedReadStatus" | "selectedImportance" | "selectedAttachment" | "sortBy" | "sortOrder">;

/** The loaded e-mails after the filters, in the chosen order. */
export function processedEmails(state: Processing): ListedEmail[] {
  let out = state.emails;
  if (state.selectedReadStatus.has("read")) out = out.filter((e) => e.is_read);
  if (state.selectedReadStatus.has("unread")) out = out.filter((e) => !e.is_read);
  if (state.selectedImportance.size > 0) out = out.filter((e) => state.selectedImportance.has(importanceOf(e)));
  if (state.selectedAttachment.has("with")) out = out.filter((e) => e.has_attachments);
  if (state.selectedAttachment.has("without")) out = out.filter((e) => !e.has_attachments);
  const collator = new Intl.Collator("es-MX");
  const time = (e: ListedEmail) => {
    const t = Date.parse(e.received_datetime);
    return Number.isNaN(t) ? 0 : t;
  };
  const compare = (a: ListedEmail, b: ListedEmail): number => {
    if (state.sortBy === "sender") return collator.compare(a.from_name || a.from_email || "", b.from_name || b.from_email || "");
    if (state.sortBy === "subject") return collator.compare(a.subject ?? "", b.subject ?? "");
    return time(a) - time(b);
  };
  const sign = state.sortOrder === "asc" ? 1 : -1;
  return [...out].sort((a, b) => sign * compare(a, b));
}
