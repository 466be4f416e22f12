// The Teams view's main area: the messages of the selected chat, channel or team, oldest first, in a windowed list
// that keeps to its end while the user reads there. Messages are shown as plain text only.
import { formatSpanishDate } from "@/lib/dates";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { ContextMenu } from "radix-ui";
import { MessagesSquare } from "lucide-react";
import { menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useAuthStore } from "@/features/auth/authStore";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { useMeasuredRows } from "./measuredRows";
import { chatPaneTitle, messageText, type TeamsMessage } from "./teamsModel";
import { PersonAvatar, StateBlock } from "./teamsParts";
import { useTeamsStore } from "./teamsStore";

const t = texts.teams;
const ESTIMATED_ROW = 76;
const END_ROOM = 48;

/** Date and time of a message, in Spanish. */
export function messageDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  return `${formatSpanishDate(date, { dateStyle: "short" })} ${formatSpanishDate(date, { hour: "2-digit", minute: "2-digit" })}`;
}

function PaneHeader() {
  const s = useTeamsStore();
  const userName = useAuthStore((a) => a.user?.name ?? null);
  let title: string;
  let line: string;
  if (s.selectedChatId) {
    const chat = s.chats.find((c) => c.id === s.selectedChatId);
    title = chat ? chatPaneTitle(chat, userName) : t.chatFallback;
    line = t.messagesCount(chat?.message_count ?? 0) + (chat && chat.messages_with_embeddings > 0 ? t.indexedSuffix(chat.messages_with_embeddings) : "");
  } else if (s.selectedChannelId) {
    const team = s.teams.find((x) => x.id === s.selectedTeamId);
    const channel = team?.channels.find((c) => c.id === s.selectedChannelId);
    title = `${team?.display_name ?? ""} / ${channel?.display_name ?? t.channelFallback}`;
    line = t.messagesCount(channel?.message_count ?? 0) + (channel && channel.messages_with_embeddings > 0 ? t.embeddedSuffix(channel.messages_with_embeddings) : "");
  } else {
    title = s.teams.find((x) => x.id === s.selectedTeamId)?.display_name ?? t.teamFallback;
    line = t.messagesCount(s.messages.length);
  }
  return (
    <header className="flex flex-col gap-0.5 border-b px-4 py-2">
      <h2 className="truncate text-base font-semibold">{title}</h2>
      <p className="text-xs text-muted-foreground">{line}</p>
    </header>
  );
}

function MessageRow({ message, own, top, measure }: { message: TeamsMessage; own: boolean; top: number; measure: (el: HTMLElement | null) => void }) {
  const inContext = usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === message.id && i.type === "teams"));
  const text = messageText(message, own);
  const author = message.from_user_name && message.from_user_name !== "Unknown" ? message.from_user_name : null;
  const pin = () => {
    const who = author ?? t.unknownAuthorPin;
    usePinnedContextStore.getState().addItem({
      id: message.id, type: "teams", title: `${who}: ${[...messageText(message, false)].slice(0, 50).join("")}`,
      preview: `${message.source_name || t.teamsSource} - ${who}`,
    });
  };
  return (
    <div ref={measure} role="listitem" style={{ position: "absolute", top, left: 0, right: 0 }} className="px-4 py-1.5">
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <div tabIndex={-1} data-message-id={message.id} data-own={own || undefined}
            className={cn("flex gap-2 rounded-md outline-none focus-visible:ring-2 focus-visible:ring-ring", own && "justify-end")}>
            {!own && <PersonAvatar name={author ?? ""} userId={message.from_user_id} />}
            <div className={cn("flex max-w-[80%] flex-col gap-0.5 rounded-lg px-3 py-2", own ? "items-end bg-primary text-primary-foreground" : "bg-muted")}>
              {!own && <span className="text-xs font-semibold">{author ?? t.unknownAuthor}</span>}
              <p className="whitespace-pre-wrap break-words text-sm [overflow-wrap:anywhere]">{text}</p>
              <span className={cn("text-[11px]", own ? "text-primary-foreground/80" : "text-muted-foreground")}>{messageDate(message.created_date_time)}</span>
            </div>
          </div>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className={menuContent}>
            <ContextMenu.Item className={menuItem} disabled={inContext} onSelect={pin}>{inContext ? t.inContext : t.addToContext}</ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    </div>
  );
}

function MessageList({ messages }: { messages: TeamsMessage[] }) {
  const ref = useRef<HTMLDivElement>(null);
  const userName = useAuthStore((a) => a.user?.name ?? null);
  const keys = useMemo(() => messages.map((m) => m.id), [messages]);
  const win = useMeasuredRows(ref, keys, ESTIMATED_ROW);
  // Follows the end of the list while the reader is there: after each load, and as measured rows grow.
  const atEnd = useRef(true);
  useEffect(() => {
    atEnd.current = true;
  }, [messages]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [messages, win.total]);
  const onScroll = () => {
    const el = ref.current;
    if (el) atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 24;
  };
  // Arrow keys move between messages (the row's menu key then offers it as context); the list itself scrolls.
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const el = ref.current;
    const current = (document.activeElement as HTMLElement | null)?.dataset?.messageId;
    const at = current ? keys.indexOf(current) : -1;
    if (at < 0 || !el) return;
    e.preventDefault();
    const next = Math.min(keys.length - 1, Math.max(0, at + (e.key === "ArrowDown" ? 1 : -1)));
    const top = win.offsets[next];
    const bottom = win.offsets[next + 1];
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
    requestAnimationFrame(() => el.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(keys[next])}"]`)?.focus());
  };
  const onFocus = (e: React.FocusEvent) => {
    // Tabbing into the list lands on the last message, where reading starts.
    if (e.target !== ref.current || keys.length === 0) return;
    ref.current.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(keys[keys.length - 1])}"]`)?.focus();
  };
  return (
    <div ref={ref} tabIndex={0} role="list" aria-label={t.messageList} data-testid="teams-messages" onScroll={onScroll} onKeyDown={onKeyDown} onFocus={onFocus}
      className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring">
      {/* Room below the last message, so that it can be read above the chat dock of the window's corner. */}
      <div style={{ height: win.total + END_ROOM, position: "relative" }}>
        {messages.slice(win.start, win.end).map((message, i) => (
          <MessageRow key={message.id} message={message} own={!!userName && message.from_user_name === userName}
            top={win.offsets[win.start + i]} measure={win.measure(message.id)} />
        ))}
      </div>
    </div>
  );
}

export function TeamsMessagePane() {
  const teamId = useTeamsStore((s) => s.selectedTeamId);
  const channelId = useTeamsStore((s) => s.selectedChannelId);
  const chatId = useTeamsStore((s) => s.selectedChatId);
  const messages = useTeamsStore((s) => s.messages);
  const loading = useTeamsStore((s) => s.messagesLoading);
  useEffect(() => {
    void useTeamsStore.getState().loadMessagesForSelection();
  }, [teamId, channelId, chatId]);
  if (!teamId && !channelId && !chatId) return <StateBlock icon={MessagesSquare} title={t.noSelection} description={t.noSelectionHint} />;
  return (
    <section aria-label={t.messageList} className="flex min-h-0 flex-1 flex-col">
      <PaneHeader />
      {loading ? (
        <div aria-label={t.loadingMessages} aria-busy className="flex flex-1 flex-col gap-3 p-4">
          {[50, 70, 40, 60].map((w, i) => <div key={i} className={cn("h-12 animate-pulse rounded-lg bg-muted", i % 2 && "self-end")} style={{ width: `${w}%` }} />)}
        </div>
      ) : messages.length === 0 ? (
        <StateBlock icon={MessagesSquare} title={t.noMessages} />
      ) : (
        <MessageList messages={messages} />
      )}
    </section>
  );
}
