// The Teams view's records as the back end answers them, and the pure rules the view draws them by: chat titles,
// initials, team colours, the indexing mark, the sidebar's filters and order, a message's readable text.
import { defuseHandlers } from "@/lib/defuseHandlers";
import { texts } from "@/texts";

export interface TeamsChannel {
  id: string;
  team_id: string;
  display_name: string;
  include_in_rag: boolean;
  message_count: number;
  messages_with_embeddings: number;
}

export interface TeamWithChannels {
  id: string;
  display_name: string;
  channels: TeamsChannel[];
}

export interface TeamsChat {
  id: string;
  chat_type: string;
  topic: string | null;
  members: string[];
  last_message_preview: string | null;
  include_in_rag: boolean;
  message_count: number;
  messages_with_embeddings: number;
  /** More new messages than a run reads: the following runs still read older ones. */
  still_reading?: boolean;
}

export interface TeamsMessage {
  id: string;
  from_user_id: string | null;
  from_user_name: string;
  body_preview: string;
  body_content: string | null;
  created_date_time: string;
  source_name: string;
}

export interface TeamsHit {
  message_id: string;
  from_user_name: string;
  source_name: string;
  team_name: string | null;
  content_preview: string;
  created_date_time: string;
  score: number;
}

export type ChatTypeKey = "group" | "oneOnOne";
export type EmbeddingsKey = "indexed" | "not-indexed";
export type TeamsSort = "recent" | "name" | "activity";
export type SortOrder = "asc" | "desc";

const t = texts.teams;

interface Counted {
  include_in_rag: boolean;
  message_count: number;
  messages_with_embeddings: number;
}

/** Every message of the conversation has its embeddings. */
export const isIndexed = (c: Counted) => c.message_count > 0 && c.messages_with_embeddings >= c.message_count;

const othersOf = (members: string[], userName: string | null | undefined) => members.filter((m) => !userName || m !== userName);

/** The sidebar's title of a chat: its topic, else up to three other members, else "Chat". */
export function chatTitle(chat: Pick<TeamsChat, "topic" | "members">, userName?: string | null): string {
  if (chat.topic?.trim()) return chat.topic;
  const others = othersOf(chat.members, userName).slice(0, 3);
  return others.length ? others.join(", ") : t.chatFallback;
}

/** The message pane's title of a chat: as the sidebar's, with every other member. */
export function chatPaneTitle(chat: Pick<TeamsChat, "topic" | "members">, userName?: string | null): string {
  if (chat.topic?.trim()) return chat.topic;
  const others = othersOf(chat.members, userName);
  return others.length ? others.join(", ") : t.chatFallback;
}

/** The title a chat is sorted and searched by: its topic, else all members. */
export const chatSortName = (chat: Pick<TeamsChat, "topic" | "members">) => (chat.topic?.trim() ? chat.topic : chat.members.join(", "));

function initialsFrom(parts: string[]): string {
  if (parts.length === 0) return "?";
  const letters = parts.length === 1 ? [...parts[0]].slice(0, 2).join("") : [...parts[0]][0] + [...parts[1]][0];
  return letters.toLocaleUpperCase("es");
}

/** Initials of a chat title or an author: words split at blanks and commas. */
export const initialsOf = (name: string | null | undefined) => initialsFrom((name ?? "").split(/[\s,]+/).filter(Boolean));

/** Initials of a team's name: words split at blanks only. */
export const teamInitials = (name: string | null | undefined) => initialsFrom((name ?? "").trim().split(/\s+/).filter(Boolean));

export const TEAM_COLOURS = ["bg-blue-500", "bg-purple-500", "bg-green-500", "bg-orange-500", "bg-pink-500", "bg-teal-500", "bg-indigo-500", "bg-rose-500"] as const;

/** The team avatar's colour, chosen from the name by a 32-bit string hash so that a team keeps its colour. */
export function teamColour(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = name.charCodeAt(i) + ((h << 5) - h);
  return TEAM_COLOURS[Math.abs(h) % TEAM_COLOURS.length];
}

export type RagState = "empty" | "indexed" | "pending" | "off";

/** The indexing mark of a chat or channel. */
export function ragStateOf(c: Counted): RagState {
  if (c.message_count === 0) return "empty";
  if (c.messages_with_embeddings > 0 && c.messages_with_embeddings / c.message_count >= 0.9) return "indexed";
  if (c.messages_with_embeddings > 0 || c.include_in_rag) return "pending";
  return "off";
}

export function ragTooltip(c: Counted, kind: "chat" | "channel"): string {
  const state = ragStateOf(c);
  if (state === "empty") return t.noMessagesMark;
  if (state === "indexed") return t.embeddedMessages(c.messages_with_embeddings);
  if (state === "pending" && kind === "channel") return t.channelNoEmbeddings(c.message_count);
  return t.noEmbeddings;
}

const passesEmbeddings = (c: Counted, chosen: Set<EmbeddingsKey>) =>
  chosen.size === 0 || (chosen.has("indexed") ? isIndexed(c) : !isIndexed(c));

export interface SidebarChoice {
  selectedChatType: Set<ChatTypeKey>;
  selectedEmbeddingsStatus: Set<EmbeddingsKey>;
  sortBy: TeamsSort;
  sortOrder: SortOrder;
}

const collator = () => new Intl.Collator("es-MX");

/** A team's channels after the indexing filter, by name when that is the order chosen, else as delivered. */
export function shownChannels(team: TeamWithChannels, choice: SidebarChoice): TeamsChannel[] {
  const kept = team.channels.filter((c) => passesEmbeddings(c, choice.selectedEmbeddingsStatus));
  if (choice.sortBy !== "name") return kept;
  const c = collator();
  const sign = choice.sortOrder === "desc" ? -1 : 1;
  return [...kept].sort((a, b) => sign * c.compare(a.display_name, b.display_name));
}

/** Teams whose name or one of whose channels' names holds the filter text, as delivered. */
export function shownTeams(teams: TeamWithChannels[], filter: string): TeamWithChannels[] {
  const needle = filter.trim().toLocaleLowerCase("es");
  if (!needle) return teams;
  const has = (text: string) => text.toLocaleLowerCase("es").includes(needle);
  return teams.filter((team) => has(team.display_name) || team.channels.some((c) => has(c.display_name)));
}

/** Chats after the text, type and indexing filters, in the chosen order. */
export function shownChats(chats: TeamsChat[], filter: string, choice: SidebarChoice, userName?: string | null): TeamsChat[] {
  const needle = filter.trim().toLocaleLowerCase("es");
  const kept = chats.filter(
    (chat) =>
      (!needle || chatTitle(chat, userName).toLocaleLowerCase("es").includes(needle)) &&
      (choice.selectedChatType.size === 0 || choice.selectedChatType.has(chat.chat_type as ChatTypeKey)) &&
      passesEmbeddings(chat, choice.selectedEmbeddingsStatus),
  );
  const desc = choice.sortOrder === "desc";
  if (choice.sortBy === "recent") return desc ? kept : [...kept].reverse();
  const sign = desc ? -1 : 1;
  if (choice.sortBy === "activity") return [...kept].sort((a, b) => sign * (a.message_count - b.message_count));
  const c = collator();
  return [...kept].sort((a, b) => sign * c.compare(chatSortName(a), chatSortName(b)));
}

const BLOCK_END = /<\s*(br\s*\/?|\/p|\/div|\/li|\/h[1-6]|\/tr|\/blockquote)\s*>/gi;

/**
 * The plain text of a message body written in HTML: tags dropped, entities decoded, paragraphs and breaks kept as
 * line breaks. The text is parsed into an inert document that loads and runs nothing, and is only ever shown as text.
 */
export function messageBodyText(html: string | null | undefined): string {
  if (!html) return "";
  if (!/[<&]/.test(html)) return html.trim();
  const doc = new DOMParser().parseFromString(`<body>${defuseHandlers(html).replace(BLOCK_END, (m) => `${m}\n`)}</body>`, "text/html");
  for (const el of Array.from(doc.querySelectorAll("script, style, template"))) el.remove();
  return (doc.body.textContent ?? "").replace(/\u00a0/g, " ").replace(/[ \t]+\n/g, "\n").replace(/\n{3,}/g, "\n\n").trim();
}

/**
 * What a message shows: its whole text. The stored preview is only the start of the same text (cut at 200
 * characters), so it serves when the body yields nothing.
 */
export function messageText(message: Pick<TeamsMessage, "body_preview" | "body_content">, own: boolean): string {
  const full = messageBodyText(message.body_content);
  if (full) return full;
  if (message.body_preview?.trim()) return message.body_preview;
  return own ? t.ownEmpty : t.otherEmpty;
}
